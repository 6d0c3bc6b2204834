// The inner interpreter: the fetch loop, nesting into user words, user
// references, the traced step, literals and the return from a word.
#include "board/board.hpp"
#include "board/hal.hpp"
#include "compiler/tcode.hpp"
#include "core/forth.hpp"

namespace {
// A kernel op on the careful path (background control on, or the called
// word's first instruction in intoUserCode): through the tracer's displays
// while single-stepping.
__attribute__((always_inline)) inline void dispatchKernel(uint8_t b) {
  if (gfBackProcess == back::SINGLE_STEP)
    execNext();
  else
    gfKernelOps[b]();
}

// The return stack goes back to its base with the nesting level: a return to
// 0 from inside a word or loop ends the program with cells still on it, which
// the next run's ; would take for its return address.
void programEnded() {
  if (gfBackProcess == back::SINGLE_STEP) sendString(" debug finished ");
  if (gfBackProcess != back::OFF) gfBackProcess = back::ON;
  gfExecUser = 0;
  gfBackNumValid = 0;
  gfNestLevel = 0;
  gfRP = gfReturnFloor;
}
}  // namespace

void stepperPoll() {
  if (gfStepSpeed != 0 && gfUserHeader[cfg::kNstpEntry].codeAddr != 0 && gfSTEPCOUNT == 0) subMOT();
}

// With background control off this only pushes a VARCON's value, as the
// fetch loop does itself; out of line, so that the loop does not pay for the
// tracer's calls here.
__attribute__((noinline)) int checkVarcon(uint32_t k) {
  int call = 1;
  if (k < cfg::kUserEntries && isVarcon(k)) {
    push(gfUserHeader[k].codeAddr);
    call = 0;
  }
  if (gfBackProcess == back::SINGLE_STEP) {
    showPreStep(k + 1);
    if (gfErrors) return 0;  // cancelled at this step: no call either
    showPostStep();
  }
  return call;
}

void execNext() {
  showPreStep(0);
  if (gfErrors) return;
  gfKernelOps[tcode::byteAtAddr(gfIP)]();
  showPostStep();
}

namespace {
// The call of a colon word from the reference at gfIP: the return address
// pushed, gfIP on the word's code at `target`. False, with an error raised,
// when the code address or the return stack refuses.
[[gnu::always_inline]] inline bool nest(uint32_t target) {
  if (tcode::indexOf(target) >= cfg::kCodeSize - 1) {
    if (!tcode::inArea(target)) {
      raise(err::CODE_ACCESS);
      return false;
    }
    needAttention();  // the last byte: the loop goes no further than its instruction
  }
  uint32_t* rp = gfRP;  // rpush, inlined
  if (rp >= gfReturnFloor + (cfg::kReturnCells - 1)) {
    raise(err::STACK);
    return false;
  }
  rp[1] = gfIP;
  gfRP = rp + 1;
  ++gfNestLevel;
  gfIP = target;
  return true;
}
}  // namespace

// Nests into the word referenced at gfIP and dispatches its first instruction.
// A chain of words whose first instruction is again a call is followed in this
// loop, so the C stack does not grow with it.
void intoUserCode() {
  for (;;) {
    uint32_t k = tcode::userIndexOf(*codeByteAt(gfIP));
    if (k >= cfg::kUserEntries) return raise(err::CODE_ACCESS);
    if (!nest(static_cast<uint32_t>(gfUserHeader[k].codeAddr))) return;
    hal::tcodeStep();  // the called word's first instruction is dispatched here
    uint8_t b = *codeByteAt(gfIP);
    if (b < cfg::kKernelOps) return dispatchKernel(b);
    if (!checkVarcon(tcode::userIndexOf(b)) || gfErrors) return;
  }
}

namespace {
// What the loop does after an instruction that asked for attention: the
// stepper poll, the error test, the program's end or a refusal to go on outside
// the code area, then the step to the next instruction. Every source is read
// again after the word is cleared. False when the run is over.
bool afterAttention() {
  gfAttention = 0;
  stepperPoll();
  if (gfErrors) return false;
  // One unsigned test covers both the normal end (gfIP 0) and a next
  // instruction that would lie outside the code area.
  if (tcode::indexOf(gfIP) >= cfg::kCodeSize - 1) {
    if (gfIP == 0)
      programEnded();
    else
      raise(err::CODE_ACCESS);
    return false;
  }
  ++gfIP;
  return true;
}

// While background control is on, every instruction is run with all the
// loop's duties: the Back-Ctrl line before it, the tracer around it. False when
// the run is over.
bool stepsInBackground() {
  while (gfBackProcess != back::OFF) {
    hal::tcodeStep();
    if (!serveBackLine()) return false;
    uint8_t b = *codeByteAt(gfIP);
    if (b >= cfg::kKernelOps) {
      if (checkVarcon(tcode::userIndexOf(b))) intoUserCode();
    } else {
      dispatchKernel(b);
    }
    if (!afterAttention()) return false;
  }
  return true;
}
}  // namespace

// gfIP is inside the code area whenever an instruction is dispatched: the
// sequential step cannot leave it, as the area's last two bytes are never
// written (they stay ERROR, see cfg::kCodeLimit), and whatever puts gfIP
// outside the area, on its last byte or at 0 asks for attention
// (tcode::continueAt), where afterAttention refuses to go on or ends the run.
// Out of line, so that the loop has the registers to itself.
__attribute__((noinline)) VX_FAST
void executeTCode() {
  if (!tcode::inArea(gfIP)) return raise(err::CODE_ACCESS);
  needAttention();  // the first instruction is followed by the stepper poll in any case
  if (!stepsInBackground()) return;
  // The table, kept in a register across the calls (the empty asm hides where
  // it comes from, so it is not loaded anew).
  const KernelHandler* ops = gfKernelOps;
  __asm__("" : "+r"(ops));
  uint32_t ip = gfIP;
  for (;;) {
    // Dispatch, then the step to the next byte; the test comes last so that
    // the loop closes on it. Attention takes the step back before its tests.
    do {
      // An instruction; a call dispatches the called word's first instruction
      // at once, as the nesting step does, and so on down a chain of calls.
      for (;;) {
        hal::tcodeStep();
        uint8_t b = *codeByteAt(ip);
        if (b < cfg::kKernelOps) {
          ops[b]();
          break;
        }
        uint32_t k = b & 0x7Fu;
        if (gfBackProcess != back::OFF || k >= cfg::kUserEntries) {
          if (checkVarcon(tcode::userIndexOf(b))) intoUserCode();
          break;
        }
        const UserHeader& e = gfUserHeader[k];
        if (e.attribute & kind::MASK) {
          inl::push(e.codeAddr);
          break;
        }
        if (!nest(static_cast<uint32_t>(e.codeAddr))) break;
        ip = gfIP;
      }
      ip = gfIP + 1;
      gfIP = ip;
    } while (gfAttention == 0);
    --gfIP;
    if (!afterAttention() || !stepsInBackground()) return;
    ip = gfIP;
  }
}

void op_doLIT8() { inl::push(tcode::operandByte()); }

void op_doLIT() {
  const uint8_t* b = tcode::operandBytes(4);
  inl::push(static_cast<int32_t>((static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3]));
}
