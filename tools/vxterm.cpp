// vxterm: serial terminal and source uploader for the board (or for
// `vantix --pty`). The line is 115200 8N1, raw. Uploading sends a source file
// line by line and waits for the board's answer to each line before the next,
// since the board has no flow control and compiles as it reads.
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
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr char kQuitKey = 0x1D;  // Ctrl-]
// After an answer the board may still send the answers of the parts of a
// line it broke at column 64; a short quiet spell ends the wait.
constexpr int kQuietMs = 40;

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
  std::fprintf(stderr, "vxterm: %s\n", message.c_str());
  std::fprintf(stderr,
               "usage: vxterm [-i] [-k] [-t SECONDS] DEVICE [FILE...]\n"
               "  without FILE: terminal on DEVICE (Ctrl-] quits)\n"
               "  with FILE:    send each file line by line, waiting for each answer\n"
               "  -i  stay in the terminal after the upload\n"
               "  -k  keep going after a line that was answered with an error\n"
               "  -t  seconds to wait for the answer to a line (default 10)\n");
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
      usageError("serial terminal and uploader");
    } else if (!a.empty() && a[0] == '-') {
      usageError("unknown option " + a);
    } else if (s.device.empty()) {
      s.device = a;
    } else {
      s.files.push_back(a);
    }
  }
  if (s.device.empty()) usageError("no device given");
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

// The board ends lines with CR alone; the local terminal needs CR LF.
void showOutput(const char* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\r') out += "\r\n";
    else out += data[i];
  }
  writeAll(STDOUT_FILENO, out.data(), out.size());
}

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
      showOutput(buf, static_cast<size_t>(n));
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

// Lines that leave nothing on the board: empty ones and whole-line comments.
bool worthSending(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  if (text.compare(first, 2, "//") == 0) return false;
  if (text.compare(first, 2, "( ") == 0) return false;
  return true;
}

bool answered(const std::string& reply) {
  return reply.find(" ok\r") != std::string::npos || reply.find(" okH\r") != std::string::npos ||
         reply.find("  compiling..\r") != std::string::npos || reply.find("Error:") != std::string::npos;
}

// Sends one line and collects the board's reply. Returns false on a timeout.
bool sendLine(int line, const std::string& text, double timeoutSeconds, std::string* reply) {
  std::string out = text + "\r";
  writeAll(line, out.data(), out.size());
  reply->clear();
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
  bool gotAnswer = false;
  char buf[512];
  for (;;) {
    int waitMs = kQuietMs;
    if (!gotAnswer) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      waitMs = static_cast<int>(left.count());
    }
    pollfd p{line, POLLIN, 0};
    int r = poll(&p, 1, waitMs);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      if (gotAnswer) return true;
      continue;
    }
    ssize_t n = read(line, buf, sizeof buf);
    if (n <= 0) return false;
    showOutput(buf, static_cast<size_t>(n));
    reply->append(buf, static_cast<size_t>(n));
    // Only a reply with an error in it is complete at once (its report ends
    // with the column and a line end).
    if (!gotAnswer && answered(*reply)) gotAnswer = true;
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
    showOutput(buf, static_cast<size_t>(n));
  }
}

int upload(int line, const Settings& s) {
  int errors = 0;
  drain(line);
  for (const auto& file : s.files) {
    std::ifstream in(file);
    if (!in) {
      std::fprintf(stderr, "vxterm: cannot read %s\n", file.c_str());
      return 2;
    }
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
      ++number;
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (!worthSending(text)) continue;
      std::string reply;
      if (!sendLine(line, text, s.timeoutSeconds, &reply)) {
        std::fprintf(stderr, "\nvxterm: %s:%d: no answer within %g s\n", file.c_str(), number,
                     s.timeoutSeconds);
        return 1;
      }
      if (reply.find("Error:") != std::string::npos) {
        ++errors;
        std::fprintf(stderr, "vxterm: %s:%d: the board reported an error\n", file.c_str(), number);
        if (!s.keepGoing) return 1;
      }
    }
  }
  return errors ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s = parseArgs(argc, argv);
  int line = openLine(s.device);
  std::atexit(restoreStdin);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) signal(sig, onSignal);
  if (s.files.empty()) return terminal(line);
  int status = upload(line, s);
  if (s.interactiveAfter) return terminal(line);
  return status;
}
