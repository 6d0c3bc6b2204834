// mmio:: and hal:: for the host build: every register access goes to the chip
// model, and at each such point the chip's pending exceptions are taken as the
// Cortex-M0 would between two instructions. The firmware's own code costs the
// time it takes on the chip, from the cost table (cost_table.inc).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/chip/divide.hpp"
#include "board/hal.hpp"
#include "board/regs.hpp"
#include "board/serial.hpp"
#include "board/tick.hpp"
#include "compiler/dictionary.hpp"
#include "compiler/tcode.hpp"
#include "core/config.hpp"
#include "core/kernel_ops.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"
#include "sim/host/host.hpp"
#include "sim/host/startup_parts.hpp"

namespace cost {
// How an op's cost grows with the top of the stack at its step.
enum class Unit : uint8_t {
  NONE,
  COUNT,     // the cell as an unsigned count (XNOP)
  DEPTH,     // the cell as a stack depth, 0..kDepthLimit (PICK ROLL INJECT)
  DIVISION,  // the cell below divided by the cell (/ MOD /MOD; */ the product of the two
             // below): the path and the quotient's bits
  NEGATIVE,  // 1 for a negative cell (ARRAY writes for a negative index, reads for another)
};
struct OpCost {
  uint32_t base;     // 1/kFrac cycles
  uint32_t perByte;  // for each byte sent in its interval
  uint32_t perUnit;
  Unit unit;
};
// What a division costs beyond a quotient of 0 by each path of the chip's
// helper and of MOD in the fetch loop (board/chip/divide_paths.def), in 1/kFrac
// cycles; MOD's own against MOD's base, which they may undercut. A quotient of
// 0 and MOD by the helper (zero, modDivision) cost nothing of their own.
struct DivisionCosts {
#define DIVIDE_PATH(name, field, condition) int32_t field;
#define MOD_PATH(name, field, condition) int32_t field;
#include "board/chip/divide_paths.def"
#undef DIVIDE_PATH
#undef MOD_PATH
};
struct IdleCost {
  uint32_t base;
  uint32_t perByteSent;
  uint32_t perByteTaken;  // from the receive ring
};
constexpr uint32_t kUserRef = cfg::kKernelOps;       // a user word's reference
constexpr uint32_t kCompiled = cfg::kKernelOps + 1;  // at the prompt: any op compiled
constexpr uint32_t kCostRows = cfg::kKernelOps + 2;
#include "sim/host/cost_table.inc"
}  // namespace cost

namespace {

// One pass of hal::busyWait on the Cortex-M0: SUBS, a taken BNE and the flash
// wait state of the fetch at the branch target.
constexpr uint64_t kBusyPassCycles = 5;
constexpr int kThreadPriority = 256;
// Transmit data register and shift register: two bytes at the line rate.
constexpr uint64_t kDrainCycles = 2 * model::kRxByteCycles;

int gActivePriority = kThreadPriority;
host::StopHook gStopHook;
host::InputWaitHook gInputWaitHook;
host::ServiceHook gServiceHook;
host::ResetHook gResetHook;
uint64_t gServiceAt = UINT64_MAX;
int gInService = 0;
bool gExitOnStop = false;
bool gLostInputFails = false;
bool gMasked = false;  // PRIMASK: interrupts stay pending while set
uint64_t gExceptionsTaken = 0;

// The stretch of firmware code since the last T-code step, prompt step,
// wake-up or reset, as the cost table cuts the run (cost_table.py): its cost
// is charged at its start, for each byte it sends or takes from the receive
// ring, and at its end by how it ended. The start-up comes in parts
// (startup_parts.hpp), each charged where it ends, and for each byte it sends
// (all of the last part, the report, goes by its bytes).
enum class Stretch { STARTUP, WAKE, AHEAD, REPORT, TCODE, PROMPT };
struct Interval {
  Stretch kind = Stretch::STARTUP;
  const cost::OpCost* op = nullptr;
  bool careful = false;  // of a T-code step: run the careful way (hal::carefulStep)
  uint32_t part = 0;     // of the start-up
  bool reset = false;    // of a report: the interpreter's reset charged
};
static_assert(sizeof cost::kStartupCosts / sizeof cost::kStartupCosts[0] == startup::kCutCount,
              "a cost for each part of the start-up that ends at a cut");
// The receive ring's tail as last seen: a byte taken shows at the next call
// of the firmware into this seam.
const volatile uint8_t* gTailSeen = gUSART_RXBUF;
// A byte was taken since the last pass of the MS wait.
bool gTakenSincePass = false;
// The cost of an MS or DS step, charged at the wait's first pass instead of
// before the op: the op sets the wait's count first thing, so that a tick in
// the op's own time counts for the wait.
uint64_t gWaitHead = 0;
// The next read of the transmitter's status begins a byte's sending.
bool gSendBegins = true;
Interval gInterval;
uint64_t gOwed = 0;  // 1/kFrac cycles not yet charged

// --stats: T-code steps, and the clock at the first and the last.
bool gStats = false;
uint64_t gSteps = 0;
uint64_t gFirstStepAt = 0;
uint64_t gLastStepAt = 0;

void checkFault(model::Chip& chip) {
  if (chip.fault() != model::Fault::NONE) host::stopRun(host::kExitFault, chip.faultText());
}

std::string exceptionName(int exception) {
  if (exception == model::kExcSysTick) return "SysTick";
  if (exception == model::kExcUsart2) return "USART2";
  if (exception == model::kExcPendSv) return "PendSV";
  return "exception " + std::to_string(exception);
}

// Restores what a handler or the console service changed, also when a test's
// stop hook leaves by an exception.
struct Restore {
  explicit Restore(int& v, int now) : var(v), saved(v) { v = now; }
  ~Restore() { var = saved; }
  int& var;
  int saved;
};

void runHandler(int exception) {
  switch (exception) {
    case model::kExcSysTick: tickInterrupt(); break;
    case model::kExcUsart2: receiveInterrupt(); break;
    case model::kExcPendSv:
      // The chip's PendSV stops its assembly loop (needAttentionFromInterrupt);
      // the host's loop reads the attention word itself.
      break;
    default:
      // Every other vector of the firmware is an endless loop.
      hostChip().reportFault(model::Fault::IRQ_STORM, exceptionName(exception) + " has no handler");
      break;
  }
}

void service(model::Chip& chip) {
  if (chip.now() < gServiceAt || !gServiceHook || gInService) return;
  Restore busy(gInService, 1);
  gServiceHook();
}

// What the core would take now in thread or handler mode, but for PRIMASK.
bool wakePending(model::Chip& chip) { return chip.pendingException(gActivePriority) != 0; }

// After the clock has moved: a reset, time-driven console service, then
// interrupts.
void afterStep(model::Chip& chip) {
  checkFault(chip);
  if (chip.takeReset()) {
    if (gResetHook) gResetHook();
    host::stopRun(host::kExitFault,
                  "the watchdog reset the chip, and this runner does not start the firmware again");
  }
  service(chip);
  host::dispatchExceptions();
}

// Code that runs for `frac` 1/kFrac cycles: the clock moves from event to
// event, and what falls due on the way is served where it falls due, as
// between the instructions of that code.
void charge(uint64_t frac) {
  gOwed += frac;
  uint64_t cycles = gOwed / cost::kFrac;
  gOwed %= cost::kFrac;
  model::Chip& chip = hostChip();
  while (cycles != 0) {
    uint64_t now = chip.now();
    uint64_t next = chip.nextEvent();
    if (gServiceAt > now) next = std::min(next, gServiceAt);
    uint64_t step = next > now ? std::min(cycles, next - now) : cycles;
    chip.advance(step);
    cycles -= step;
    afterStep(chip);
  }
}

uint32_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }
int bits(uint32_t m) { return m ? 32 - __builtin_clz(m) : 0; }

int64_t costOf(divide::Path path) {
  switch (path) {
#define DIVIDE_PATH(name, field, condition) \
  case divide::Path::name:                  \
    return cost::kDivision.field;
#define MOD_PATH(name, field, condition)
#include "board/chip/divide_paths.def"
#undef DIVIDE_PATH
#undef MOD_PATH
  }
  return 0;
}
int64_t costOf(divide::ModPath path) {
  switch (path) {
#define DIVIDE_PATH(name, field, condition)
#define MOD_PATH(name, field, condition) \
  case divide::ModPath::name:            \
    return cost::kDivision.field;
#include "board/chip/divide_paths.def"
#undef DIVIDE_PATH
#undef MOD_PATH
  }
  return 0;
}

// The divisions of the op at the step (the dividend below the top, for */ the
// 32-bit product of the two cells below it; the divisor on top; /MOD makes
// two): what they cost beyond a quotient of 0, by the path that the chip's
// helper takes (MOD, which the fetch loop runs itself, has paths of its own
// before the helper's).
int64_t divisionCost(const cost::OpCost& op, uint8_t opByte) {
  auto below = [](int32_t k) { return gfSP - &gfDataStack[0] >= k ? *(gfSP - k) : 0; };
  uint32_t d = magnitude(*gfSP);
  uint32_t n =
      opByte == op::op_MULDIV_
          ? magnitude(static_cast<int32_t>(static_cast<uint32_t>(below(2)) * static_cast<uint32_t>(below(1))))
          : magnitude(below(1));
  if (opByte == op::op_MOD_) {
    divide::ModPath mod = divide::modPath(below(1), *gfSP);
    if (mod != divide::ModPath::DIVISION) return costOf(mod);
  }
  divide::Path path = divide::pathOf(n, d);
  if (path == divide::Path::ZERO) return 0;
  int64_t c = costOf(path);
  if (path == divide::Path::ROUNDS) c += int64_t{op.perUnit} * (bits(n) - bits(d));
  return opByte == op::op_DIVMOD_ ? 2 * c : c;
}

// What the operand adds to the cost of the op at the step.
int64_t operandCost(const cost::OpCost& op, uint8_t opByte) {
  int32_t tos = *gfSP;
  uint64_t units = 0;
  switch (op.unit) {
    case cost::Unit::DIVISION: return divisionCost(op, opByte);
    case cost::Unit::COUNT: units = static_cast<uint32_t>(tos); break;
    case cost::Unit::NEGATIVE: units = tos < 0 ? 1 : 0; break;
    case cost::Unit::DEPTH:
      units = static_cast<uint64_t>(std::clamp<int32_t>(tos, 0, cost::kDepthLimit));
      break;
    case cost::Unit::NONE: break;
  }
  return static_cast<int64_t>(units * op.perUnit);
}

enum class End { TCODE, PROMPT, SLEEP, REPORT };

// The cost of a step, or for MS and DS that of its wait's head (gWaitHead).
void chargeStep(uint32_t opByte, uint64_t c) {
  if (opByte == op::op_MS_ || opByte == op::op_DECIS_)
    gWaitHead = c;
  else
    charge(c);
}

// The MS and DS wait serves the Back-Ctrl line (op_MS).
bool backLineServed() { return gfBackProcess != back::OFF && gfExecUser != 0; }

void chargeWaitHead() {
  uint64_t c = gWaitHead;
  gWaitHead = 0;
  charge(c);
}

void endInterval(End end) {
  const Interval& i = gInterval;
  uint64_t c = 0;
  chargeWaitHead();
  switch (i.kind) {
    case Stretch::TCODE:
      if (end == End::PROMPT) c = cost::kTCodeToPrompt;
      if (end == End::SLEEP) c = cost::kTCodeToSleep;
      break;
    case Stretch::PROMPT:
      if (end == End::TCODE) c = cost::kPromptToTCode;
      if (end == End::SLEEP) c = cost::kPromptToSleep;
      break;
    case Stretch::WAKE:
      if (end == End::PROMPT) c = cost::kWakeToPrompt;
      if (end == End::TCODE) c = cost::kWakeToTCode;
      break;
    case Stretch::AHEAD:
      if (end == End::PROMPT) c = cost::kAheadToPrompt;
      if (end == End::TCODE) c = cost::kAheadToTCode;
      if (end == End::SLEEP) c = cost::kAhead.base;
      break;
    case Stretch::REPORT:
      if (!i.reset) c = cost::kReportReset;
      break;
    case Stretch::STARTUP:
      if (i.part < startup::kCutCount) c = cost::kStartupCosts[i.part];
      break;
  }
  charge(c);
}

// An access of the thread that ends a part of the start-up: the part's cost
// is charged before it.
void startupAccess(uint32_t addr, bool write) {
  Interval& i = gInterval;
  if (i.kind != Stretch::STARTUP || gActivePriority != kThreadPriority ||
      !startup::endsPart(i.part, addr, write))
    return;
  charge(cost::kStartupCosts[i.part]);
  ++i.part;
}

void beginInterval(Stretch kind, const cost::OpCost* op, bool careful = false) {
  gInterval = Interval{kind, op, careful};
}

// The line editor's work for each byte taken from the receive ring (in the
// thread only: handlers fill the ring). Under background control a running
// program takes them in its careful steps; everywhere else a byte is taken after
// a wake-up, unless it was typed ahead: then the stretch ends as it would at a
// sleep, and the line editor works through the backlog (AHEAD).
void chargeBytesTaken() {
  const volatile uint8_t* tail = gUSART_RXTAIL;
  if (tail == gTailSeen || gActivePriority != kThreadPriority) return;
  if (tail < gUSART_RXBUF || tail >= gUSART_RXBUFTOP) return;  // before initUsart2 sets it
  uint32_t n = static_cast<uint32_t>((tail - gTailSeen + cfg::kRxRingSize) % cfg::kRxRingSize);
  gTailSeen = tail;
  gTakenSincePass = true;
  const Interval& i = gInterval;
  if (i.kind == Stretch::TCODE && i.careful) {
    charge(uint64_t{n} * cost::kBackground.perByteTaken);
    return;
  }
  if (i.kind == Stretch::WAKE) {
    charge(uint64_t{n} * cost::kWake.perByteTaken);
    return;
  }
  if (i.kind != Stretch::AHEAD) {
    endInterval(End::SLEEP);
    beginInterval(Stretch::AHEAD, nullptr);
  }
  charge(uint64_t{n} * cost::kAhead.perByteTaken);
}

// A byte to be sent: what its interval does for each byte. One sent while an
// error is set begins the error report (Stretch::REPORT), which resets the
// interpreter, clearing the error, before its last byte.
void chargeByteSent() {
  if (gfErrors != 0 && gInterval.kind != Stretch::REPORT) {
    endInterval(End::REPORT);
    beginInterval(Stretch::REPORT, nullptr);
  }
  Interval& i = gInterval;
  switch (i.kind) {
    case Stretch::TCODE:
      charge(i.op->perByte != 0 || !i.careful ? i.op->perByte : cost::kBackground.perByteSent);
      break;
    case Stretch::PROMPT: charge(i.op->perByte); break;
    case Stretch::WAKE: charge(cost::kWake.perByteSent); break;
    case Stretch::AHEAD: charge(cost::kAhead.perByteSent); break;
    case Stretch::REPORT:
      if (gfErrors == 0 && !i.reset) {
        i.reset = true;
        charge(cost::kReportReset);
      }
      charge(cost::kReportPerByte);
      break;
    case Stretch::STARTUP: charge(cost::kStartupPerByte); break;
  }
}

uint64_t handlerCost(int exception) {
  if (exception == model::kExcSysTick) return cost::kSysTickCost;
  if (exception == model::kExcUsart2) return cost::kUsart2Cost;
  if (exception == model::kExcPendSv) return cost::kPendSvCost;
  return 0;
}

}  // namespace

model::Chip& hostChip() {
  static model::Chip* chip = [] {
    auto* c = new model::Chip();
    c->attachSram(host::sramBuffer());
    return c;
  }();
  return *chip;
}

namespace host {

void setStopHook(StopHook hook) { gStopHook = std::move(hook); }
void setExitOnStop(bool exit) { gExitOnStop = exit; }
void setInputWaitHook(InputWaitHook hook) { gInputWaitHook = std::move(hook); }
void setServiceHook(ServiceHook hook) { gServiceHook = std::move(hook); }
void setServiceAt(uint64_t cycle) { gServiceAt = cycle; }
void setResetHook(ResetHook hook) { gResetHook = std::move(hook); }

void resetSeam() {
  gActivePriority = kThreadPriority;
  gMasked = false;
  gInterval = Interval{};
  gOwed = 0;
  gTailSeen = gUSART_RXBUF;
  gTakenSincePass = false;
  gWaitHead = 0;
  gSendBegins = true;
}

void setStatsAtExit(bool on) { gStats = on; }
void setLostInputFails(bool on) { gLostInputFails = on; }

void stopRun(int status, const std::string& why) {
  uint64_t end = hostChip().now();
  // The bytes still in the transmitter go out, as they would from the board.
  hostChip().advance(kDrainCycles);
  if (gStopHook) gStopHook(status, why);
  std::fflush(stdout);
  if (!gExitOnStop) {
    // Inside a test binary an exit would pass for success.
    std::fprintf(stderr, "vantix: the run ended (status %d) with no stop hook set%s%s\n", status,
                 why.empty() ? "" : ": ", why.c_str());
    std::abort();
  }
  if (!why.empty()) std::fprintf(stderr, "vantix: %s\n", why.c_str());
  status = reportLostInput("vantix", status, gLostInputFails, gRxDropped, hostChip().overruns());
  if (gStats) {
    // As vantix-emu --stats has it, for comparing the two.
    std::fprintf(
        stderr,
        "vantix: %llu cycles (%.3f s at 48 MHz), %llu marks in %llu cycles, %u bytes "
        "dropped by the receive ring\n",
        static_cast<unsigned long long>(end), static_cast<double>(end) / static_cast<double>(model::kCoreHz),
        static_cast<unsigned long long>(gSteps), static_cast<unsigned long long>(gLastStepAt - gFirstStepAt),
        static_cast<unsigned>(gRxDropped));
  }
  std::exit(status);
}

// A handler runs with the active priority raised to its own, so only a higher
// priority (numerically lower) preempts it, and nothing re-enters itself: the
// accesses the handler makes come back here with that priority.
void dispatchExceptions() {
  model::Chip& chip = hostChip();
  checkFault(chip);
  if (gMasked) return;
  int last = 0;
  uint32_t repeats = 0;
  for (;;) {
    int e = chip.takeException(gActivePriority);
    if (e == 0) return;
    repeats = (e == last) ? repeats + 1 : 1;
    last = e;
    if (repeats >= kStormLimit) {
      chip.reportFault(model::Fault::IRQ_STORM, "interrupt storm: " + exceptionName(e) + " taken " +
                                                    std::to_string(repeats) + " times in a row");
      checkFault(chip);
    }
    ++gExceptionsTaken;
    {
      Restore active(gActivePriority, chip.priorityOf(e));
      runHandler(e);
      charge(handlerCost(e));
    }
    checkFault(chip);
  }
}

}  // namespace host

namespace mmio {

namespace {
// Every access goes to the chip, then the clock's consequences are served.
uint32_t busRead(uint32_t addr, unsigned size) {
  chargeBytesTaken();
  startupAccess(addr, false);
  // The transmitter's status is read first by each byte sent: the code before
  // it runs before it waits for room.
  if (addr == reg::USART2_ISR && gSendBegins && gActivePriority == kThreadPriority) {
    gSendBegins = false;
    chargeByteSent();
  }
  model::Chip& chip = hostChip();
  uint32_t v = chip.read(addr, size);
  afterStep(chip);
  return v;
}

void busWrite(uint32_t addr, uint32_t value, unsigned size) {
  chargeBytesTaken();
  startupAccess(addr, true);
  model::Chip& chip = hostChip();
  if (addr == reg::USART2_TDR && gActivePriority == kThreadPriority) gSendBegins = true;
  chip.write(addr, value, size);
  afterStep(chip);
}
}  // namespace

uint32_t read32(uint32_t addr) { return busRead(addr, 4); }
void write32(uint32_t addr, uint32_t value) { busWrite(addr, value, 4); }
uint16_t read16(uint32_t addr) { return static_cast<uint16_t>(busRead(addr, 2)); }
void write16(uint32_t addr, uint16_t value) { busWrite(addr, value, 2); }
uint8_t read8(uint32_t addr) { return static_cast<uint8_t>(busRead(addr, 1)); }

}  // namespace mmio

namespace hal {

// WFI, reached through sleepUnless with interrupts masked. An interrupt that
// would be taken but for the mask ends it at once, as on the chip.
void waitForInput() {
  model::Chip& chip = hostChip();
  if (!gMasked) {
    // A byte that came between the firmware's test and this sleep would wait.
    host::stopRun(host::kExitFault,
                  "the firmware sleeps with interrupts enabled (not through hal::sleepUnless)");
  }
  if (wakePending(chip)) return;
  // What the stretch still costs ran on the chip before the firmware masked
  // interrupts: they are taken during it. Should one be taken, the firmware
  // would have tested what it brought before sleeping: no sleep then.
  uint64_t entered = gExceptionsTaken;
  gMasked = false;
  chargeBytesTaken();
  endInterval(End::SLEEP);
  gMasked = true;
  beginInterval(Stretch::WAKE, nullptr);
  if (entered != gExceptionsTaken || wakePending(chip)) return;
  chip.inputWait();
  checkFault(chip);
  if (gInputWaitHook) {
    if (!gInputWaitHook()) host::stopRun(host::kExitDone, "");
  } else {
    std::fflush(stdout);
    if (chip.inputExhausted()) host::stopRun(host::kExitDone, "");
    chip.idle();
  }
  afterStep(chip);
  charge(cost::kWake.base);
}

// A pass of a busy-wait loop: what every pass does until the next event, so
// the clock jumps there.
void idlePass() {
  chargeBytesTaken();
  model::Chip& chip = hostChip();
  chip.idle();
  afterStep(chip);
}

// A pass of the MS and DS wait. The wait ends, and takes a byte, only where a
// pass tests for it, so the clock goes in whole passes: after a pass that took
// a byte one pass, as the next may take one too; else as many as reach the
// next event, the last of which meets it.
void waitPass() {
  chargeBytesTaken();
  chargeWaitHead();
  model::Chip& chip = hostChip();
  bool serving = backLineServed();
  uint64_t pass = serving ? cost::kMsPassBack : cost::kMsPass;  // 1/kFrac cycles
  bool took = gTakenSincePass;
  gTakenSincePass = false;
  if (pass == 0) return idlePass();  // a table without the passes measured
  uint64_t passes = 1;
  uint64_t now = chip.now();
  uint64_t next = std::min(chip.nextEvent(), gServiceAt);
  if (!took && next != UINT64_MAX && next > now) {
    uint64_t frac = (next - now) * cost::kFrac;
    frac = frac > gOwed ? frac - gOwed : 0;
    passes = std::max<uint64_t>(1, (frac + pass - 1) / pass);
  }
  charge(passes * pass);
}

// The loop is interrupted where an interrupt falls due, as on the chip (a
// byte that arrives meanwhile is taken, not overrun by the next).
void busyWait(uint32_t passes) {
  chargeBytesTaken();
  charge(uint64_t{passes} * kBusyPassCycles * cost::kFrac);
}

void interruptsOff() { gMasked = true; }

void interruptsOn() {
  gMasked = false;
  host::dispatchExceptions();
}

namespace {
// A T-code step: the op's cost, and the careful way's on top of it; the
// fast step before a careful one left the fast loop.
void step(bool careful) {
  chargeBytesTaken();
  bool leftFastLoop = careful && gInterval.kind == Stretch::TCODE && !gInterval.careful;
  endInterval(End::TCODE);
  if (leftFastLoop) charge(cost::kFastToCareful);
  if (gSteps++ == 0) gFirstStepAt = hostChip().now();
  gLastStepAt = hostChip().now();
  uint32_t b = tcode::inArea(gfIP) ? gfTCode[tcode::indexOf(gfIP)] : 0;
  const cost::OpCost& op = cost::kTCodeCosts[b < cfg::kKernelOps ? b : cost::kUserRef];
  beginInterval(Stretch::TCODE, &op, careful);
  bool serving = (b == op::op_MS_ || b == op::op_DECIS_) && backLineServed();
  chargeStep(b, static_cast<uint64_t>(op.base + operandCost(op, static_cast<uint8_t>(b))) +
                    (careful ? cost::kBackground.base : 0) + (serving ? cost::kWaitHeadBack : 0));
}
}  // namespace

void tcodeStep() { step(false); }
void carefulStep() { step(true); }

void promptStep() {
  chargeBytesTaken();
  endInterval(End::PROMPT);
  uint32_t k = gfParsed < cfg::kKernelOps ? gfParsed : 0;
  bool compiled = gfCompiState != 0 && !(kernelAttributes(k) & attr::IMM);
  const cost::OpCost& op = cost::kPromptCosts[compiled ? cost::kCompiled : k];
  beginInterval(Stretch::PROMPT, &op);
  // The lookup of the name comes before the op.
  charge(k * cost::kLookupPerOp + uint64_t{gfNextNameCompi} * cost::kLookupPerUser);
  chargeStep(compiled ? cost::kCompiled : k,
             static_cast<uint64_t>(op.base + (compiled ? 0 : operandCost(op, static_cast<uint8_t>(k)))));
}

}  // namespace hal
