// The console of `vantix`: batch streams on stdin/stdout, or a live terminal
// or pseudo-terminal with the virtual clock paced to real time.
#include "sim/host/console_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <iterator>
#include <memory>

#include "sim/host/host.hpp"
#include "tools/source_files.hpp"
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
  for (const auto& file : options.files)
    if (!upload::checkReadable(file, error)) return false;
  if ((interactive || options.pty || options.interactiveAfter) && options.flashFile.empty() &&
      !cli::defaultFlashPath(&options.flashFile, error))
    return false;
  if (!cli::applyOptions(hostChip(), options, error)) return false;
  setLostInputFails(files || options.paced);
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
    return startFileConsole(options, error);
  }
  if (options.pty) {
    std::string path;
    if (!startPtyConsole(&path, error)) return false;
    std::fprintf(stderr,
                 "%s: the board's serial line is %s (printed on stdout), flash store %s; "
                 "Ctrl-C stops the board\n",
                 program, path.c_str(), options.flashFile.c_str());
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
// While the firmware runs, the live console looks at the terminal once per
// millisecond of virtual time; while it waits for input, at once (liveInputWait).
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
  Port port;              // instead of the two descriptors
  bool terminal = false;  // the user's terminal: line ends and keys translated
  bool rawMode = false;
  bool savedValid = false;
  termios saved{};
  std::string out;
  uint64_t baseCycles = 0;
  int64_t baseNs = 0;
};
Live gLive;

uint64_t nsToCycles(int64_t ns) {
  return ns > 0 ? static_cast<uint64_t>(ns) * (model::kCoreHz / 1000000) / 1000 : 0;
}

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

// Takes what has been typed: on the user's terminal DEL becomes BS and
// Ctrl-] ends the run; every other byte goes to the board as it is.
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

// Waits up to `timeoutNs` of real time for typing and returns what was typed
// (nothing when the time ran out); `waiting` tells a port that the firmware
// sleeps until input comes.
std::string awaitTyping(int64_t timeoutNs, bool waiting) {
  if (gLive.port.wait) return gLive.port.wait(timeoutNs, waiting);
  pollfd p{gLive.inFd, POLLIN, 0};
  // In whole milliseconds, rounded up: the pace then never spins, and a wait
  // that ends late is made up at the next service.
  int r = poll(&p, 1, static_cast<int>((timeoutNs + 999999) / 1000000));
  if (r > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN) && gLive.terminal)
    stopRun(kExitDone, "");
  if (r <= 0 || !(p.revents & POLLIN)) return {};
  char buf[256];
  ssize_t n = read(gLive.inFd, buf, sizeof buf);
  if (n == 0 && gLive.terminal) stopRun(kExitDone, "");
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Virtual time less real time since the pace began (negative: behind); a lag
// longer than kMaxLagNs restarts the pace.
int64_t lead() {
  int64_t virt = static_cast<int64_t>(model::cyclesToNs(hostChip().now() - gLive.baseCycles));
  int64_t real = monotonicNs() - gLive.baseNs;
  if (real - virt > kMaxLagNs) {
    gLive.baseNs = monotonicNs() - virt;
    real = virt;
  }
  return virt - real;
}

// Keeps virtual time from running ahead of real time and takes typed input.
void liveService() {
  model::Chip& chip = hostChip();
  flushOutput();
  int64_t ahead = lead();
  takeInput(awaitTyping(ahead > 0 ? ahead : 0, false));
  setServiceAt(chip.now() + kServiceCycles);
}

// The firmware sleeps until input comes. What it has sent is complete and goes
// out at once. With nothing on its way, the sleep is a wait for the terminal in
// real time until the chip's next event (the tick at the latest): a line that
// comes meanwhile arrives at the virtual time that matches when it came, so
// that the board answers at the line rate, not at the next millisecond.
bool liveInputWait() {
  model::Chip& chip = hostChip();
  flushOutput();
  if (!chip.inputExhausted()) {  // the next byte of a line is on its way
    chip.idle();
    setServiceAt(0);  // pace this jump before the firmware looks again
    return true;
  }
  uint64_t now = chip.now();
  uint64_t next = chip.nextEvent();
  uint64_t gap = next > now ? std::min(next - now, kServiceCycles) : 0;
  int64_t ahead = lead();
  std::string typed =
      awaitTyping(std::max<int64_t>(0, ahead + static_cast<int64_t>(model::cyclesToNs(gap))), true);
  if (!typed.empty()) {
    if (gap > 0) chip.advance(std::min(nsToCycles(-lead()), gap - 1));
    takeInput(typed);
  } else if (gap > 0) {
    chip.advance(gap);
  } else {
    chip.idle();
  }
  setServiceAt(chip.now() + kServiceCycles);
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

// The user's terminal on stdin: every key as it is typed, nothing echoed or
// taken as a signal. `output` raw too (the board's CR translated by
// liveOutput), else the terminal still ends each LF line as usual.
bool rawTerminal(bool output, std::string* error) {
  gLive.inFd = STDIN_FILENO;
  gLive.outFd = STDOUT_FILENO;
  gLive.terminal = true;
  if (!gLive.savedValid) {
    if (tcgetattr(gLive.inFd, &gLive.saved) != 0) {
      *error = std::string("cannot read the terminal settings: ") + std::strerror(errno);
      return false;
    }
    gLive.savedValid = true;
    std::atexit(restoreTerminal);
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) signal(sig, onSignal);
  }
  termios raw = gLive.saved;
  cfmakeraw(&raw);
  if (!output) raw.c_oflag = gLive.saved.c_oflag;
  if (tcsetattr(gLive.inFd, TCSAFLUSH, &raw) != 0) {
    *error = std::string("cannot set the terminal to raw mode: ") + std::strerror(errno);
    return false;
  }
  gLive.rawMode = true;
  return true;
}

// Source files: each line goes when the firmware waits for input with nothing
// left to receive, that is when it has answered the line before; the answer
// decides what comes next (tools/upload.hpp). A line not answered within the
// time of -t (virtual, as the board would take it) ends the upload.
struct FileRun {
  std::unique_ptr<upload::Session> session;
  std::string output;  // what the board sent since the last line
  bool started = false;
  bool thenTerminal = false;
  bool live = false;
  bool midLine = false;  // the last byte written did not end a line
  double answerSeconds = 0;
  uint64_t deadline = UINT64_MAX;  // when the line sent must have been answered
};
FileRun gFiles;

void fileOutput(uint8_t byte, uint64_t) {
  gFiles.output += static_cast<char>(byte);
  std::putc(byte == '\r' ? '\n' : byte, stdout);
  gFiles.midLine = byte != '\r';
}

bool endFiles(int status, const std::string& message) {
  gFiles.deadline = UINT64_MAX;
  if (gFiles.midLine && (!message.empty() || !gFiles.thenTerminal)) std::putc('\n', stdout);
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  if (!gFiles.thenTerminal) stopRun(status, "");
  std::string error;
  if (!rawTerminal(true, &error)) stopRun(kExitUsage, error);
  gFiles.live = true;
  startLive(false);
  return true;
}

// The next look at the upload: at the line's deadline, and with -i every
// millisecond for the keys.
void scheduleFileService() {
  uint64_t now = hostChip().now();
  setServiceAt(gFiles.thenTerminal ? std::min(gFiles.deadline, now + kServiceCycles) : gFiles.deadline);
}

void startDeadline() {
  gFiles.deadline = hostChip().now() + static_cast<uint64_t>(gFiles.answerSeconds * model::kCoreHz);
  scheduleFileService();
}

// During the upload: the line's deadline, and with -i the keys typed (for
// Ctrl-B and ESC, which stop a line that runs away).
void fileService() {
  model::Chip& chip = hostChip();
  if (gFiles.thenTerminal) takeInput(awaitTyping(0, false));
  if (chip.now() >= gFiles.deadline) {
    const upload::Line& line = gFiles.session->current();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g s", gFiles.answerSeconds);
    if (!gFiles.started)
      endFiles(kExitLineError, std::string("the start-up does not reach the prompt within ") + seconds +
                                   " (--pin PA9=0 keeps an auto-start word from starting)");
    else
      endFiles(kExitLineError, line.file + ":" + std::to_string(line.number) + ": no answer within " +
                                   seconds + " (-t sets the time)");
    return;
  }
  scheduleFileService();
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
      startDeadline();
      return true;
    case upload::Step::DONE: return endFiles(gFiles.session->linesRefused() ? kExitLineError : kExitDone, "");
    case upload::Step::WAIT:
    case upload::Step::FAIL: break;
  }
  return endFiles(kExitLineError, step.message);
}

}  // namespace

bool startFileConsole(const cli::Options& options, std::string* error) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  gFiles.session = std::make_unique<upload::Session>(options.files, upload::fileReader(), options.keepGoing);
  gFiles.thenTerminal = options.interactiveAfter;
  gFiles.answerSeconds = options.answerSeconds;
  // With -i the keys go to the board from the start; the board's output
  // stays ordinary lines until the upload ends.
  if (gFiles.thenTerminal && !rawTerminal(false, error)) return false;
  hostChip().onTransmit = fileOutput;
  setInputWaitHook(fileInputWait);
  setServiceHook(fileService);
  startDeadline();  // the start-up's: it must reach the prompt
  return true;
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
  if (!rawTerminal(true, error)) return false;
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
