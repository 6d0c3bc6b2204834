// vxterm: serial terminal and source uploader for the board (or for
// `vantix --pty`). The line is 115200 8N1, raw. Uploading sends source files
// line by line and waits for the board's answer to each line before the next
// (tools/upload.hpp), since the board has no flow control and compiles as it
// reads.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/upload.hpp"
#include "tools/version.hpp"

namespace {

constexpr char kQuitKey = 0x1D;  // Ctrl-]
// The answer to a line is taken as complete after this much quiet, so that
// output that merely looks like an answer is not cut short.
constexpr int kQuietMs = 40;

const char kUsage[] =
    "usage: vxterm [-i] [-k] [-t SECONDS] PORT [FILE...]\n"
    "  PORT alone     a terminal on the board's serial line (Ctrl-] quits)\n"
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
    "line that holds one character, such as Y.\n";

struct Settings {
  std::string device;
  std::vector<std::string> files;
  bool interactiveAfter = false;
  bool keepGoing = false;
  double timeoutSeconds = 10;
};

termios gSavedStdin;
bool gStdinRaw = false;

void restoreStdin() {
  if (gStdinRaw) tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedStdin);
  gStdinRaw = false;
}

void onSignal(int sig) {
  restoreStdin();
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
      if (*end || s.timeoutSeconds <= 0) usageError("-t needs a number of seconds");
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
    if (access(file.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "vxterm: cannot read %s: %s\n", file.c_str(), std::strerror(errno));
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

// What the user sees: the board's output on stdout (its bare CR as CR LF on a
// terminal, as LF elsewhere), messages on stderr, and on a terminal a progress
// line that is taken away while either is written.
class Screen {
 public:
  void board(const char* data, size_t size) {
    if (size == 0) return;
    clearProgress();
    std::string out;
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == '\r') out += outTty_ ? "\r\n" : "\n";
      else out += data[i];
    }
    writeAll(STDOUT_FILENO, out.data(), out.size());
    midLine_ = data[size - 1] != '\r';
  }

  void message(const std::string& text) {
    clearProgress();
    if (midLine_ && errTty_) writeAll(STDERR_FILENO, "\n", 1);
    midLine_ = false;
    std::string line = text + "\n";
    writeAll(STDERR_FILENO, line.data(), line.size());
  }

  // Shown only where it cannot break a line of the board's output.
  void progress(const std::string& text) {
    if (!errTty_ || (midLine_ && outTty_)) return;
    std::string line = "\r\033[K" + text;
    writeAll(STDERR_FILENO, line.data(), line.size());
    shown_ = true;
  }

  void clearProgress() {
    if (!shown_) return;
    writeAll(STDERR_FILENO, "\r\033[K", 4);
    shown_ = false;
  }

 private:
  bool outTty_ = isatty(STDOUT_FILENO);
  bool errTty_ = isatty(STDERR_FILENO);
  bool midLine_ = false;
  bool shown_ = false;
};

Screen gScreen;

int terminal(int line) {
  bool tty = isatty(STDIN_FILENO);
  if (tty) {
    tcgetattr(STDIN_FILENO, &gSavedStdin);
    termios raw = gSavedStdin;
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    gStdinRaw = true;
    std::fprintf(stderr, "vxterm: connected; Ctrl-] quits\r\n");
  }
  pollfd fds[2] = {{line, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  char buf[512];
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(line, buf, sizeof buf);
      if (n <= 0) {
        restoreStdin();
        std::fprintf(stderr, "\nvxterm: the line was closed\n");
        return 1;
      }
      gScreen.board(buf, static_cast<size_t>(n));
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == kQuitKey) {
          restoreStdin();
          std::fputc('\n', stderr);
          return 0;
        }
        if (buf[i] == 0x7F) buf[i] = 0x08;  // DEL as BS, the board's erase key
        if (buf[i] == '\n' && !tty) buf[i] = '\r';
      }
      writeAll(line, buf, static_cast<size_t>(n));
    }
  }
  restoreStdin();
  return 0;
}

// Sends `bytes` and collects the board's output until it holds an answer and
// the line has been quiet for a moment. False when no answer came in time.
bool exchange(int line, const std::string& bytes, double timeoutSeconds, std::string* reply) {
  writeAll(line, bytes.data(), bytes.size());
  reply->clear();
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
  bool answered = false;
  char buf[512];
  for (;;) {
    int waitMs = kQuietMs;
    if (!answered) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      waitMs = static_cast<int>(left.count());
    }
    pollfd p{line, POLLIN, 0};
    int r = poll(&p, 1, waitMs);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      if (answered) return true;
      continue;
    }
    ssize_t n = read(line, buf, sizeof buf);
    if (n <= 0) return false;
    gScreen.board(buf, static_cast<size_t>(n));
    reply->append(buf, static_cast<size_t>(n));
    answered = upload::readReply(*reply).answer != upload::Answer::NONE;
  }
}

// Shows what the board has already sent (a banner, an old answer), so that it
// is not taken for the answer to the first line.
void drain(int line) {
  char buf[512];
  pollfd p{line, POLLIN, 0};
  while (poll(&p, 1, 2 * kQuietMs) > 0) {
    ssize_t n = read(line, buf, sizeof buf);
    if (n <= 0) return;
    gScreen.board(buf, static_cast<size_t>(n));
  }
}

// A bare CR first: the board answers it at its prompt (and cancels a question
// that was left open), which shows that it is there and not inside a definition.
bool handshake(int line, const Settings& s) {
  drain(line);
  std::string reply;
  if (!exchange(line, "\r", s.timeoutSeconds, &reply)) {
    gScreen.message("vxterm: " + s.device + ": no answer from the board (Vantix at 115200 baud?)");
    return false;
  }
  if (upload::readReply(reply).answer == upload::Answer::COMPILING) {
    gScreen.message("vxterm: the board is inside a definition; end it with ; before uploading");
    return false;
  }
  return true;
}

int uploadFiles(int line, const Settings& s) {
  if (!handshake(line, s)) return 1;
  auto started = std::chrono::steady_clock::now();
  upload::Session session(s.files, s.keepGoing);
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
    gScreen.progress(at.file + ":" + std::to_string(at.number) + "  " +
                     std::to_string(session.bytesSent()) + " bytes");
    std::string reply;
    if (!exchange(line, step.bytes, s.timeoutSeconds, &reply)) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", s.timeoutSeconds);
      gScreen.message(at.file + ":" + std::to_string(at.number) + ": no answer within " + seconds +
                      " s (-t sets the time)");
      failed = true;
      break;
    }
    step = session.next(reply);
  }
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char summary[200];
  std::snprintf(summary, sizeof summary, "vxterm: %ld line%s, %ld bytes from %d file%s in %.1f s%s",
                session.linesSent(), session.linesSent() == 1 ? "" : "s", session.bytesSent(),
                session.filesRead(), session.filesRead() == 1 ? "" : "s", took,
                failed ? ", stopped" : session.linesRefused() ? ", some lines refused" : "");
  gScreen.message(summary);
  return failed || session.linesRefused() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s = parseArgs(argc, argv);
  int line = openLine(s.device);
  std::atexit(restoreStdin);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) signal(sig, onSignal);
  if (s.files.empty()) return terminal(line);
  int status = uploadFiles(line, s);
  if (!s.interactiveAfter) return status;
  int after = terminal(line);
  return status ? status : after;
}
