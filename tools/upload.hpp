// Sending source text to the board line by line, the way `vxterm` (files and
// pastes), `vantix FILE...` and the web page do it: the texts are read with
// their #include and #require lines, each line is prepared as the board's line
// input needs it, and the board's answer to it decides what is sent next. The
// board has no flow control and compiles as it reads, so a line goes only when
// the answer to the one before has come.
//
// Portable: files are read through a Reader that the caller gives
// (tools/source_files.hpp reads them from disk), and the board's output is
// handed in as it comes; nothing here touches a terminal or a file.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/config.hpp"

namespace upload {

// The board keeps 80 characters of a line; a blank at position 64 or later
// ends the line there, and the rest arrives as the next line.
constexpr size_t kMaxLine = cfg::kTibLineMax;
constexpr size_t kBreakColumn = cfg::kLineBreakCol;

// One line as it is sent (followed by CR) and where it came from.
struct Line {
  std::string file;
  int number = 0;     // in the file, from 1
  size_t column = 0;  // where `text` begins in the file's line, from 0
  std::string text;
  int fileLines = 0;  // how many lines the file has, for a progress line
};

// The pieces of one source line (its CR and LF already removed) as the board
// would take them: split where the board would break it, without the pieces
// that leave nothing on the board (blank, or a comment from their start), and
// with a blank added behind a final "/" or "(", whose next byte the board
// would otherwise take as part of the line. False, with `error` and the column
// it concerns (from 1), for a line the board cannot take as it stands: a
// control character, or more than 80 characters before a comment at its end.
bool prepareLine(const std::string& text, std::vector<Line>* pieces, size_t* errorColumn, std::string* error);

// The board's answer, read from the end of what it sent after a line.
enum class Answer {
  NONE,       // nothing yet (or the line waits for other input)
  OK,         // " ok" or " okH"
  COMPILING,  // "  compiling.."
  ERROR,      // the error report, "Error:... (col N)"
  QUESTION,   // a question that waits for one key (SAVE, LOAD, a kernel op's name)
};
struct Reply {
  Answer answer = Answer::NONE;
  int column = 0;       // ERROR: N of "(col N)"
  std::string message;  // ERROR: the messages after "Error:"
};
Reply readReply(const std::string& output);

// Where the word begins that an error report's column points at, in the line
// the board was sent (from 0). The board gives the start of a word that failed
// while it ran, but the position just behind a token it found nowhere and just
// behind the name that a word such as SEE or FORGET read.
size_t wordStart(const std::string& line, size_t column);

// What the board echoes of a line for certain: its bytes up to the first "("
// or "/" (whose echo depends on what follows), a TAB as a blank.
std::string echoOf(const std::string& line);

// A source text and what names its file whatever path reached it (for
// #require and for a file that includes itself).
struct Source {
  std::string text;
  std::string identity;
};
// Reads the file at `path`; false with `error` ("cannot read PATH: why").
using Reader = std::function<bool(const std::string& path, Source* out, std::string* error)>;

// What to do next in an upload. Messages name the place as
// "FILE:LINE:COL: message" (COL from 1, the start of the refused word), or
// "FILE:LINE: message" where no column applies.
struct Step {
  enum Kind {
    SEND,  // send `bytes`, then hand the board's output to the session
    WAIT,  // the answer is not complete yet: hand on more output
    DONE,
    FAIL,
  } kind = DONE;
  std::string bytes;    // SEND: a line and its CR, or the one key that answers a question
  std::string message;  // FAIL: why the upload stops
  std::string report;   // lines refused on the way when the upload keeps going
};

// The lines of the texts in order. "#include NAME" sends the named file in
// that place, "#require NAME" too unless it has been sent already; NAME is
// relative to the directory of the file that names it. A line the board
// refuses ends the upload, unless `keepGoing`: then it is reported and the
// upload goes on. A question (SAVE, LOAD) is answered only by a following
// line that holds one character, that key; otherwise the upload stops there.
class Session {
 public:
  // The files named, read through `read` as they are reached.
  Session(std::vector<std::string> files, Reader read, bool keepGoing = false);
  // A text in memory, such as a paste, called `name` in messages; its
  // #include lines are read through `read` (relative to the current directory).
  struct Text {
    std::string name;
    std::string text;
  };
  Session(Text text, Reader read, bool keepGoing = false);
  ~Session();

  // Called with the board's output since the last step, once its answer is
  // complete (the first call with what came before the upload); returns what
  // to send next. For a runner that knows when the board waits for input.
  Step next(const std::string& output);

  // For a terminal, which sees the output as it comes: hands on the board's
  // output and returns WAIT until the answer to what was sent is complete,
  // then the next step (as next). The answer must follow the echo of its
  // line; output before the echo (from the second line on) means that the
  // line before went on after what looked like its answer, and the upload
  // stops rather than take the answers out of order.
  Step received(const char* data, size_t size);

  // For the progress line and the summary.
  const Line& current() const { return sent_; }
  long linesSent() const { return linesSent_; }
  long bytesSent() const { return bytesSent_; }
  int filesRead() const { return filesRead_; }
  long linesRefused() const { return linesRefused_; }

 private:
  struct File;

  // The next piece to send; false at the end, or with `error` set.
  bool take(Line* line, std::string* error);
  bool readFile(const std::string& path, Source* source, std::string* error);
  bool open(const std::string& path, std::string* error);
  void push(const std::string& path, Source source);
  bool directive(const std::string& text, const std::string& where, bool* handled, std::string* error);
  Step send(const Line& line);
  Step emit(std::string bytes, std::string echo);  // a line's bytes or a question's answer
  Step fail(const std::string& message);
  void refuse(const std::string& message);

  std::vector<std::string> files_;
  Reader read_;
  bool keepGoing_;
  std::string report_;
  size_t nextFile_ = 0;
  std::vector<std::unique_ptr<File>> stack_;
  std::set<std::string> sentFiles_;
  std::vector<Line> pending_;  // pieces of the current source line, in reverse
  Line sent_;
  Line before_;         // the line sent before sent_, for a late answer
  std::string echo_;    // what the board echoes first of what was sent
  std::string output_;  // received: the output since the last step
  bool lastCompiling_ = false;
  long linesSent_ = 0;  // 0 until the first step sends
  long bytesSent_ = 0;
  int filesRead_ = 0;
  long linesRefused_ = 0;
};

// The summary at the end of an upload: "N lines sent, M refused, B bytes from F
// files in S s", and ", stopped" when it did not reach its end.
std::string summaryOf(const Session& session, double seconds, bool stopped);

}  // namespace upload
