// The console of `vantix`: batch streams on stdin/stdout, or a live terminal
// or pseudo-terminal with the virtual clock paced to real time.
#include "sim/host/console_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <iterator>
#include <memory>

#include "sim/host/host.hpp"
#include "tools/upload.hpp"

namespace host {

namespace {
bool gPortChosen = false;  // usePort was called: the console is that port
void startPortConsole();
}  // namespace

bool connectConsole(cli::Options& options, const char* program, std::string* error) {
  bool files = !options.files.empty();
  bool terminal = isatty(STDIN_FILENO);
  bool interactive = !options.pty && !files && terminal;
  if (files && (options.pty || options.paced)) {
    *error = "source files exclude --pty and --paced";
    return false;
  }
  if (options.interactiveAfter && (options.pty || !terminal)) {
    *error = "-i needs a terminal on stdin";
    return false;
  }
  if (interactive && options.paced) {
    *error = "--paced reads its input from a file or a pipe, not a terminal";
    return false;
  }
  for (const auto& file : options.files) {
    if (access(file.c_str(), R_OK) != 0) {
      *error = "cannot read " + file + ": " + std::strerror(errno);
      return false;
    }
  }
  if ((interactive || options.pty || options.interactiveAfter) && options.flashFile.empty() &&
      !cli::defaultFlashPath(&options.flashFile, error))
    return false;
  if (!cli::applyOptions(hostChip(), options, error)) return false;
  hostChip().onPowerCut = [n = options.cutPowerAfter] {
    stopRun(kExitPowerCut, "the power was cut after " + std::to_string(n) + " flash steps");
  };
  if (gPortChosen) {
    startPortConsole();
    return true;
  }
  if (files) {
    if (options.interactiveAfter)
      std::fprintf(stderr, "%s: flash store %s; Ctrl-] quits\n", program, options.flashFile.c_str());
    startFileConsole(options.files, options.interactiveAfter);
    return true;
  }
  if (options.pty) {
    std::string path;
    if (!startPtyConsole(&path, error)) return false;
    std::fprintf(stderr, "%s: flash store %s\n", program, options.flashFile.c_str());
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    return true;
  }
  if (interactive) {
    std::fprintf(stderr, "%s: flash store %s; Ctrl-] quits\n", program, options.flashFile.c_str());
    return startTerminalConsole(error);
  }
  std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  if (!options.paced) {
    startBatchConsole(input);
    return true;
  }
  std::vector<std::string> chunks;
  if (!cli::splitPacedInput(input, &chunks, error)) return false;
  startPacedConsole(chunks);
  return true;
}

namespace {

constexpr uint8_t kQuitKey = 0x1D;  // Ctrl-]
constexpr uint8_t kDel = 0x7F;
constexpr uint8_t kBs = 0x08;
// The live console looks at the terminal once per millisecond of virtual time.
constexpr uint64_t kServiceCycles = model::msToCycles(1);
// When the simulation falls behind real time by more than this, it is not
// made to catch up (which would run the next waits too fast): the pace restarts.
constexpr int64_t kMaxLagNs = 20 * 1000 * 1000;

void writeByteToStdout(uint8_t byte, uint64_t) { std::putc(byte, stdout); }

// Unbuffered, so that what the board sends shows while the run goes on.
void batchOutput() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  hostChip().onTransmit = writeByteToStdout;
}

struct Live {
  int inFd = -1;
  int outFd = -1;
  Port port;  // instead of the two descriptors
  bool waiting = false;  // the firmware sleeps until input comes
  bool terminal = false;  // the user's terminal: line ends and keys translated
  bool rawMode = false;
  termios saved{};
  std::string out;
  uint64_t baseCycles = 0;
  int64_t baseNs = 0;
};
Live gLive;

int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void restoreTerminal() {
  if (gLive.rawMode) tcsetattr(gLive.inFd, TCSAFLUSH, &gLive.saved);
  gLive.rawMode = false;
}

void onSignal(int sig) {
  if (gLive.rawMode) tcsetattr(gLive.inFd, TCSAFLUSH, &gLive.saved);
  _exit(128 + sig);
}

// Without a reader on the pseudo-terminal the board's output goes nowhere, as
// on a serial line: a full buffer drops bytes rather than stopping the board.
void flushOutput() {
  if (gLive.port.send) {
    if (!gLive.out.empty()) gLive.port.send(gLive.out);
    gLive.out.clear();
    return;
  }
  size_t done = 0;
  while (done < gLive.out.size()) {
    ssize_t n = write(gLive.outFd, gLive.out.data() + done, gLive.out.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  gLive.out.clear();
}

void liveOutput(uint8_t byte, uint64_t) {
  if (gLive.terminal && byte == '\r') {
    gLive.out += "\r\n";
  } else {
    gLive.out += static_cast<char>(byte);
  }
  if (gLive.out.size() >= 4096) flushOutput();
}

void takeInput(const std::string& typed) {
  std::string bytes;
  for (char ch : typed) {
    auto c = static_cast<uint8_t>(ch);
    if (gLive.terminal && c == kQuitKey) {
      hostChip().inputBytes(bytes);
      stopRun(kExitDone, "");
    }
    if (gLive.terminal && c == kDel) c = kBs;
    bytes += static_cast<char>(c);
  }
  hostChip().inputBytes(bytes);
}

void readInput() {
  char buf[256];
  ssize_t n = read(gLive.inFd, buf, sizeof buf);
  if (n == 0 && gLive.terminal) stopRun(kExitDone, "");
  if (n > 0) takeInput(std::string(buf, static_cast<size_t>(n)));
}

// Waits up to `timeoutNs` for input (returning early when some arrives) and
// takes what has been typed.
void pollInput(int64_t timeoutNs) {
  bool waiting = gLive.waiting;
  gLive.waiting = false;
  if (gLive.port.wait) {
    takeInput(gLive.port.wait(timeoutNs, waiting));
    return;
  }
  pollfd p{gLive.inFd, POLLIN, 0};
  // In whole milliseconds, rounded up: the pace then never spins, and a wait
  // that ends late is made up at the next service.
  int r = poll(&p, 1, static_cast<int>((timeoutNs + 999999) / 1000000));
  if (r > 0 && (p.revents & POLLIN)) readInput();
  else if (r > 0 && (p.revents & (POLLHUP | POLLERR)) && gLive.terminal) stopRun(kExitDone, "");
}

// Keeps virtual time from running ahead of real time and takes typed input.
void liveService() {
  model::Chip& chip = hostChip();
  flushOutput();
  int64_t virt = static_cast<int64_t>(model::cyclesToNs(chip.now() - gLive.baseCycles));
  int64_t real = monotonicNs() - gLive.baseNs;
  if (real - virt > kMaxLagNs) {
    gLive.baseNs = monotonicNs() - virt;
    real = virt;
  }
  pollInput(virt > real ? virt - real : 0);
  setServiceAt(chip.now() + kServiceCycles);
}

bool liveInputWait() {
  model::Chip& chip = hostChip();
  gLive.waiting = true;
  chip.idle();
  setServiceAt(0);  // pace this jump before the firmware looks again
  return true;
}

void liveStop(int, const std::string&) {
  flushOutput();
  bool wasRaw = gLive.rawMode;
  restoreTerminal();
  if (wasRaw) {
    static const char nl[] = "\n";
    ssize_t ignored = write(gLive.outFd, nl, 1);
    (void)ignored;
  }
}

// `ownWaitHook` false: the caller's input-wait hook stays and passes the waits on.
void startLive(bool ownWaitHook = true) {
  model::Chip& chip = hostChip();
  gLive.baseCycles = chip.now();
  gLive.baseNs = monotonicNs();
  chip.onTransmit = liveOutput;
  setStopHook(liveStop);
  if (ownWaitHook) setInputWaitHook(liveInputWait);
  setServiceHook(liveService);
  setServiceAt(chip.now() + kServiceCycles);
}

bool rawTerminal(std::string* error) {
  gLive.inFd = STDIN_FILENO;
  gLive.outFd = STDOUT_FILENO;
  gLive.terminal = true;
  if (tcgetattr(gLive.inFd, &gLive.saved) != 0) {
    *error = std::string("cannot read the terminal settings: ") + std::strerror(errno);
    return false;
  }
  termios raw = gLive.saved;
  cfmakeraw(&raw);
  if (tcsetattr(gLive.inFd, TCSAFLUSH, &raw) != 0) {
    *error = std::string("cannot set the terminal to raw mode: ") + std::strerror(errno);
    return false;
  }
  gLive.rawMode = true;
  std::atexit(restoreTerminal);
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) signal(sig, onSignal);
  return true;
}

// Source files: each line goes when the firmware waits for input with nothing
// left to receive, that is when it has answered the line before; the answer
// decides what comes next (tools/upload.hpp).
struct FileRun {
  std::unique_ptr<upload::Session> session;
  std::string output;  // what the board sent since the last line
  bool started = false;
  bool thenTerminal = false;
  bool live = false;
  bool midLine = false;  // the last byte written did not end a line
};
FileRun gFiles;

void fileOutput(uint8_t byte, uint64_t) {
  gFiles.output += static_cast<char>(byte);
  std::putc(byte == '\r' ? '\n' : byte, stdout);
  gFiles.midLine = byte != '\r';
}

bool endFiles(int status, const std::string& message) {
  if (gFiles.midLine && (!message.empty() || !gFiles.thenTerminal)) std::putc('\n', stdout);
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  if (!gFiles.thenTerminal) stopRun(status, "");
  std::string error;
  if (!rawTerminal(&error)) stopRun(kExitUsage, error);
  gFiles.live = true;
  startLive(false);
  return true;
}

bool fileInputWait() {
  if (gFiles.live) return liveInputWait();
  model::Chip& chip = hostChip();
  if (!chip.inputExhausted()) {
    chip.idle();
    return true;
  }
  if (!gFiles.started) {
    gFiles.started = true;
    upload::Answer a = upload::readReply(gFiles.output).answer;
    if (a == upload::Answer::NONE || a == upload::Answer::QUESTION)
      return endFiles(kExitLineError,
                      "the start-up does not reach the prompt: an auto-start word waits for input "
                      "(--pin PA9=0 keeps it from starting)");
  }
  upload::Step step = gFiles.session->next(gFiles.output);
  gFiles.output.clear();
  std::fputs(step.report.c_str(), stderr);
  switch (step.kind) {
    case upload::Step::SEND:
      chip.inputBytes(step.bytes);
      return true;
    case upload::Step::DONE:
      return endFiles(kExitDone, "");
    case upload::Step::FAIL:
      break;
  }
  return endFiles(kExitLineError, step.message);
}

}  // namespace

void startFileConsole(const std::vector<std::string>& files, bool thenTerminal) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  gFiles.session = std::make_unique<upload::Session>(files);
  gFiles.thenTerminal = thenTerminal;
  hostChip().onTransmit = fileOutput;
  setInputWaitHook(fileInputWait);
}

void startBatchConsole(const std::string& input) {
  batchOutput();
  hostChip().inputBytes(input);
}

void startPacedConsole(const std::vector<std::string>& chunks) {
  batchOutput();
  for (const auto& chunk : chunks) hostChip().inputChunk(chunk);
}

void usePort(Port port) {
  gLive.port = std::move(port);
  gPortChosen = true;
}

namespace {
void startPortConsole() {
  gLive.terminal = false;
  startLive();
}
}  // namespace

bool startTerminalConsole(std::string* error) {
  if (!rawTerminal(error)) return false;
  startLive();
  return true;
}

bool startPtyConsole(std::string* path, std::string* error) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  const char* name = ptsname(master);
  if (!name) {
    *error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  *path = name;
  // Holding the other side open keeps the line up while no terminal program
  // is attached; raw, so the line discipline neither echoes nor translates.
  int slave = open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) {
    *error = "cannot open " + *path + ": " + std::strerror(errno);
    return false;
  }
  termios t{};
  if (tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(slave, TCSANOW, &t);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  gLive.inFd = master;
  gLive.outFd = master;
  gLive.terminal = false;
  startLive();
  return true;
}

}  // namespace host
