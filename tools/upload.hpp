// Sending source files to the board line by line, the way both `vxterm` and
// `vantix FILE...` do it: the files are read with their #include and #require
// lines, each line is prepared as the board's line input needs it, and the
// board's answer to it decides what is sent next. The board has no flow
// control and compiles as it reads, so a line goes only when the answer to the
// one before has come.
#pragma once
#include <cstddef>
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
};

// The pieces of one source line (its CR and LF already removed) as the board
// would take them: split where the board would break it, without the pieces
// that leave nothing on the board (blank, or a comment from their start), and
// with a blank added behind a final "/" or "(", whose next byte the board
// would otherwise take as part of the line. False, with `error` and the column
// it concerns (from 1), for a line the board cannot take as it stands: a
// control character, or more than 80 characters before a comment at its end.
bool prepareLine(const std::string& text, std::vector<Line>* pieces, size_t* errorColumn,
                 std::string* error);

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

// What to do next in an upload. Messages name the place as
// "FILE:LINE:COL: message" (COL from 1), or "FILE:LINE: message" where no
// column applies.
struct Step {
  enum Kind { SEND, DONE, FAIL } kind = DONE;
  std::string bytes;    // SEND: a line and its CR, or the one key that answers a question
  std::string message;  // FAIL: why the upload stops
  std::string report;   // lines refused on the way when the upload keeps going
};

// The lines of the files in order. "#include NAME" sends the named file in
// that place, "#require NAME" too unless it has been sent already; NAME is
// relative to the directory of the file that names it. A line the board
// refuses ends the upload, unless `keepGoing`: then it is reported and the
// upload goes on. A question (SAVE, LOAD) is answered only by a following
// line that holds one character, that key; otherwise the upload stops there.
class Session {
 public:
  explicit Session(std::vector<std::string> files, bool keepGoing = false);
  ~Session();

  // Called with the board's output since the last step (the first call with
  // what came before the upload); returns what to send next.
  Step next(const std::string& output);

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
  bool open(const std::string& path, std::string* error);
  bool directive(const std::string& text, const std::string& where, bool* handled,
                 std::string* error);
  Step send(const Line& line);
  Step emit(std::string bytes);  // a line's bytes or a question's answer
  Step fail(const std::string& message);
  void refuse(const std::string& message);

  std::vector<std::string> files_;
  bool keepGoing_;
  std::string report_;
  size_t nextFile_ = 0;
  std::vector<std::unique_ptr<File>> stack_;
  std::set<std::string> sentFiles_;
  std::vector<Line> pending_;  // pieces of the current source line, in reverse
  Line sent_;
  bool lastCompiling_ = false;
  long linesSent_ = 0;  // 0 until the first step sends
  long bytesSent_ = 0;
  int filesRead_ = 0;
  long linesRefused_ = 0;
};

}  // namespace upload
