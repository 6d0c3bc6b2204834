// The inner interpreter: the fetch loop, nesting into user words, user
// references, the traced step, literals and the return from a word.
//
// How the loop runs. executeTCode serves what asks for the loop's attention
// and runs an instruction itself (the careful step) where the tracer or the
// Back-Ctrl line has work before it; else fetchUntilAttention runs one
// instruction after another until one asks for attention. On the chip
// fetchUntilAttention is the assembly of board/chip/fetch_loop.S, which also
// holds the handlers of the ops T-code runs most; the C++ here is its
// reference, which the host builds and which the assembly is held to
// (tests/reference_image.py runs the image built with it beside the real
// one). A handler (C++ or assembly) may assume, and must keep:
// - gfIP is on the instruction's first byte, which lies in the code area
//   before its two ERROR bytes (cfg::kCodeLimit), so that operand bytes and
//   the next byte lie inside too;
// - it leaves gfIP on the instruction's last byte, or on the byte before the
//   instruction that runs next (a jump, a call, a return), through
//   tcode::continueAt where that place may lie outside the code area, on its
//   last byte or at 0, as that asks for attention;
// - it reaches the stacks only through the stack layer of core/stack.hpp and
//   fails only by raise, which asks for attention;
// - whatever it changes that the loop serves between instructions (background
//   control, the tracer, the stepper's settings, NSTP) asks for attention.
// While the assembly runs, gfIP, gfSP, the top cell, gfRP and gfNestLevel live
// in registers; it writes them back to their cells before any C++ function
// runs and whenever it returns here, so that every C++ function, and what the
// user sees (MEM, .S, the tracer, SEE), finds them where they are. The one
// exception: the handlers of the data stack's own ops (below VX_STACK_OPS,
// core/loop_layout.h) find gfSP and the top alone in their cells, as they
// touch nothing else.
#include "compiler/inner.hpp"

#include "board/hal.hpp"
#include "compiler/dictionary.hpp"
#include "compiler/tcode.hpp"
#include "core/config.hpp"
#include "core/format.hpp"
#include "core/kernel_ops.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"
#include "debug/backctrl.hpp"
#include "debug/tracer.hpp"
#include "words/io/io_words.hpp"

namespace {
// A return op while the tracer waits for a word to return: the wait ends at
// the return from the word it was started in, or at the program's end.
void stepOutAtReturn() {
  if (gfRP > returnFloor()) {
    if (gfNestLevel != gfBackNestLevel) return;
    gfBackNestLevel = 0;
  }
  gfBackProcess = back::SINGLE_STEP;
}

// A kernel op on the careful path (the careful step, or the called word's
// first instruction in intoUserCode): through the tracer's displays while
// single-stepping.
void dispatchKernel(uint8_t b) {
  if (gfBackProcess == back::SINGLE_STEP) return execNext();
  if (gfBackProcess == back::STEP_OUT && (b == tc::SEMI || b == tc::RETURN)) stepOutAtReturn();
  runKernelOp(b);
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
  gfRP = returnFloor();
}
}  // namespace

extern "C" VX_REPLACEABLE void runKernelOp(uint32_t op) { gfKernelOps[op](); }

// Not inlined: the link-time optimiser would put the empty reference in the
// place of the chip's call.
extern "C" VX_REPLACEABLE __attribute__((noinline)) void prepareFetchLoop() {}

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
  runKernelOp(tcode::byteAtAddr(gfIP));
  showPostStep();
}

namespace {
// The call of a colon word from the reference at gfIP: the return address
// pushed, gfIP on the word's code at `target`. False, with an error raised,
// when the code address or the return stack refuses.
[[gnu::always_inline]] inline bool nest(uint32_t target) {
  if (tcode::lastOrOutside(target)) {
    if (!tcode::inArea(target)) {
      raise(err::CODE_ACCESS);
      return false;
    }
    needAttention();  // the last byte: the loop goes no further than its instruction
  }
  if (!rpush(gfIP)) return false;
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
    hal::carefulStep();  // the called word's first instruction is dispatched here
    uint8_t b = *codeByteAt(gfIP);
    if (b < cfg::kKernelOps) return dispatchKernel(b);
    if (!checkVarcon(tcode::userIndexOf(b)) || gfErrors) return;
  }
}

// One instruction after another from gfIP on, until one asks for attention;
// gfIP is then on that one's last byte. A call dispatches the called word's
// first instruction at once, as the nesting step does, and so on down a
// chain of calls. It runs with background control off or on (not with the
// tracer's states, which go the careful way); whatever switches it asks for
// attention. Replaced on the chip (see the top).
extern "C" VX_REPLACEABLE void fetchUntilAttention() {
  uint32_t ip = gfIP;
  do {
    for (;;) {
      hal::tcodeStep();
      uint8_t b = *codeByteAt(ip);
      if (b < cfg::kKernelOps) {
        runKernelOp(b);
        break;
      }
      uint32_t k = b & 0x7Fu;
      if (k >= cfg::kUserEntries) {
        if (checkVarcon(tcode::userIndexOf(b))) intoUserCode();
        break;
      }
      const UserHeader& e = gfUserHeader[k];
      if (e.attribute & kind::MASK) {
        push(e.codeAddr);
        break;
      }
      if (!nest(static_cast<uint32_t>(e.codeAddr))) break;
      ip = gfIP;
    }
    ip = gfIP + 1;
    gfIP = ip;
  } while (!attentionAsked());
  gfIP = ip - 1;
}

namespace {
// What the loop does after an instruction that asked for attention: the
// stepper poll, the error test, the program's end or a refusal to go on outside
// the code area, then the step to the next instruction. Every source is read
// again after the word is cleared. False when the run is over.
bool afterAttention() {
  clearAttention();
  stepperPoll();
  if (gfErrors) return false;
  // One test covers both the normal end (gfIP 0) and a next instruction that
  // would lie outside the code area.
  if (tcode::lastOrOutside(gfIP)) {
    if (gfIP == 0)
      programEnded();
    else
      raise(err::CODE_ACCESS);
    return false;
  }
  ++gfIP;
  return true;
}

// While background control is on, an instruction is run with all the loop's
// duties where one of them has work: the Back-Ctrl line before it, the tracer
// around it. True, for the fetch loop, once none has: background control off,
// or on with nothing for the Back-Ctrl line (a byte that comes now asks for
// attention, so the loop stops after its instruction and the next is run here
// again). False when the run is over.
bool stepsInBackground() {
  while (gfBackProcess != back::OFF) {
    if (gfBackProcess == back::ON && backLineIdle()) return true;
    hal::carefulStep();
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
void executeTCode() {
  if (!tcode::inArea(gfIP)) return raise(err::CODE_ACCESS);
  needAttention();  // the first instruction is followed by the stepper poll in any case
  while (stepsInBackground()) {
    fetchUntilAttention();
    if (!afterAttention()) return;
  }
}

VX_REPLACEABLE void op_doLIT8() { push(tcode::operandByte()); }

VX_REPLACEABLE void op_doLIT() {
  const uint8_t* b = tcode::operandBytes(4);
  push(static_cast<int32_t>((static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3]));
}
