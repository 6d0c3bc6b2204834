// mmio:: and hal:: for the host build: every register access goes to the chip
// model, and at each such point the chip's pending exceptions are taken as the
// Cortex-M0 would between two instructions.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/board.hpp"
#include "board/hal.hpp"
#include "board/regs.hpp"
#include "sim/host/host.hpp"

namespace {

// One T-code dispatch of the inner interpreter: fetch, table jump, return.
constexpr uint64_t kTCodeStepCycles = 24;
// One pass of hal::busyWait on the Cortex-M0: SUBS and a taken BNE.
constexpr uint64_t kBusyPassCycles = 4;
constexpr int kThreadPriority = 256;
// Transmit data register and shift register: two bytes at the line rate.
constexpr uint64_t kDrainCycles = 2 * model::kRxByteCycles;

int gActivePriority = kThreadPriority;
host::StopHook gStopHook;
host::InputWaitHook gInputWaitHook;
host::ServiceHook gServiceHook;
uint64_t gServiceAt = UINT64_MAX;
int gInService = 0;
bool gExitOnStop = false;
bool gMasked = false;  // PRIMASK: interrupts stay pending while set

void checkFault(model::Chip& chip) {
  if (chip.fault() != model::Fault::NONE) host::stopRun(host::kExitFault, chip.faultText());
}

std::string exceptionName(int exception) {
  if (exception == model::kExcSysTick) return "SysTick";
  if (exception == model::kExcUsart2) return "USART2";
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
    case model::kExcSysTick:
      SysTick_Handler();
      break;
    case model::kExcUsart2:
      USART2_IRQHandler();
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

// What the core would take now in thread or handler mode, but for PRIMASK:
// ICSR's VECTPENDING names the best pending exception.
bool wakePending(model::Chip& chip) {
  int e = static_cast<int>((chip.peek(reg::SCB_ICSR) >> 12) & 0x1FF);
  return e != 0 && chip.priorityOf(e) < gActivePriority;
}

// After the clock has moved: time-driven console service, then interrupts.
void afterStep(model::Chip& chip) {
  checkFault(chip);
  service(chip);
  host::dispatchExceptions();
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

void stopRun(int status, const std::string& why) {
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
    {
      Restore active(gActivePriority, chip.priorityOf(e));
      runHandler(e);
    }
    checkFault(chip);
  }
}

}  // namespace host

namespace mmio {

namespace {
// Every access goes to the chip, then the clock's consequences are served.
uint32_t busRead(uint32_t addr, unsigned size) {
  model::Chip& chip = hostChip();
  uint32_t v = chip.read(addr, size);
  afterStep(chip);
  return v;
}

void busWrite(uint32_t addr, uint32_t value, unsigned size) {
  model::Chip& chip = hostChip();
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
    host::stopRun(host::kExitFault, "the firmware sleeps with interrupts enabled (not through hal::sleepUnless)");
  }
  if (wakePending(chip)) return;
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
}

void idlePass() {
  model::Chip& chip = hostChip();
  chip.idle();
  afterStep(chip);
}

void busyWait(uint32_t passes) {
  model::Chip& chip = hostChip();
  chip.advance(uint64_t{passes} * kBusyPassCycles);
  afterStep(chip);
}

void interruptsOff() { gMasked = true; }

void interruptsOn() {
  gMasked = false;
  host::dispatchExceptions();
}

void tcodeStep() {
  model::Chip& chip = hostChip();
  chip.advance(kTCodeStepCycles);
  afterStep(chip);
}

}  // namespace hal
