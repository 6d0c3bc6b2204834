#include "sim/emu/machine.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "board/regs.hpp"
#include "sim/emu/thumb_cycles.hpp"
#include "sim/host/host.hpp"
#include "sim/host/startup_parts.hpp"

namespace emu {
namespace {

constexpr uint32_t kSramBase = 0x20000000;
constexpr uint32_t kSramSize = 6 * 1024;
constexpr uint32_t kSramEnd = kSramBase + kSramSize;
constexpr uint32_t kFlashSize = 32 * 1024;
constexpr uint32_t kStoreOffset = kProgramBytes;  // pages 25..31 go through the model
constexpr uint32_t kPeriphBase = 0x40000000;
constexpr uint32_t kPeriphEnd = 0x48002000;  // GPIOA..GPIOF and the reserved slot above
constexpr uint32_t kScsBase = 0xE000E000;
constexpr uint32_t kScsSize = 0x1000;
constexpr uint32_t kRunUntil = 0xFFFFFFFE;

constexpr int kThreadPriority = 256;
constexpr int kNmi = 2;
constexpr int kHardFault = 3;
constexpr int kSvCall = 11;
constexpr int kPendSv = 14;
constexpr int kHardFaultPriority = -1;
constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1;
constexpr uint32_t kExcReturnThread = 0xFFFFFFF9;
constexpr uint32_t kExcReturnThreadPsp = 0xFFFFFFFD;
constexpr uint32_t kFramePad = 1u << 9;  // stacked xPSR: 4 bytes of alignment padding
constexpr uint32_t kThumbBit = 1u << 24;
constexpr uint32_t kControlSpsel = 1u << 1;
// Entry pushes 8 words and fetches the vector; return pops them (Cortex-M0).
constexpr uint64_t kEntryCycles = 16;
constexpr uint64_t kReturnCycles = 16;
// What the transmitter still holds when the run ends goes out, as from the board.
constexpr uint64_t kDrainCycles = 2 * model::kRxByteCycles;
constexpr uint32_t kPaint = 0xC5A5C5A5;
constexpr uint16_t kWfi = 0xBF30;

// unicorn's interrupt numbers (UC_HOOK_INTR).
constexpr uint32_t kIntrUdef = 1;
constexpr uint32_t kIntrSvc = 2;
constexpr uint32_t kIntrUnaligned = 4;
constexpr uint32_t kIntrBkpt = 7;
constexpr uint32_t kIntrExceptionExit = 8;

struct CachedBlock {
  uint32_t size = 0;  // 0: not decoded yet
  thumb::Block block;
  uint32_t marks = 0;        // marked points (elf_image.hpp) inside it
  bool promptMark = false;   // a prompt step's mark inside it
  bool carefulMark = false;  // a careful T-code step's mark inside it
  int countdown = -1;        // the register of a countdown loop (thumb::countdownRegister)
};

struct Active {
  int exception;
  int priority;
};

// --profile: where the cycles go, for the host's cost table. The run is cut
// into intervals at each mark (a T-code step or a prompt step) and where the
// core sleeps; each interval is written as one line
//   KIND OP BACK COMP USERS TOS NOS THIRD TX TAKEN CPU END
// KIND: T (from a T-code step), P (from a prompt step), N (from a wake-up),
// A (from a byte typed ahead, see profileTail), E (from the first byte of an
// error report: sent while gfErrors is set), R (a part of the start-up,
// sim/host/startup_parts.hpp); OP: for R the part, else the op (the first
// T-code byte read after the step, or gfParsed at a prompt step; -1 none);
// BACK: 0 with background control off at its start, else for T 1 where the
// step ran the careful way (hal::carefulStep) and 2 where it ran in the fast
// loop, for the others gfBackProcess; COMP, USERS: gfCompiState and
// gfNextNameCompi at its start; TOS: the first data stack cell read in
// it, NOS and THIRD the two cells below it then (- none; 0 below the stack);
// TX: bytes written to the transmitter; TAKEN: bytes taken from the receive
// ring; CPU: cycles of thread code that the host does not charge otherwise:
// busy-wait passes (alike passes of a loop calling hal::idlePass,
// hal::busyWait, the skipped passes) and handlers are left out; END: what
// ended it (T, P, S a sleep, X the run's end, C a start-up part's cut, E an
// error report). At the end, one line per exception taken: H EXCEPTION COUNT CYCLES (entry, handler
// and return), and the most common length of the MS wait's alike passes
// (hal::waitPass, called in op_MS), those that serve the Back-Ctrl line (a
// running program with background control on) and the others:
// M SERVING CYCLES COUNT (the length of such a pass on the host).
struct Profile {
  std::FILE* out = nullptr;
  uint32_t codeBase = 0, codeEnd = 0, stackBase = 0, stackEnd = 0;
  // Addresses of the firmware's gfBackProcess, gfCompiState,
  // gfNextNameCompi and gfParsed (the op a prompt step names).
  uint32_t backProcess = 0, compiState = 0, users = 0, parsed = 0;
  uint32_t busyBegin = 0, busyEnd = 0;  // hal::busyWait
  uint32_t msBegin = 0, msEnd = 0;      // op_MS
  uint32_t execUser = 0, errors = 0;    // the addresses of gfExecUser and gfErrors
  // The interval being measured.
  char kind = 'R';
  int op = 0;
  uint32_t back = 0, comp = 0, userCount = 0;
  bool tosSeen = false;
  uint32_t tos = 0, nos = 0, third = 0;
  uint32_t tx = 0, taken = 0;
  // The receive ring: where its tail (gUSART_RXTAIL) points, the ring's
  // bounds and where the tail was seen last (at each access to the bus, each
  // busy-wait pass and each interval's end: less than a ring apart).
  uint32_t tail = 0, ringBase = 0, ringSize = 0, tailSeen = 0;
  uint64_t thread = 0, wait = 0;
  // Passes of a loop that calls hal::idlePass: its call site, the thread
  // cycles at the last call, the last pass and whether it was counted.
  uint32_t passSite = 0;
  uint64_t passAt = 0, passLast = UINT64_MAX;
  bool passCounted = false;
  std::map<int, std::pair<uint64_t, uint64_t>> handlers;  // count, cycles
  std::map<uint64_t, uint64_t> msPasses[2];               // serving the Back-Ctrl line: length: count
};

struct State {
  model::Chip* chip = nullptr;
  const FirmwareImage* image = nullptr;
  uc_engine* uc = nullptr;
  uint32_t resetSp = 0;
  uint32_t resetPc = 0;
  uint32_t stackBottom = 0;
  uint32_t defaultHandler = 0;  // the endless loop of unserved vectors; 0 if unknown

  // Clock: cycles of blocks already started but not yet given to the model.
  uint64_t pending = 0;
  uint64_t stopAt = 0;  // next model event or service time
  uint64_t insns = 0;
  uint64_t marks = 0;  // marked points passed, and the clock at the first and the last
  uint64_t firstMarkAt = 0;
  uint64_t lastMarkAt = 0;
  uint32_t lastEnd = 0;
  bool lastCondBranch = false;
  bool lastJumped = false;         // the block before ended by writing PC (or an exception came between)
  bool checkSp = false;            // the block before may have moved SP down
  std::vector<CachedBlock> cache;  // per halfword of the program pages

  // Busy-wait loops: the firmware calls hal::idlePass once per pass. Passes
  // that are alike, with no exception in between, are skipped in whole up to
  // the next event, with the cycles and instructions they would have taken.
  uint32_t idlePass = 0;  // its address; 0: not in the image, or --spin
  uint64_t entries = 0;   // exceptions entered so far
  uint64_t writes = 0;    // writes to peripherals and the store so far
  uint64_t passAt = 0;    // clock, instructions, entries and writes at the last call
  uint64_t passInsns = 0;
  uint64_t passEntries = UINT64_MAX;
  uint64_t passWrites = 0;
  uint64_t passHorizon = 0;  // the next event as it was then
  uint64_t passCycles = 0;   // the last pass: cycles and instructions (0: unknown)
  uint64_t passLength = 0;
  // The machine at the last call: the core registers, then the SRAM but the
  // free part of the stack (below SP, where only exception frames go).
  std::vector<uint8_t> passState, passStateNow;

  // Exceptions.
  bool irqCheck = true;  // something may have made an exception pending
  bool stopRequested = false;
  bool resetRequested = false;  // the chip was reset: the core starts again
  int entry = 0;                // taken from the model, entered once emulation stopped
  std::vector<Active> active;
  int lastTaken = 0;
  uint32_t repeats = 0;
  bool threadRan = false;

  // The runner's side (host.hpp).
  host::StopHook stopHook;
  host::InputWaitHook inputWaitHook;
  host::ServiceHook serviceHook;
  uint64_t serviceAt = UINT64_MAX;
  bool inService = false;
  bool stats = false;
  bool lostInputFails = false;
  bool spin = false;
  Profile profile;
  bool stopping = false;
  uint64_t endCycles = 0;
};
State g;

uint32_t reg(int id) {
  uint32_t v = 0;
  uc_reg_read(g.uc, id, &v);
  return v;
}

void setReg(int id, uint32_t v) { uc_reg_write(g.uc, id, &v); }

uint64_t now() { return g.chip->now() + g.pending; }

uint32_t flashWord(uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, g.chip->flash() + offset, 4);
  return v;
}

uint32_t currentPc() { return reg(UC_ARM_REG_PC); }

[[noreturn]] void fault(const std::string& what) { host::stopRun(host::kExitFault, what); }

[[noreturn]] void faultAt(const std::string& what, uint32_t pc) {
  fault(what + " at PC " + g.image->describe(pc));
}

// Memory accesses know only the start of their translated block.
[[noreturn]] void faultInBlock(const std::string& what, uint32_t pc) {
  fault(what + " in the block at PC " + g.image->describe(pc));
}

void checkChipFault() {
  if (g.chip->fault() != model::Fault::NONE) faultInBlock(g.chip->faultText(), currentPc());
}

void updateStopAt() { g.stopAt = std::min(g.chip->nextEvent(), g.serviceAt); }

// The chip was reset (its watchdog ran out): the emulation stops, and run()
// starts the core again from its reset vector. What is left of the block
// meanwhile reaches no peripheral.
void checkReset() {
  if (!g.chip->takeReset()) return;
  g.resetRequested = true;
  uc_emu_stop(g.uc);
}

// Hands the cycles run so far to the model, which handles the events due.
void syncClock() {
  if (g.pending) {
    uint64_t cycles = g.pending;
    g.pending = 0;
    g.chip->advance(cycles);
  }
  checkReset();
  g.irqCheck = true;
  updateStopAt();
  checkChipFault();
}

void service() {
  if (!g.serviceHook || g.inService || g.chip->now() < g.serviceAt) return;
  g.inService = true;
  g.serviceHook();
  g.inService = false;
  g.irqCheck = true;
  updateStopAt();
}

int activePriority() { return g.active.empty() ? kThreadPriority : g.active.back().priority; }

// Asks the model for the exception the core would take now; PRIMASK holds
// every one of them back (and the question open).
int takePending() {
  if (!g.irqCheck || (reg(UC_ARM_REG_PRIMASK) & 1)) return 0;
  g.irqCheck = false;
  return g.chip->takeException(activePriority());
}

std::string exceptionName(int e) {
  switch (e) {
    case kNmi: return "NMI";
    case kHardFault: return "HardFault";
    case kSvCall: return "SVCall";
    case kPendSv: return "PendSV";
    case model::kExcSysTick: return "SysTick";
    default: return e >= 16 ? "IRQ " + std::to_string(e - 16) : "exception " + std::to_string(e);
  }
}

uint8_t* sramAt(uint32_t addr, uint32_t bytes) {
  if (addr < kSramBase || addr > kSramEnd - bytes) return nullptr;
  return g.chip->sram() + (addr - kSramBase);
}

uint32_t sramWord(uint32_t addr) {
  uint32_t v = 0;
  if (uint8_t* at = sramAt(addr, 4)) std::memcpy(&v, at, 4);
  return v;
}

void profileBoundary(char end, char kind, int op, bool careful = false);

// Bytes taken from the ring since the tail was seen last. A byte typed ahead,
// taken where no wake-up came before it and no program takes it under
// background control, ends its interval as a sleep would and begins one of
// kind A (as vantix charges it).
void profileTail() {
  Profile& p = g.profile;
  if (!p.out || !p.ringSize) return;
  uint32_t at = sramWord(p.tail) - p.ringBase;
  if (at >= p.ringSize) return;  // before the start-up sets the ring up
  uint32_t n = (at + p.ringSize - p.tailSeen) % p.ringSize;
  p.tailSeen = at;
  bool ahead = p.kind == 'P' || p.kind == 'R' || (p.kind == 'T' && p.back != 1);
  if (n && ahead && g.active.empty()) profileBoundary('S', 'A', -1);
  p.taken += n;
}

// Ends the interval being measured (see Profile) with `end`, begins one of `kind`.
void profileBoundary(char end, char kind, int op, bool careful) {
  Profile& p = g.profile;
  if (!p.out) return;
  profileTail();
  char tos[40] = "- - -";
  if (p.tosSeen) std::snprintf(tos, sizeof tos, "%u %u %u", p.tos, p.nos, p.third);
  std::fprintf(p.out, "%c %d %u %u %u %s %u %u %llu %c\n", p.kind, p.op, p.back, p.comp, p.userCount, tos,
               p.tx, p.taken, static_cast<unsigned long long>(p.thread - p.wait), end);
  p.kind = kind;
  p.op = op;
  p.back = sramWord(p.backProcess);
  if (kind == 'T' && p.back) p.back = careful ? 1 : 2;
  p.comp = sramWord(p.compiState);
  p.userCount = sramWord(p.users);
  p.tosSeen = false;
  p.tx = p.taken = 0;
  p.thread = p.wait = 0;
  p.passSite = 0;
}

// An access of the thread that ends a part of the start-up.
void profileStartupCut(uint32_t addr, bool write) {
  Profile& p = g.profile;
  if (!p.out || p.kind != 'R' || !g.active.empty()) return;
  if (startup::endsPart(static_cast<uint32_t>(p.op), addr, write)) profileBoundary('C', 'R', p.op + 1);
}

void profileHandler(int e, uint64_t cycles, bool entered) {
  auto& h = g.profile.handlers[e];
  if (entered) ++h.first;
  h.second += cycles;
}

// A call of hal::idlePass from `site`: the pass since the last call from
// there is a busy-wait pass when it is as long as the pass before it.
void profileIdlePass(uint32_t site) {
  Profile& p = g.profile;
  if (site == p.passSite) {
    uint64_t pass = p.thread - p.passAt;
    if (pass == p.passLast) {
      p.wait += p.passCounted ? pass : 2 * pass;
      p.passCounted = true;
      if (site >= p.msBegin && site < p.msEnd)
        ++p.msPasses[sramWord(p.backProcess) && sramWord(p.execUser)][pass];
    } else {
      p.passCounted = false;
    }
    p.passLast = pass;
  } else {
    p.passSite = site;
    p.passLast = UINT64_MAX;
    p.passCounted = false;
  }
  p.passAt = p.thread;
}

void onProfileRead(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void*) {
  Profile& p = g.profile;
  if (!g.active.empty()) return;
  auto addr = static_cast<uint32_t>(address);
  if (addr >= p.codeBase && addr < p.codeEnd) {
    if (p.kind == 'T' && p.op < 0) p.op = g.chip->sram()[addr - kSramBase];
  } else if (!p.tosSeen && size == 4 && addr >= p.stackBase && addr < p.stackEnd) {
    p.tos = sramWord(addr);
    p.nos = addr >= p.stackBase + 4 ? sramWord(addr - 4) : 0;
    p.third = addr >= p.stackBase + 8 ? sramWord(addr - 8) : 0;
    p.tosSeen = true;
  }
}

[[noreturn]] void stackFault(uint32_t sp, uint32_t pc) {
  faultAt("stack overflow: SP " + hex32(sp) + " is below the stack region " + hex32(g.stackBottom) + ".." +
              hex32(g.resetSp - 1),
          pc);
}

// Exception entry as the Cortex-M0 does it: the 8-word frame on the main
// stack (8-byte aligned), EXC_RETURN in LR, IPSR, then the vector.
void enterException(int e) {
  if (e == g.lastTaken && !g.threadRan) {
    if (++g.repeats >= host::kStormLimit) {
      std::string text =
          "interrupt storm: " + exceptionName(e) + " taken " + std::to_string(g.repeats) + " times in a row";
      g.chip->reportFault(model::Fault::IRQ_STORM, text);
      faultAt(text, currentPc());
    }
  } else {
    g.repeats = 1;
  }
  g.lastTaken = e;
  g.threadRan = false;

  uint32_t pc = currentPc();
  uint32_t vector = flashWord(4u * static_cast<uint32_t>(e));
  if (g.defaultHandler && (vector & ~1u) == g.defaultHandler) {
    faultAt(exceptionName(e) + " taken, but the firmware has no handler for it (default handler)", pc);
  }
  if (!(vector & 1u)) faultAt(exceptionName(e) + " vector " + hex32(vector) + " is not a Thumb address", pc);
  if (reg(UC_ARM_REG_CONTROL) & kControlSpsel) faultAt("the process stack (PSP) is not emulated", pc);

  uint32_t sp = reg(UC_ARM_REG_SP);
  uint32_t frame = (sp - 32) & ~7u;
  uint8_t* at = sramAt(frame, 32);
  if (frame < g.stackBottom || !at) stackFault(frame, pc);
  uint32_t xpsr = reg(UC_ARM_REG_XPSR) | ((sp & 4) ? kFramePad : 0);
  const uint32_t words[8] = {reg(UC_ARM_REG_R0),
                             reg(UC_ARM_REG_R1),
                             reg(UC_ARM_REG_R2),
                             reg(UC_ARM_REG_R3),
                             reg(UC_ARM_REG_R12),
                             reg(UC_ARM_REG_LR),
                             pc,
                             xpsr};
  std::memcpy(at, words, sizeof words);

  bool fromHandler = !g.active.empty();
  setReg(UC_ARM_REG_SP, frame);
  setReg(UC_ARM_REG_LR, fromHandler ? kExcReturnHandler : kExcReturnThread);
  setReg(UC_ARM_REG_IPSR, static_cast<uint32_t>(e));
  // Rewriting the flags refreshes unicorn's handler-mode state, so that a
  // branch to EXC_RETURN becomes an exception return.
  setReg(UC_ARM_REG_APSR_NZCV, reg(UC_ARM_REG_APSR_NZCV));
  setReg(UC_ARM_REG_PC, vector);

  int priority = e == kHardFault ? kHardFaultPriority : g.chip->priorityOf(e);
  g.active.push_back({e, priority});
  ++g.entries;
  g.pending += kEntryCycles;
  if (g.profile.out) profileHandler(e, kEntryCycles, true);
  g.lastCondBranch = false;
  g.lastJumped = true;  // the handler's first fetch
}

// Exception return (a branch to EXC_RETURN in handler mode): pop the frame,
// then tail-chain whatever is pending at the lower priority.
void returnFromException(uint32_t excReturn) {
  if (g.active.empty()) faultAt("exception return " + hex32(excReturn) + " in thread mode", excReturn);
  bool toHandler = g.active.size() > 1;
  uint32_t expected = toHandler ? kExcReturnHandler : kExcReturnThread;
  if (excReturn != expected) {
    faultAt("exception return with " + hex32(excReturn) + " where the core holds " + hex32(expected) +
                (excReturn == kExcReturnThreadPsp ? " (process stack)" : ""),
            excReturn);
  }
  uint32_t sp = reg(UC_ARM_REG_SP);
  uint8_t* at = sramAt(sp, 32);
  if (!at) faultAt("exception return with SP " + hex32(sp) + " outside SRAM", excReturn);
  uint32_t w[8];
  std::memcpy(w, at, sizeof w);
  if (!(w[7] & kThumbBit)) faultAt("exception return to ARM state (stacked xPSR " + hex32(w[7]) + ")", w[6]);
  if (g.profile.out) profileHandler(g.active.back().exception, kReturnCycles, false);
  g.active.pop_back();
  setReg(UC_ARM_REG_R0, w[0]);
  setReg(UC_ARM_REG_R1, w[1]);
  setReg(UC_ARM_REG_R2, w[2]);
  setReg(UC_ARM_REG_R3, w[3]);
  setReg(UC_ARM_REG_R12, w[4]);
  setReg(UC_ARM_REG_LR, w[5]);
  setReg(UC_ARM_REG_SP, sp + 32 + ((w[7] & kFramePad) ? 4 : 0));
  setReg(UC_ARM_REG_XPSR, w[7] & ~kFramePad);
  setReg(UC_ARM_REG_APSR_NZCV, reg(UC_ARM_REG_APSR_NZCV));
  setReg(UC_ARM_REG_PC, w[6] | 1u);
  g.pending += kReturnCycles;
  g.lastCondBranch = false;
  g.lastJumped = true;  // the fetch at the return address
  g.irqCheck = true;
  if (int e = takePending()) enterException(e);
}

const CachedBlock& decodeAt(uint32_t addr, uint32_t size) {
  static CachedBlock scratch;
  uint32_t offset = addr - kFlashBase;
  if (addr < kFlashSize) offset = addr;  // the boot alias at 0
  const uint8_t* code = nullptr;
  CachedBlock* slot = &scratch;
  slot->marks = 0;
  slot->promptMark = false;
  slot->carefulMark = false;
  if (offset < kProgramBytes && size <= kProgramBytes - offset) {
    slot = &g.cache[offset / 2];
    if (slot->size == size) return *slot;
    code = g.chip->flash() + offset;
    const std::vector<uint32_t>& marks = g.image->marks();
    auto first = std::lower_bound(marks.begin(), marks.end(), kFlashBase + offset);
    auto last = std::lower_bound(first, marks.end(), kFlashBase + offset + size);
    slot->marks = static_cast<uint32_t>(last - first);
    const std::vector<uint32_t>& prompt = g.image->promptMarks();
    auto at = std::lower_bound(prompt.begin(), prompt.end(), kFlashBase + offset);
    slot->promptMark = at != prompt.end() && *at < kFlashBase + offset + size;
    const std::vector<uint32_t>& careful = g.image->carefulMarks();
    auto c = std::lower_bound(careful.begin(), careful.end(), kFlashBase + offset);
    slot->carefulMark = c != careful.end() && *c < kFlashBase + offset + size;
  } else if (uint8_t* ram = sramAt(addr, size)) {
    code = ram;  // code in RAM may change: decoded every time
  } else {
    faultAt("execution outside flash and SRAM", addr);
  }
  std::vector<uint16_t> halves(size / 2);
  std::memcpy(halves.data(), code, halves.size() * 2);
  slot->size = size;
  slot->block = thumb::decodeBlock(halves.data(), size);
  slot->countdown = thumb::countdownRegister(halves.data(), size);
  return *slot;
}

bool inProgramFlash(uint32_t addr) { return addr < kProgramBytes || addr - kFlashBase < kProgramBytes; }

// Cycles of code run at `addr` (0 for cycles that are not a block's) go on the
// clock and, under --profile, to the thread or the handler that ran them.
void chargeCycles(uint64_t cycles, uint32_t addr) {
  if (g.profile.out) {
    Profile& p = g.profile;
    if (!g.active.empty()) {
      profileHandler(g.active.back().exception, cycles, false);
    } else {
      p.thread += cycles;
      if (addr >= p.busyBegin && addr < p.busyEnd) p.wait += cycles;
    }
  }
  g.pending += cycles;
}

// The machine as a pass of a busy-wait loop leaves it for the next one: the
// registers R0..R12, SP and LR, and the SRAM but the stack below SP.
void capturePassState(std::vector<uint8_t>& out) {
  static const int kRegs[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,
                              UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
                              UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
  constexpr size_t kRegBytes = sizeof kRegs / sizeof kRegs[0] * 4;
  out.resize(kRegBytes + kSramSize);
  for (size_t i = 0; i < sizeof kRegs / sizeof kRegs[0]; ++i) {
    uint32_t v = reg(kRegs[i]);
    std::memcpy(out.data() + 4 * i, &v, 4);
  }
  uint32_t sp = reg(UC_ARM_REG_SP);
  uint32_t freeBegin = std::clamp(g.stackBottom, kSramBase, kSramEnd) - kSramBase;
  uint32_t freeEnd = std::clamp(std::max(sp, g.stackBottom), kSramBase, kSramEnd) - kSramBase;
  uint8_t* ram = out.data() + kRegBytes;
  std::memcpy(ram, g.chip->sram(), kSramSize);
  std::memset(ram + freeBegin, 0, freeEnd - freeBegin);
}

// A call of hal::idlePass in thread mode. A pass that left the machine as it
// found it (registers and RAM, see capturePassState), with no exception taken,
// no write to a peripheral and no event met (the next one is still the same),
// and as long as the pass before it, is what every pass does until that event:
// skip the whole passes that end before it, so that the loop lands where the
// spinning would have met it. A pass that changes anything (takes a byte from
// the receive ring, sends a due notice, serves what a tick changed) is run.
void onIdlePass() {
  uint64_t t = now();
  capturePassState(g.passStateNow);
  if (g.passEntries == g.entries && g.passWrites == g.writes && g.passHorizon == g.stopAt &&
      g.active.empty() && g.passStateNow == g.passState) {
    uint64_t cycles = t - g.passAt;
    uint64_t insns = g.insns - g.passInsns;
    // With nothing scheduled the loop would spin for ever: no skip then.
    if (cycles != 0 && cycles == g.passCycles && insns == g.passLength && g.stopAt > t &&
        g.stopAt != UINT64_MAX) {
      uint64_t skip = (g.stopAt - t - 1) / cycles;
      g.pending += skip * cycles;
      g.insns += skip * insns;
      t += skip * cycles;
    }
    g.passCycles = cycles;
    g.passLength = insns;
  } else {
    g.passCycles = 0;
  }
  g.passState.swap(g.passStateNow);
  g.passAt = t;
  g.passInsns = g.insns;
  g.passEntries = g.entries;
  g.passWrites = g.writes;
  g.passHorizon = g.stopAt;
}

// A countdown loop (hal::busyWait: XNOP, the SPI clock, the ADC's pauses)
// entered with `first` cycles for this pass: the passes after it that would
// begin before the next event are run here, in one step, as the idle passes
// are skipped: the counter goes down by as many, and their cycles and
// instructions are charged. The pass that meets the event, and the last one,
// which falls through, run as they are. Returns the cycles of the passes run.
uint64_t skipCountdown(const CachedBlock& loop, uint32_t addr, uint64_t first) {
  const int kRegs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                       UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7};
  int id = kRegs[loop.countdown];
  uint32_t count = reg(id);
  uint64_t left = count == 0 ? (1ull << 32) - 1 : count - 1u;  // passes after this one
  // Each of them comes back by the taken branch to a fetch anew.
  uint64_t pass = loop.block.cycles + thumb::kTakenExtra + (inProgramFlash(addr) ? thumb::kFlashWait : 0);
  uint64_t start = now() + first;  // where the next pass begins
  if (g.stopAt != UINT64_MAX) {
    if (start >= g.stopAt) return 0;
    left = std::min(left, (g.stopAt - start - 1) / pass + 1);
  }
  if (left == 0) return 0;
  setReg(id, count - static_cast<uint32_t>(left));
  g.insns += left * loop.block.insns;
  return left * pass;
}

// Runs before each translated block: first what is due at its start (model
// events, the console's service, an exception to take), then its cost.
void onBlock(uc_engine* uc, uint64_t address, uint32_t size, void*) {
  if (g.stopRequested || g.resetRequested) return;  // it runs (and comes here again) after the restart
  auto addr = static_cast<uint32_t>(address);
  if (g.checkSp) {
    g.checkSp = false;
    uint32_t sp = reg(UC_ARM_REG_SP);
    if (sp < g.stackBottom) stackFault(sp, addr);
  }
  if (now() >= g.stopAt) syncClock();
  if (g.resetRequested) return;
  service();
  if (int e = takePending()) {
    g.entry = e;
    g.stopRequested = true;
    uc_emu_stop(uc);
    return;
  }

  if (g.active.empty()) g.threadRan = true;
  if (addr == g.idlePass) {
    profileTail();
    if (g.profile.out && g.active.empty()) profileIdlePass(reg(UC_ARM_REG_LR));
    onIdlePass();
  }
  const CachedBlock& cached = decodeAt(addr, size);
  const thumb::Block& b = cached.block;
  if (cached.marks) {
    if (g.marks == 0) g.firstMarkAt = now();
    g.marks += cached.marks;
    g.lastMarkAt = now();
    profileBoundary('T', 'T', -1, cached.carefulMark);
  }
  if (cached.promptMark && g.profile.out) {
    profileBoundary('P', 'P', static_cast<int>(sramWord(g.profile.parsed)));
  }
  uint64_t cycles = b.cycles;
  bool sequential = addr == g.lastEnd && !g.lastJumped;
  if (g.lastCondBranch && addr != g.lastEnd) cycles += thumb::kTakenExtra;
  if (!sequential && inProgramFlash(addr)) cycles += thumb::kFlashWait;
  g.lastCondBranch = b.endsInCondBranch;
  g.lastJumped = b.endsInJump;
  g.lastEnd = addr + size;
  g.checkSp = b.lowersSp;
  g.insns += b.insns;
  if (cached.countdown >= 0 && !g.spin) cycles += skipCountdown(cached, addr, cycles);
  chargeCycles(cycles, addr);
}

// A data read from the program pages (a literal pool, a table kept in flash):
// the flash wait state (thumb::kFlashWait). The store pages are read through
// the model, which charges it there.
void onFlashRead(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void*) {
  chargeCycles(thumb::kFlashWait, 0);
}

std::string accessText(bool write, int size, uint64_t addr) {
  return std::string(write ? "write" : "read") + " of " + std::to_string(size * 8) + " bits at " +
         hex32(static_cast<uint32_t>(addr));
}

// Peripherals, the system control space and the store pages: the model's bus.
uint64_t busRead(uint32_t addr, unsigned size) {
  if (g.resetRequested) return 0;
  syncClock();
  if (g.resetRequested) return 0;
  profileTail();
  profileStartupCut(addr, false);
  if (g.profile.out && addr == reg::USART2_ISR && g.active.empty() && g.profile.kind != 'E' &&
      sramWord(g.profile.errors))
    profileBoundary('E', 'E', -1);  // an error report begins: its first byte waits for room
  uint32_t v = g.chip->read(addr, size);
  updateStopAt();
  checkChipFault();
  return v;
}

void busWrite(uint32_t addr, uint64_t value, unsigned size) {
  if (g.resetRequested) return;
  syncClock();
  if (g.resetRequested) return;
  profileTail();
  ++g.writes;
  profileStartupCut(addr, true);
  if (g.profile.out && addr == reg::USART2_TDR && g.active.empty()) ++g.profile.tx;
  g.chip->write(addr, static_cast<uint32_t>(value), size);
  checkReset();  // a reload outside the watchdog's window
  updateStopAt();
  checkChipFault();
}

uint64_t periphRead(uc_engine*, uint64_t offset, unsigned size, void*) {
  return busRead(kPeriphBase + static_cast<uint32_t>(offset), size);
}
void periphWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void*) {
  busWrite(kPeriphBase + static_cast<uint32_t>(offset), value, size);
}
uint64_t scsRead(uc_engine*, uint64_t offset, unsigned size, void*) {
  return busRead(kScsBase + static_cast<uint32_t>(offset), size);
}
void scsWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void*) {
  busWrite(kScsBase + static_cast<uint32_t>(offset), value, size);
}
// The store pages and their boot alias both reach 0x08006400.. of the model.
uint64_t storeRead(uc_engine*, uint64_t offset, unsigned size, void*) {
  return busRead(kFlashBase + kStoreOffset + static_cast<uint32_t>(offset), size);
}
void storeWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void*) {
  busWrite(kFlashBase + kStoreOffset + static_cast<uint32_t>(offset), value, size);
}

// Unmapped addresses and writes to the program pages: the chip would fault.
bool onInvalid(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void*) {
  if (g.resetRequested) return false;  // what is left of the block after a reset: it stops here
  auto addr = static_cast<uint32_t>(address);
  uint32_t pc = currentPc();
  switch (type) {
    case UC_MEM_WRITE_PROT:
      // The program pages are mapped read-only; the model tells what the
      // write would have been (a refused program or erase, or a plain store).
      syncClock();
      g.chip->write(addr < kFlashSize ? kFlashBase + addr : addr, static_cast<uint32_t>(value),
                    static_cast<unsigned>(size));
      checkChipFault();
      faultInBlock("HardFault: " + accessText(true, size, addr) + " in the program pages of the flash", pc);
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT: faultAt("HardFault: instruction fetch from " + hex32(addr), pc);
    default:
      faultInBlock("HardFault: " + accessText(type == UC_MEM_WRITE_UNMAPPED, size, addr) +
                       " (no memory or peripheral there)",
                   pc);
  }
}

void onInterrupt(uc_engine*, uint32_t intno, void*) {
  if (g.resetRequested) return;  // after a reset: the core starts again (run())
  uint32_t pc = currentPc();
  switch (intno) {
    case kIntrExceptionExit: returnFromException(pc | 1u); return;
    case kIntrBkpt:
      // Without a debugger a breakpoint is a HardFault, which the firmware's
      // handler steps over.
      enterException(kHardFault);
      return;
    case kIntrUnaligned: faultAt("HardFault: unaligned access", pc);
    case kIntrUdef: faultAt("HardFault: undefined instruction", pc);
    case kIntrSvc: faultAt("SVC, which the firmware does not serve", pc);
    default: faultAt("HardFault: CPU exception " + std::to_string(intno), pc);
  }
}

// An exception pending that the core would take now but for PRIMASK.
bool wakePending() { return g.chip->pendingException(activePriority()) != 0; }

// WFI as the Cortex-M0 has it: no sleep at all while an exception is pending
// (one may have become pending in the very block that ends in WFI), and the
// sleep ends when one becomes pending, masked by PRIMASK or not. The firmware
// sleeps only where it waits for console input with an empty receive ring, so
// this is where a batch run can end.
void sleepInWfi() {
  syncClock();
  if (!wakePending()) profileBoundary('S', 'N', -1);
  while (!wakePending() && !g.resetRequested) {
    g.chip->inputWait();
    checkChipFault();
    if (g.inputWaitHook) {
      if (!g.inputWaitHook()) host::stopRun(host::kExitDone, "");
    } else {
      std::fflush(stdout);
      if (g.chip->inputExhausted()) host::stopRun(host::kExitDone, "");
      g.chip->idle();
    }
    checkReset();
    checkChipFault();
    updateStopAt();
    service();
  }
  g.irqCheck = true;
  updateStopAt();
}

uint32_t stackHighWater() {
  const uint8_t* base = g.chip->sram();
  for (uint32_t a = g.stackBottom; a < g.resetSp; a += 4) {
    uint32_t w;
    std::memcpy(&w, base + (a - kSramBase), 4);
    if (w != kPaint) return g.resetSp - a;
  }
  return 0;
}

// The firmware's count of the bytes its receive ring dropped.
uint32_t ringDropped() {
  uint32_t at = 0;
  return g.image->symbol("gRxDropped", &at) ? sramWord(at) : 0;
}

void printStats() {
  uint64_t cycles = g.endCycles;
  uint32_t dropped = ringDropped();
  // Marks: how many were passed, and the cycles from the first to the last.
  std::fprintf(stderr,
               "vantix-emu: %llu instructions, %llu cycles (%.3f s at 48 MHz), %llu marks in %llu "
               "cycles, C stack %u of %u bytes used, %u bytes dropped by the receive ring\n",
               static_cast<unsigned long long>(g.insns), static_cast<unsigned long long>(cycles),
               static_cast<double>(cycles) / static_cast<double>(model::kCoreHz),
               static_cast<unsigned long long>(g.marks),
               static_cast<unsigned long long>(g.lastMarkAt - g.firstMarkAt), stackHighWater(),
               g.resetSp - g.stackBottom, dropped);
}

bool check(uc_err err, const char* what, std::string* error) {
  if (err == UC_ERR_OK) return true;
  *error = std::string("unicorn: ") + what + ": " + uc_strerror(err);
  return false;
}

bool prepareProfile(std::string* error) {
  Profile& p = g.profile;
  const FirmwareImage& image = *g.image;
  uint32_t code = 0, stack = 0;
  for (const auto& [name, at] : {std::pair<const char*, uint32_t*>{"gfTCode", &code},
                                 {"gfDataStack", &stack},
                                 {"gfBackProcess", &p.backProcess},
                                 {"gfCompiState", &p.compiState},
                                 {"gfNextNameCompi", &p.users},
                                 {"gfParsed", &p.parsed},
                                 {"gfExecUser", &p.execUser},
                                 {"gfErrors", &p.errors},
                                 {"gUSART_RXTAIL", &p.tail},
                                 {"gUSART_RXBUF", &p.ringBase}}) {
    if (!image.symbol(name, at)) {
      *error = std::string("--profile: the image has no symbol ") + name;
      return false;
    }
  }
  p.ringSize = image.symbolSize("gUSART_RXBUF");
  p.codeBase = code;
  p.codeEnd = code + image.symbolSize("gfTCode");
  p.stackBase = stack;
  p.stackEnd = stack + image.symbolSize("gfDataStack");
  uint32_t size = 0;
  if (image.functionStarting("_ZN3hal8busyWait", &p.busyBegin, &size)) p.busyEnd = p.busyBegin + size;
  if (image.functionStarting("_Z5op_MSv", &p.msBegin, &size)) p.msEnd = p.msBegin + size;
  uc_hook hook;
  bool ok = check(uc_hook_add(g.uc, &hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(onProfileRead), nullptr,
                              p.codeBase, p.codeEnd - 1),
                  "profile hook", error) &&
            check(uc_hook_add(g.uc, &hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(onProfileRead), nullptr,
                              p.stackBase, p.stackEnd - 1),
                  "profile hook", error);
  return ok;
}

void finishProfile() {
  Profile& p = g.profile;
  if (!p.out) return;
  profileBoundary('X', 'N', -1);
  for (const auto& [e, h] : p.handlers) {
    std::fprintf(p.out, "H %d %llu %llu\n", e, static_cast<unsigned long long>(h.first),
                 static_cast<unsigned long long>(h.second));
  }
  for (int serving = 0; serving < 2; ++serving) {
    const auto& passes = p.msPasses[serving];
    auto most = std::max_element(passes.begin(), passes.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most == passes.end()) continue;
    std::fprintf(p.out, "M %d %llu %llu\n", serving, static_cast<unsigned long long>(most->first),
                 static_cast<unsigned long long>(most->second));
  }
  std::fclose(p.out);
  p.out = nullptr;
}

// The core as a reset leaves it: thread mode on the main stack from the
// vector table, interrupts unmasked, no exception active; the idle-pass skip
// starts afresh.
void resetCore() {
  g.resetRequested = false;
  g.active.clear();
  g.entry = 0;
  setReg(UC_ARM_REG_PRIMASK, 0);
  setReg(UC_ARM_REG_CONTROL, 0);
  setReg(UC_ARM_REG_XPSR, kThumbBit);
  setReg(UC_ARM_REG_APSR_NZCV, reg(UC_ARM_REG_APSR_NZCV));  // back to thread mode (see enterException)
  setReg(UC_ARM_REG_SP, g.resetSp);
  setReg(UC_ARM_REG_LR, 0xFFFFFFFF);
  g.pending = 0;
  g.irqCheck = true;
  g.lastCondBranch = false;
  g.lastJumped = true;  // the fetch at the reset vector
  g.checkSp = false;
  g.lastTaken = 0;
  g.repeats = 0;
  g.passEntries = UINT64_MAX;
  g.passCycles = 0;
  profileBoundary('X', 'R', 0);
  updateStopAt();
}

}  // namespace

bool setProfile(const std::string& path, std::string* error) {
  g.profile.out = std::fopen(path.c_str(), "w");
  if (!g.profile.out) *error = "--profile: cannot write " + path;
  return g.profile.out != nullptr;
}

bool prepare(model::Chip& chip, const FirmwareImage& image, std::string* error) {
  g.chip = &chip;
  g.image = &image;
  if (image.program().size() > kProgramBytes) {
    *error = "the image is larger than the program pages";
    return false;
  }
  chip.loadProgram(image.program().data(), image.program().size());
  g.resetSp = flashWord(0);
  g.resetPc = flashWord(4);
  if (!image.symbol("__stack_bottom", &g.stackBottom)) {
    *error = "the image has no __stack_bottom symbol (the bottom of the main stack)";
    return false;
  }
  if (g.resetSp < g.stackBottom || g.resetSp > kSramEnd || g.stackBottom < kSramBase) {
    *error = "the stack region " + hex32(g.stackBottom) + ".." + hex32(g.resetSp) + " is not in SRAM";
    return false;
  }
  uint32_t handler = 0;
  if (image.symbol("Default_Handler", &handler)) g.defaultHandler = handler & ~1u;
  uint32_t idle = 0;
  if (!g.spin && image.symbol("_ZN3hal8idlePassEv", &idle)) g.idlePass = idle & ~1u;
  g.cache.assign(kProgramBytes / 2, CachedBlock{});

  uc_engine* uc = nullptr;
  uc_hook hook;
  if (!check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "open", error)) return false;
  g.uc = uc;
  uint8_t* flash = chip.flash();
  bool ok =
      check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0), "Cortex-M0 model", error) &&
      check(uc_mem_map_ptr(uc, kFlashBase, kProgramBytes, UC_PROT_READ | UC_PROT_EXEC, flash), "map flash",
            error) &&
      check(uc_mem_map_ptr(uc, 0, kProgramBytes, UC_PROT_READ | UC_PROT_EXEC, flash), "map the boot alias",
            error) &&
      check(uc_mmio_map(uc, kFlashBase + kStoreOffset, kFlashSize - kStoreOffset, storeRead, nullptr,
                        storeWrite, nullptr),
            "map the store pages", error) &&
      check(uc_mmio_map(uc, kStoreOffset, kFlashSize - kStoreOffset, storeRead, nullptr, storeWrite, nullptr),
            "map the store pages' alias", error) &&
      check(uc_mem_map_ptr(uc, kSramBase, kSramSize, UC_PROT_ALL, chip.sram()), "map SRAM", error) &&
      check(uc_mmio_map(uc, kPeriphBase, kPeriphEnd - kPeriphBase, periphRead, nullptr, periphWrite, nullptr),
            "map the peripherals", error) &&
      check(uc_mmio_map(uc, kScsBase, kScsSize, scsRead, nullptr, scsWrite, nullptr),
            "map the system control space", error) &&
      check(uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(onBlock), nullptr, 1, 0),
            "block hook", error) &&
      check(uc_hook_add(uc, &hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(onFlashRead), nullptr,
                        kFlashBase, kFlashBase + kProgramBytes - 1),
            "flash read hook", error) &&
      check(uc_hook_add(uc, &hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(onFlashRead), nullptr, 0,
                        kProgramBytes - 1),
            "flash read hook", error) &&
      check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(onInterrupt), nullptr, 1, 0),
            "interrupt hook", error) &&
      check(uc_hook_add(uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(onInvalid), nullptr, 1, 0),
            "memory fault hook", error);
  if (!ok) return false;
  if (g.profile.out && !prepareProfile(error)) return false;

  // The stack region is painted so that --stats can tell how deep it went.
  for (uint32_t a = g.stackBottom; a + 4 <= g.resetSp; a += 4) {
    std::memcpy(chip.sram() + (a - kSramBase), &kPaint, 4);
  }
  setReg(UC_ARM_REG_SP, g.resetSp);
  updateStopAt();
  return true;
}

void setStatsAtExit(bool on) { g.stats = on; }
void setSpin(bool on) { g.spin = on; }

void run() {
  uint32_t pc = g.resetPc;
  for (;;) {
    if (g.resetRequested) {
      resetCore();
      pc = g.resetPc;
    }
    g.stopRequested = false;
    uc_err err = uc_emu_start(g.uc, pc | 1u, kRunUntil, 0, 0);
    pc = currentPc();
    if (g.resetRequested) continue;
    if (err == UC_ERR_FETCH_UNMAPPED && pc >= 0xFFFFFFF0u) {
      // A branch to EXC_RETURN that unicorn did not see as one.
      returnFromException(pc | 1u);
      pc = currentPc();
      continue;
    }
    if (err != UC_ERR_OK) {
      if (err == UC_ERR_INSN_INVALID) faultAt("HardFault: undefined instruction (or one ARMv6-M lacks)", pc);
      checkChipFault();
      faultInBlock(std::string("HardFault: ") + uc_strerror(err), pc);
    }
    if (g.stopRequested) {
      enterException(g.entry);
      pc = currentPc();
      continue;
    }
    uint16_t before = 0;
    uint32_t offset = (pc >= kFlashBase ? pc - kFlashBase : pc) - 2;
    if (offset + 2 <= kProgramBytes) std::memcpy(&before, g.chip->flash() + offset, 2);
    if (before != kWfi) faultAt("the emulation stopped unexpectedly", pc);
    sleepInWfi();
  }
}

}  // namespace emu

model::Chip& hostChip() {
  static model::Chip* chip = new model::Chip();
  return *chip;
}

namespace host {

void setStopHook(StopHook hook) { emu::g.stopHook = std::move(hook); }
void setExitOnStop(bool) {}
void setLostInputFails(bool on) { emu::g.lostInputFails = on; }
void setInputWaitHook(InputWaitHook hook) { emu::g.inputWaitHook = std::move(hook); }
void setServiceHook(ServiceHook hook) { emu::g.serviceHook = std::move(hook); }
void setServiceAt(uint64_t cycle) {
  emu::g.serviceAt = cycle;
  if (emu::g.chip) emu::updateStopAt();
}

void stopRun(int status, const std::string& why) {
  using emu::g;
  if (g.stopping) std::_Exit(status);  // a fault while the run was ending
  g.stopping = true;
  if (g.chip) {
    g.endCycles = emu::now();
    g.chip->advance(g.pending + emu::kDrainCycles);
    g.pending = 0;
  }
  if (g.stopHook) g.stopHook(status, why);
  std::fflush(stdout);
  if (!why.empty()) std::fprintf(stderr, "vantix-emu: %s\n", why.c_str());
  if (g.chip && g.image)
    status =
        host::reportLostInput("vantix-emu", status, g.lostInputFails, emu::ringDropped(), g.chip->overruns());
  if (g.stats && g.chip) emu::printStats();
  emu::finishProfile();
  std::exit(status);
}

}  // namespace host
