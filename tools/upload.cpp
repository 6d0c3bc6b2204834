// Reading source files for an upload and following the board's answers.
#include "tools/upload.hpp"

#include <algorithm>
#include <cstdio>

namespace upload {
namespace {

constexpr char kQuestion[] = " confirm w.upper case 'Y'";
constexpr size_t kMaxNesting = 16;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The size test comes first because the subtraction would wrap for an `s` shorter than `tail`.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// A piece that leaves nothing on the board: blank, or a comment from its
// first non-blank on ("( ", "//", or a "(" that ends it).
bool leavesNothing(const std::string& piece) {
  size_t i = piece.find_first_not_of(" \t");
  if (i == std::string::npos) return true;
  if (piece[i] != '(' && piece[i] != '/') return false;
  // A lone "(" at the end counts as a comment, but a lone "/" is a word and has to be sent.
  if (i + 1 == piece.size()) return piece[i] == '(';
  return piece[i + 1] == (piece[i] == '(' ? ' ' : '/');
}

std::string place(const std::string& file, int number) { return file + ":" + std::to_string(number) + ":"; }

std::string place(const std::string& file, int number, size_t column) {
  return place(file, number) + std::to_string(column) + ":";
}

// Keeps the slash, so a name can be appended directly. A path without one gives "", which leaves
// the name relative to the current directory.
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

// A line end closes a line and does not open another: "a\r\n\nb\n" gives "a", "" and "b". Empty
// lines stay in the list because line numbers in messages are counted from it.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    pos = lf == std::string::npos ? text.size() : lf + 1;
  }
  return lines;
}

}  // namespace

bool prepareLine(const std::string& text, std::vector<Line>* pieces, size_t* errorColumn,
                 std::string* error) {
  pieces->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up do not turn negative and pass for control characters.
    auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", c);
      *errorColumn = i + 1;
      *error = std::string("control character ") + hex + ", which the board would take as a key";
      return false;
    }
  }
  // The board's own rule: a blank at position 64 or later of the line being
  // collected ends it, except inside a comment. "(" and "/" take the next
  // character with them ("( " and "//" begin a comment that runs to the end,
  // which the board does not keep).
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '(' || c == '/') {
      // Leaves `i` at the start of the comment, so the length check below counts only what stands
      // before it.
      if (i + 1 < text.size() && text[i + 1] == (c == '(' ? ' ' : '/')) break;
      // The second character is skipped unseen, so a blank there cannot break the line. After a
      // final "(" or "/" this puts `i` one past the end, which is why the length check takes the
      // minimum.
      i += 2;
      continue;
    }
    // With a break column of 64, a first blank at index 64 gives a piece of 64 characters. The
    // blank itself is dropped and the next piece begins at column 65.
    if (isBlank(c) && i - start >= kBreakColumn) {
      pieces->push_back(Line{"", 0, start, text.substr(start, i - start)});
      start = i + 1;
    }
    ++i;
  }
  if (std::min(i, text.size()) > kMaxLine) {
    *errorColumn = kMaxLine + 1;
    *error = "longer than " + std::to_string(kMaxLine) + " characters, which the board cannot keep";
    return false;
  }
  pieces->push_back(Line{"", 0, start, text.substr(start)});
  std::string& last = pieces->back().text;
  // Done before the filter below: a piece that is just "(" becomes "( " and is dropped as a
  // comment, while "/" becomes "/ " and is kept.
  if (!last.empty() && (last.back() == '/' || last.back() == '(')) last += ' ';
  std::vector<Line> kept;
  for (auto& piece : *pieces)
    if (!leavesNothing(piece.text)) kept.push_back(std::move(piece));
  pieces->swap(kept);
  return true;
}

// Judges only the tail of the output, so text that a word printed earlier does not matter. NONE
// also stands for an answer still arriving, and callers may ask again with more output.
Reply readReply(const std::string& output) {
  Reply r;
  if (endsWith(output, kQuestion)) {
    r.answer = Answer::QUESTION;
    return r;
  }
  if (output.empty() || output.back() != '\r') return r;
  size_t end = output.size() - 1;  // the line end of the answer
  // The search starts before the final CR. The test for 0 keeps `end - 1` from wrapping when the
  // output is a single CR.
  size_t before = end == 0 ? std::string::npos : output.rfind('\r', end - 1);
  size_t begin = before == std::string::npos ? 0 : before + 1;
  std::string last = output.substr(begin, end - begin);
  if (endsWith(last, " ok") || endsWith(last, " okH")) {
    r.answer = Answer::OK;
  } else if (endsWith(last, "  compiling..")) {
    r.answer = Answer::COMPILING;
  } else {
    size_t err = last.rfind("Error:");
    size_t col = last.rfind(" (col ");
    if (err == std::string::npos || col == std::string::npos || col < err || last.back() != ')') return r;
    // For "Error:abc (col 12)" the size is 18 and `col` is 9, so two characters from index 15 are
    // taken: "12". The message is the three characters from index 6: "abc".
    std::string digits = last.substr(col + 6, last.size() - col - 7);
    // At most three digits, all decimal, so std::stoi below can neither throw nor overflow.
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
      return r;
    r.answer = Answer::ERROR;
    r.column = std::stoi(digits);
    r.message = last.substr(err + 6, col - err - 6);
  }
  return r;
}

// Walks back to the nearest blank. In "1 foo bar" column 5, just behind foo, gives 2, and column 2
// stays 2. A column past the end is first cut to the line's length.
size_t wordStart(const std::string& line, size_t column) {
  size_t at = std::min(column, line.size());
  while (at > 0 && !isBlank(line[at - 1])) --at;
  return at;
}

// May be empty, as for a line that begins with "("; received() then has no echo to check.
std::string echoOf(const std::string& line) {
  std::string echo = line.substr(0, line.find_first_of("(/"));
  std::replace(echo.begin(), echo.end(), '\t', ' ');
  return echo;
}

// An open source text. `next` is the index of the line to take next, so an including file resumes
// just behind its directive.
struct Session::File {
  std::string path;
  std::string identity;
  std::vector<std::string> lines;
  size_t next = 0;
};

Session::Session(std::vector<std::string> files, Reader read, bool keepGoing)
    : files_(std::move(files)), read_(std::move(read)), keepGoing_(keepGoing) {}

// Pushes the text at once and leaves files_ empty, so it counts as one file read before the first
// step. Its name serves as path and identity too.
Session::Session(Text text, Reader read, bool keepGoing) : read_(std::move(read)), keepGoing_(keepGoing) {
  push(text.name, Source{std::move(text.text), text.name});
}

// Defined here because destroying the unique_ptrs in stack_ needs the complete File.
Session::~Session() = default;

void Session::push(const std::string& path, Source source) {
  auto file = std::make_unique<File>();
  file->path = path;
  file->identity = std::move(source.identity);
  file->lines = splitLines(source.text);
  // Marked when it is opened, not when its last line has gone, so a #require of a file still being
  // sent is skipped too.
  sentFiles_.insert(file->identity);
  ++filesRead_;
  stack_.push_back(std::move(file));
}

bool Session::readFile(const std::string& path, Source* source, std::string* error) {
  // An empty Reader is allowed; each file asked for is then refused with the message below.
  if (read_) return read_(path, source, error);
  *error = "cannot read " + path + ": no files to read here";
  return false;
}

bool Session::open(const std::string& path, std::string* error) {
  Source source;
  if (!readFile(path, &source, error)) return false;
  push(path, std::move(source));
  return true;
}

// "#include NAME" and "#require NAME": `handled` tells whether `text` was one.
bool Session::directive(const std::string& text, const std::string& where, bool* handled,
                        std::string* error) {
  *handled = false;
  // Returning true with `handled` false means an ordinary line, which take() goes on to prepare.
  // False means a directive that is refused.
  size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos || text[at] != '#') return true;
  bool require = text.compare(at, 8, "#require") == 0;
  if (!require && text.compare(at, 8, "#include") != 0) return true;
  size_t after = at + 8;
  // "#includes" is no directive: the word must end after its eight characters.
  if (after < text.size() && !isBlank(text[after])) return true;
  *handled = true;
  size_t nameAt = text.find_first_not_of(" \t", after);
  // The name runs to the end of the line, so blanks inside it are kept.
  std::string name = nameAt == std::string::npos ? "" : trim(text.substr(nameAt));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  if (name.empty()) {
    *error = where + std::to_string(text.size() + 1) + ": " + text.substr(at, 8) + " needs a file name";
    return false;
  }
  std::string path = name[0] == '/' ? name : directoryOf(stack_.back()->path) + name;
  std::string here = where + std::to_string(nameAt + 1) + ": ";
  Source source;
  // Read before the checks below, because they need the identity, which only the reader gives.
  if (!readFile(path, &source, error)) {
    *error = here + *error;
    return false;
  }
  // Comes before the test for a file that includes itself: a file that requires itself is passed
  // over, while one that includes itself is an error.
  if (require && sentFiles_.count(source.identity)) return true;
  // Only files still open are compared, so a file that has ended may be included again.
  for (const auto& open : stack_) {
    if (open->identity == source.identity) {
      *error = here + path + " includes itself";
      return false;
    }
  }
  // The outermost file counts as well: with 16 files open, another directive is refused.
  if (stack_.size() >= kMaxNesting) {
    *error = here + "files nest deeper than " + std::to_string(kMaxNesting);
    return false;
  }
  push(path, std::move(source));
  return true;
}

// False with an empty `error` is the normal end of the upload; callers must look at `error` to
// tell it from a failure.
bool Session::take(Line* line, std::string* error) {
  error->clear();
  for (;;) {
    if (!pending_.empty()) {
      *line = std::move(pending_.back());
      pending_.pop_back();
      return true;
    }
    if (stack_.empty()) {
      if (nextFile_ >= files_.size()) return false;
      // A file from the list that cannot be read ends the upload even with keepGoing_, unlike a
      // refused #include line.
      if (!open(files_[nextFile_++], error)) return false;
      continue;
    }
    // Refers to the File itself, not to its slot in stack_, so it stays valid when directive()
    // pushes another file.
    File& file = *stack_.back();
    if (file.next >= file.lines.size()) {
      stack_.pop_back();
      continue;
    }
    // Advanced before the line is looked at, so neither a directive nor a refused line is taken
    // twice.
    int number = static_cast<int>(++file.next);
    int fileLines = static_cast<int>(file.lines.size());
    std::string text = file.lines[number - 1];
    std::string path = file.path;
    bool handled = false;
    std::string why;
    std::vector<Line> pieces;
    size_t column = 0;
    bool refused = !directive(text, place(path, number), &handled, &why);
    if (!refused && !handled && !prepareLine(text, &pieces, &column, &why)) {
      refused = true;
      why = place(path, number, column) + " " + why;
    }
    if (refused) {
      refuse(why);
      if (!keepGoing_) {
        *error = why;
        return false;
      }
      continue;
    }
    if (handled) continue;
    // Stored last piece first, because pending_ is emptied from its back; the board gets them in
    // source order.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
      it->file = path;
      it->number = number;
      it->fileLines = fileLines;
      pending_.push_back(std::move(*it));
    }
  }
}

// Counted in every case; listed in the report when the upload goes on.
void Session::refuse(const std::string& message) {
  ++linesRefused_;
  if (keepGoing_) report_ += message + "\n";
}

Step Session::send(const Line& line) {
  // The order matters: before_ has to take the old line before sent_ is overwritten.
  before_ = sent_;
  sent_ = line;
  return emit(line.text + "\r", echoOf(line.text));
}

// Starts a new exchange: the echo to expect is set and older output is forgotten. A key that
// answers a question comes here directly, so it counts as a line sent but leaves sent_ at the line
// that asked.
Step Session::emit(std::string bytes, std::string echo) {
  ++linesSent_;
  echo_ = std::move(echo);
  output_.clear();
  Step step;
  step.kind = Step::SEND;
  step.bytes = std::move(bytes);
  bytesSent_ += static_cast<long>(step.bytes.size());
  // Hands the refusals over and empties report_, so each is reported once.
  step.report.swap(report_);
  return step;
}

Step Session::fail(const std::string& message) {
  Step step;
  step.kind = Step::FAIL;
  step.message = message;
  step.report.swap(report_);
  return step;
}

Step Session::next(const std::string& output) {
  // On the first call nothing has been sent, so `output` is ignored.
  if (linesSent_ != 0) {  // the board's answer to what was sent
    Reply reply = readReply(output);
    std::string here = place(sent_.file, sent_.number);
    switch (reply.answer) {
      case Answer::OK: lastCompiling_ = false; break;
      case Answer::COMPILING: lastCompiling_ = true; break;
      case Answer::ERROR: {
        size_t word = wordStart(sent_.text, static_cast<size_t>(reply.column));
        // Both offsets count from 0 and the message from 1: a piece that begins at column 65 with
        // the word at 2 is reported as column 68.
        std::string message = place(sent_.file, sent_.number, sent_.column + word + 1) + " " + reply.message;
        refuse(message);
        if (!keepGoing_) return fail(message);
        lastCompiling_ = false;
        break;
      }
      case Answer::QUESTION: {
        Line answer;
        std::string error;
        bool more = take(&answer, &error);
        // Takes the next line from the same stream as ordinary lines, so it may come from another
        // file. `error` is checked first because `more` is false at a plain end as well.
        if (!error.empty()) return fail(error);
        std::string key = more ? trim(answer.text) : "";
        if (key.size() != 1)
          return fail(here + " the line asks a question; a line holding just Y must follow to answer it");
        // With an empty echo, received() does not wait for the key to come back.
        return emit(key, "");
      }
      case Answer::NONE:
        return fail(here + " no answer: the line waits for input that an upload does not give");
    }
  }
  Line line;
  std::string error;
  if (!take(&line, &error)) {
    if (!error.empty()) return fail(error);
    // The last answer was "compiling", so the board would be left waiting for the rest of the
    // definition.
    if (lastCompiling_) return fail(place(sent_.file, sent_.number) + " the upload ends inside a definition");
    Step done;
    done.report.swap(report_);
    return done;
  }
  return send(line);
}

Step Session::received(const char* data, size_t size) {
  output_.append(data, size);
  size_t from = 0;
  if (!echo_.empty()) {
    if (linesSent_ == 1) {  // what ran before the session may still print
      // `from` stays at the echo, so what was printed before it cannot pass for the answer.
      from = output_.find(echo_);
      if (from == std::string::npos) return Step{Step::WAIT, "", "", ""};
    } else if (output_.compare(0, echo_.size(), echo_, 0, output_.size()) != 0) {
      return fail(place(before_.file, before_.number) +
                  " the board went on after what looked like its answer to this line");
    }
  }
  if (readReply(output_.substr(from)).answer == Answer::NONE) return Step{Step::WAIT, "", "", ""};
  std::string output;
  output.swap(output_);
  return next(output.substr(from));
}

std::string summaryOf(const Session& session, double seconds, bool stopped) {
  char text[200];
  std::snprintf(text, sizeof text, "%ld line%s sent, %ld refused, %ld bytes from %d file%s in %.2f s%s",
                session.linesSent(), session.linesSent() == 1 ? "" : "s", session.linesRefused(),
                session.bytesSent(), session.filesRead(), session.filesRead() == 1 ? "" : "s", seconds,
                stopped ? ", stopped" : "");
  return text;
}

}  // namespace upload
