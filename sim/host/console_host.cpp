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

#include "sim/host/host.hpp"

namespace host {

bool connectConsole(cli::Options& options, const char* program, std::string* error) {
  bool interactive = !options.pty && isatty(STDIN_FILENO);
  if (interactive && options.paced) {
    *error = "--paced reads its input from a file or a pipe, not a terminal";
    return false;
  }
  if ((interactive || options.pty) && options.flashFile.empty() &&
      !cli::defaultFlashPath(&options.flashFile, error))
    return false;
  if (!cli::applyOptions(hostChip(), options, error)) return false;
  hostChip().onPowerCut = [n = options.cutPowerAfter] {
    stopRun(kExitPowerCut, "the power was cut after " + std::to_string(n) + " flash steps");
  };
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
  std::string input(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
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
constexpr uint64_t kServiceCycles = model::kCoreHz / 1000;
// When the simulation falls behind real time by more than this, it is not
// made to catch up (which would run the next waits too fast): the pace restarts.
constexpr int64_t kMaxLagNs = 20 * 1000 * 1000;

void writeByteToStdout(uint8_t byte, uint64_t) { std::putc(byte, stdout); }

void batchOutput() {
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  hostChip().onTransmit = writeByteToStdout;
}

struct Live {
  int inFd = -1;
  int outFd = -1;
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

int64_t cyclesToNs(uint64_t cycles) {
  return static_cast<int64_t>(static_cast<unsigned __int128>(cycles) * 1000000000u /
                              model::kCoreHz);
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

void readInput() {
  char buf[256];
  ssize_t n = read(gLive.inFd, buf, sizeof buf);
  if (n == 0 && gLive.terminal) stopRun(kExitDone, "");
  if (n <= 0) return;
  std::string bytes;
  for (ssize_t i = 0; i < n; ++i) {
    auto c = static_cast<uint8_t>(buf[i]);
    if (gLive.terminal && c == kQuitKey) {
      hostChip().inputBytes(bytes);
      stopRun(kExitDone, "");
    }
    if (gLive.terminal && c == kDel) c = kBs;
    bytes += static_cast<char>(c);
  }
  hostChip().inputBytes(bytes);
}

// Waits up to `timeoutNs` for input (returning early when some arrives) and
// takes what has been typed.
void pollInput(int64_t timeoutNs) {
  pollfd p{gLive.inFd, POLLIN, 0};
  timespec ts{static_cast<time_t>(timeoutNs / 1000000000), static_cast<long>(timeoutNs % 1000000000)};
  int r = ppoll(&p, 1, &ts, nullptr);
  if (r > 0 && (p.revents & POLLIN)) readInput();
  else if (r > 0 && (p.revents & (POLLHUP | POLLERR)) && gLive.terminal) stopRun(kExitDone, "");
}

// Keeps virtual time from running ahead of real time and takes typed input.
void liveService() {
  model::Chip& chip = hostChip();
  flushOutput();
  int64_t virt = cyclesToNs(chip.now() - gLive.baseCycles);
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

void startLive() {
  model::Chip& chip = hostChip();
  gLive.baseCycles = chip.now();
  gLive.baseNs = monotonicNs();
  chip.onTransmit = liveOutput;
  setStopHook(liveStop);
  setInputWaitHook(liveInputWait);
  setServiceHook(liveService);
  setServiceAt(chip.now() + kServiceCycles);
}

}  // namespace

void startBatchConsole(const std::string& input) {
  batchOutput();
  hostChip().inputBytes(input);
}

void startPacedConsole(const std::vector<std::string>& chunks) {
  batchOutput();
  for (const auto& chunk : chunks) hostChip().inputChunk(chunk);
}

bool startTerminalConsole(std::string* error) {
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
