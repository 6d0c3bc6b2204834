// vxterm: serial terminal and source uploader for the board (or for
// `vantix --pty`). The line is 115200 8N1, raw. The board has no flow control
// and compiles as it reads, so uploads and pastes go line by line, each when
// the board has answered the one before (tools/upload.hpp); this file is the
// terminal side of it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/history.hpp"
#include "tools/keys.hpp"
#include "tools/source_files.hpp"
#include "tools/upload.hpp"
#include "tools/version.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kQuitKey = 0x1D;  // Ctrl-]
constexpr char kBs = 0x08, kDel = 0x7F;
// Output already waiting when an upload begins (a banner, an old answer) is
// shown, not taken for an answer: it is read until the line has been quiet
// this long.
constexpr int kDrainQuietMs = 80;
// An ESC waits this long for the rest of an escape sequence (an arrow key);
// without it, it goes to the board as the ESC key.
constexpr int kEscapeWaitMs = 30;
// The progress line changes at most this often.
constexpr int kProgressMs = 250;

const char kUsage[] =
    "usage: vxterm [-i] [-k] [-t SECONDS] PORT [FILE...]\n"
    "  PORT alone     a terminal on the board's serial line (Ctrl-] quits): Up and\n"
    "                 Down recall earlier lines, a paste is sent line by line\n"
    "  PORT FILE...   upload: send the files line by line, each when the board has\n"
    "                 answered the line before; the first refused line is shown as\n"
    "                 FILE:LINE:COL: message and ends the upload with status 1\n"
    "  -i             stay in the terminal after the upload\n"
    "  -k             keep going after a refused line (status 1 at the end)\n"
    "  -t SECONDS     how long to wait for the answer to a line (default 10)\n"
    "  --help, --version\n"
    "In a file, \"#include NAME\" sends another file in that place and \"#require NAME\"\n"
    "does so unless it has been sent already, NAME relative to the file that names\n"
    "it. Blank lines and whole-line comments are not sent; a line longer than 80\n"
    "characters is refused. A question (SAVE, LOAD) is answered only by a following\n"
    "line that holds one character, such as Y. A paste follows the same rules; a\n"
    "refused line stops the rest of it.\n";

struct Settings {
  std::string device;
  std::vector<std::string> files;
  bool interactiveAfter = false;
  bool keepGoing = false;
  double timeoutSeconds = 10;
};

termios gSavedStdin;
bool gStdinRaw = false;
// The progress line has the terminal's last row: the rows scroll above it.
volatile sig_atomic_t gRowTaken = 0;
constexpr char kRowsBack[] = "\0337\033[r\0338";

// The user's terminal as vxterm found it: all rows, the keys as before.
void restoreTerminal() {
  if (gRowTaken) {
    ssize_t ignored = write(STDERR_FILENO, kRowsBack, sizeof kRowsBack - 1);
    (void)ignored;
    gRowTaken = 0;
  }
  if (!gStdinRaw) return;
  if (isatty(STDOUT_FILENO)) {
    ssize_t ignored = write(STDOUT_FILENO, keys::kPasteOff, sizeof keys::kPasteOff - 1);
    (void)ignored;
  }
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedStdin);
  gStdinRaw = false;
}

void onSignal(int sig) {
  restoreTerminal();
  _exit(128 + sig);
}

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "vxterm: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

Settings parseArgs(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-i") {
      s.interactiveAfter = true;
    } else if (a == "-k") {
      s.keepGoing = true;
    } else if (a == "-t") {
      if (i + 1 >= argc) usageError("-t needs a number of seconds");
      char* end = nullptr;
      s.timeoutSeconds = std::strtod(argv[++i], &end);
      if (*end || !(s.timeoutSeconds > 0)) usageError("-t needs a number of seconds");
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--version") {
      std::printf("vxterm %s\n", VANTIX_VERSION);
      std::exit(0);
    } else if (!a.empty() && a[0] == '-') {
      usageError("unknown option " + a);
    } else if (s.device.empty()) {
      s.device = a;
    } else {
      s.files.push_back(a);
    }
  }
  if (s.device.empty()) usageError("no port given");
  for (const auto& file : s.files) {
    std::string error;
    if (!upload::checkReadable(file, &error)) {
      std::fprintf(stderr, "vxterm: %s\n", error.c_str());
      std::exit(2);
    }
  }
  return s;
}

int openLine(const std::string& device) {
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) {
    std::fprintf(stderr, "vxterm: %s: %s\n", device.c_str(), std::strerror(errno));
    std::exit(2);
  }
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    std::fprintf(stderr, "vxterm: %s is not a serial line: %s\n", device.c_str(), std::strerror(errno));
    std::exit(2);
  }
  cfmakeraw(&t);
  t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "\nvxterm: write: %s\n", std::strerror(errno));
      std::exit(1);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void writeAll(int fd, const std::string& bytes) { writeAll(fd, bytes.data(), bytes.size()); }

int msSince(Clock::time_point t) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// What the user sees: the board's output on stdout (its bare CR as CR LF on a
// terminal, as LF elsewhere), messages on stderr, and during an upload a
// progress line. When the board's output shows on the same terminal, the
// progress line has the terminal's last row to itself (the rows above scroll),
// so it stays where it is and readable; else it is a line of its own on
// stderr, taken away while a message is written.
class Screen {
 public:
  void board(const char* data, size_t size) {
    if (size == 0) return;
    std::string out;
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == '\r')
        out += outTty_ ? "\r\n" : "\n";
      else
        out += data[i];
    }
    writeAll(STDOUT_FILENO, out);
    midLine_ = data[size - 1] != '\r';
  }

  void message(const std::string& text) {
    if (!rows_) clearProgress();
    if (midLine_ && errTty_) writeAll(STDERR_FILENO, "\r\n", 2);
    midLine_ = false;
    writeAll(STDERR_FILENO, text + (errTty_ ? "\r\n" : "\n"));
  }

  // Shown at most every kProgressMs, unless `now`.
  void progress(const std::string& text, bool now = false) {
    if (!errTty_ || (!now && shown_ && msSince(shownAt_) < kProgressMs)) return;
    shownAt_ = Clock::now();
    shown_ = true;
    if (!outTty_) {
      writeAll(STDERR_FILENO, "\r\033[K" + text);
      return;
    }
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row < 3) return;
    if (size.ws_row != rows_) {
      rows_ = size.ws_row;
      // A line end first, so that the cursor is above the row taken.
      std::string setUp = "\n\0337\033[1;" + std::to_string(rows_ - 1) + "r\0338\033[1A";
      writeAll(STDERR_FILENO, setUp);
      gRowTaken = 1;
    }
    std::string shown = text.substr(0, size.ws_col > 1 ? size.ws_col - 1 : 0);
    writeAll(STDERR_FILENO, "\0337\033[" + std::to_string(rows_) + ";1H\033[K" + shown + "\0338");
  }

  // Takes the progress line away (and gives the terminal its last row back).
  void clearProgress() {
    if (!shown_) return;
    shown_ = false;
    if (!rows_) {
      writeAll(STDERR_FILENO, "\r\033[K");
      return;
    }
    writeAll(STDERR_FILENO, "\0337\033[" + std::to_string(rows_) + ";1H\033[K\033[r\0338");
    gRowTaken = 0;
    rows_ = 0;
  }

 private:
  bool outTty_ = isatty(STDOUT_FILENO);
  bool errTty_ = isatty(STDERR_FILENO);
  bool midLine_ = false;
  bool shown_ = false;
  Clock::time_point shownAt_;
  int rows_ = 0;  // the terminal's rows while the progress line has the last one
};

Screen gScreen;

// Sends `bytes` and hands the board's output to the session until it says
// what comes next. False when the answer did not come in time.
bool exchange(int line, upload::Session& session, const std::string& bytes, double timeoutSeconds,
              upload::Step* step) {
  writeAll(line, bytes);
  auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
  char buf[512];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{line, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = read(line, buf, sizeof buf);
    if (n <= 0) return false;
    gScreen.board(buf, static_cast<size_t>(n));
    *step = session.received(buf, static_cast<size_t>(n));
    if (step->kind != upload::Step::WAIT) return true;
  }
}

// Shows what the board has already sent (a banner, an old answer), so that it
// is not taken for the answer to the first line.
void drain(int line) {
  char buf[512];
  pollfd p{line, POLLIN, 0};
  while (poll(&p, 1, kDrainQuietMs) > 0) {
    ssize_t n = read(line, buf, sizeof buf);
    if (n <= 0) return;
    gScreen.board(buf, static_cast<size_t>(n));
  }
}

// A bare CR first: the board answers it at its prompt (and cancels a question
// that was left open), which shows that it is there and not inside a definition.
bool handshake(int line, const Settings& s) {
  drain(line);
  writeAll(line, "\r", 1);
  std::string reply;
  auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(s.timeoutSeconds * 1000));
  upload::Answer answer = upload::Answer::NONE;
  char buf[512];
  while (answer == upload::Answer::NONE) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{line, POLLIN, 0};
    ssize_t n = left > 0 && poll(&p, 1, static_cast<int>(left)) > 0 ? read(line, buf, sizeof buf) : -1;
    if (n <= 0) {
      gScreen.message("vxterm: " + s.device + ": no answer from the board (Vantix at 115200 baud?)");
      return false;
    }
    gScreen.board(buf, static_cast<size_t>(n));
    reply.append(buf, static_cast<size_t>(n));
    answer = upload::readReply(reply).answer;
  }
  if (answer == upload::Answer::COMPILING) {
    gScreen.message("vxterm: the board is inside a definition; end it with ; before uploading");
    return false;
  }
  return true;
}

int uploadFiles(int line, const Settings& s) {
  if (!handshake(line, s)) return 1;
  auto started = Clock::now();
  upload::Session session(s.files, upload::fileReader(), s.keepGoing);
  upload::Step step = session.next("");
  bool failed = false;
  for (;;) {
    if (!step.report.empty()) {
      std::string report = step.report;
      report.pop_back();
      gScreen.message(report);
    }
    if (step.kind == upload::Step::DONE) break;
    if (step.kind == upload::Step::FAIL) {
      gScreen.message(step.message);
      failed = true;
      break;
    }
    const upload::Line& at = session.current();
    gScreen.progress(at.file + ":" + std::to_string(at.number) + "/" + std::to_string(at.fileLines));
    if (!exchange(line, session, step.bytes, s.timeoutSeconds, &step)) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", s.timeoutSeconds);
      gScreen.message(at.file + ":" + std::to_string(at.number) + ": no answer within " + seconds +
                      " s (-t sets the time)");
      failed = true;
      break;
    }
  }
  gScreen.clearProgress();
  double took = std::chrono::duration<double>(Clock::now() - started).count();
  gScreen.message("vxterm: " + upload::summaryOf(session, took, failed));
  return failed || session.linesRefused() ? 1 : 0;
}

// The terminal: the board's output on the screen, the keys to the board.
// On a terminal, Up and Down recall earlier lines, and a paste goes line by
// line with the upload's rules; keys typed meanwhile wait for its end, but
// Ctrl-B, Ctrl-C, ESC, TAB and Ctrl-R, which steer what runs, go at once.
class Terminal {
 public:
  Terminal(int line, bool tty) : line_(line), tty_(tty) {
    if (!tty_) return;
    std::string path = history::defaultPath();
    if (!path.empty()) lines_.load(path);
  }

  int run() {
    if (tty_) {
      tcgetattr(STDIN_FILENO, &gSavedStdin);
      termios raw = gSavedStdin;
      cfmakeraw(&raw);
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
      gStdinRaw = true;
      // The terminal on stdout marks what is pasted from now on.
      if (isatty(STDOUT_FILENO)) writeAll(STDOUT_FILENO, keys::kPasteOn, sizeof keys::kPasteOn - 1);
      gScreen.message("vxterm: connected; Ctrl-] quits");
    }
    pollfd fds[2] = {{line_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    char buf[4096];
    while (!quit_) {
      int wait = decoder_.pending() ? std::max(0, kEscapeWaitMs - msSince(pendingSince_)) : -1;
      int r = poll(fds, 2, wait);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (r == 0) {
        handle(decoder_.timeout());
        continue;
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = read(line_, buf, sizeof buf);
        if (n <= 0) {
          restoreTerminal();
          std::fprintf(stderr, "\nvxterm: the line was closed\n");
          return 1;
        }
        fromBoard(buf, static_cast<size_t>(n));
      }
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) break;
        fromKeys(buf, static_cast<size_t>(n));
      }
    }
    restoreTerminal();
    if (quit_) std::fputc('\n', stderr);
    return 0;
  }

 private:
  void toBoard(const std::string& bytes) {
    if (!bytes.empty()) writeAll(line_, bytes);
  }

  void fromBoard(const char* data, size_t size) {
    gScreen.board(data, size);
    if (paste_) pasteStep(paste_->received(data, size));
  }

  void fromKeys(const char* data, size_t size) {
    if (!tty_) {  // from a file or a pipe: the bytes as they are, LF as the board's CR
      std::string bytes;
      for (size_t i = 0; i < size && !quit_; ++i) {
        char c = data[i];
        if (c == kQuitKey)
          quit_ = true;
        else
          bytes += c == kDel ? kBs : c == '\n' ? '\r' : c;
      }
      toBoard(bytes);
      return;
    }
    bool wasPending = decoder_.pending();
    handle(decoder_.feed(data, size));
    if (decoder_.pending() && !wasPending) pendingSince_ = Clock::now();
  }

  void handle(const std::vector<keys::Event>& events) {
    for (const auto& e : events) {
      if (quit_) return;
      switch (e.kind) {
        case keys::Event::BYTE:
          if (e.byte == kQuitKey)
            quit_ = true;
          else if (paste_ && !steers(e.byte))
            held_ += e.byte;
          else
            typed(e.byte);
          break;
        case keys::Event::UP:
        case keys::Event::DOWN: {
          std::string line;
          bool up = e.kind == keys::Event::UP;
          if (!paste_ && (up ? lines_.older(typed_.text(), &line) : lines_.newer(&line))) {
            toBoard(typed_.erase() + line);
            typed_.set(line);
          }
          break;
        }
        case keys::Event::PASTE: paste(e.text); break;
      }
    }
  }

  // Keys that go to the board at once, during a paste too.
  static bool steers(char c) { return c == 0x02 || c == 0x03 || c == 0x1B || c == '\t' || c == 0x12; }

  // A key typed by hand.
  void typed(char c) {
    if (c == kDel) c = kBs;  // the board's erase key
    toBoard(std::string(1, c));
    std::string ended;
    if (typed_.key(c, &ended)) lines_.add(ended);
  }

  // A paste joins what is typed on the line already: that is erased and sent
  // again with the paste's first line, so that the board's line is the one
  // the upload rules see. Text after the last line end is typed, not sent
  // with a line end. A paste that comes while one is sent follows it.
  void paste(std::string text) {
    if (paste_) {
      queued_ += text;
      return;
    }
    if (!typed_.text().empty()) {
      text = typed_.text() + text;
      toBoard(typed_.erase());
      typed_.set("");
    }
    size_t end = text.find_last_of("\r\n");
    std::string rest = end == std::string::npos ? text : text.substr(end + 1);
    std::string lines = end == std::string::npos ? "" : text.substr(0, end + 1);
    for (size_t i = 0; i < lines.size(); ++i) {  // CR LF and CR alike end a line
      if (lines[i] != '\r') continue;
      if (i + 1 < lines.size() && lines[i + 1] == '\n')
        lines.erase(i, 1);
      else
        lines[i] = '\n';
    }
    pasteRest_ = rest;
    if (lines.empty()) {
      finishPaste();
      return;
    }
    pasteLines_ = 0;
    for (char c : lines) pasteLines_ += c == '\n';
    paste_ = std::make_unique<upload::Session>(upload::Session::Text{"paste", lines}, upload::fileReader());
    pasteStep(paste_->next(""));
  }

  void pasteStep(const upload::Step& step) {
    switch (step.kind) {
      case upload::Step::SEND: toBoard(step.bytes); return;
      case upload::Step::WAIT: return;
      case upload::Step::DONE:
        paste_.reset();
        finishPaste();
        return;
      case upload::Step::FAIL: {
        gScreen.message("vxterm: " + step.message + unsent(paste_->current().number));
        paste_.reset();
        pasteRest_.clear();
        queued_.clear();
        finishPaste();
        return;
      }
    }
  }

  // What a refusal adds when `sent` lines of the paste have gone.
  std::string unsent(int sent) const {
    if (sent >= pasteLines_) return "";
    if (sent + 1 == pasteLines_)
      return "; line " + std::to_string(pasteLines_) + " of the paste was not sent";
    return "; lines " + std::to_string(sent + 1) + " to " + std::to_string(pasteLines_) +
           " of the paste were not sent";
  }

  // After a paste: its last part without a line end and the keys typed
  // meanwhile, then a paste that came meanwhile.
  void finishPaste() {
    std::string keysTyped = pasteRest_ + held_;
    pasteRest_.clear();
    held_.clear();
    for (char c : keysTyped) typed(c);
    if (!queued_.empty()) {
      std::string next;
      next.swap(queued_);
      paste(next);
    }
  }

  int line_;
  bool tty_;
  bool quit_ = false;
  keys::Decoder decoder_;
  Clock::time_point pendingSince_;
  history::TypedLine typed_;
  history::Lines lines_;
  std::unique_ptr<upload::Session> paste_;
  int pasteLines_ = 0;
  std::string pasteRest_;  // the paste's text after its last line end
  std::string held_;       // keys typed during a paste
  std::string queued_;     // pastes that came during a paste
};

}  // namespace

int main(int argc, char** argv) {
  Settings s = parseArgs(argc, argv);
  int line = openLine(s.device);
  std::atexit(restoreTerminal);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) signal(sig, onSignal);
  int status = 0;
  if (!s.files.empty()) {
    status = uploadFiles(line, s);
    if (!s.interactiveAfter) return status;
  }
  int after = Terminal(line, isatty(STDIN_FILENO)).run();
  return status ? status : after;
}
