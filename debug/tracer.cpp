// Single-step tracer: ST and RUN, and the lines shown around each traced
// instruction with the wait for the user's key between them. Instructions are
// decoded and their parts printed as SEE does it.
#include "debug/tracer.hpp"

#include "board/hal.hpp"
#include "board/serial.hpp"
#include "compiler/tcode.hpp"
#include "core/console.hpp"
#include "core/format.hpp"
#include "core/kernel_ops.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"
#include "debug/backctrl.hpp"
#include "debug/listings.hpp"

// A running program switches on what the fetch loop serves between instructions.
void op_STEP() {
  gfBackProcess = back::SINGLE_STEP;
  needAttention();
}
void op_RUN() {
  gfBackProcess = back::ON;
  needAttention();
}

namespace {
bool showsTarget(uint8_t c) { return c == tc::CONTI || c == tc::BREAK; }

// What follows the op's name: literal, VARCON or the target of a branch that
// will jump; " <-" for the return.
void sendAnnotation(uint8_t c) {
  if (c == tc::SEMI) return sendString(" <-");
  tcode::Instr in;
  if (!tcode::decode(tcode::indexOf(gfIP), in)) return;
  if (in.operand == Operand::BRANCH && !tcode::branchJumps(c)) return;
  sendOperand(in, "IP->");
}

// The wait for a step key; false when the user cancelled with ESC. A Back-Ctrl
// line typed meanwhile is evaluated; when it ends single-stepping (RUN,
// NOBACK) the wait ends too.
bool waitForStepKey() {
  while (gfBackProcess == back::SINGLE_STEP) {
    switch (subQuery()) {
      case LineEvent::TAB: return true;
      case LineEvent::CTRL_R:
        if (gfNestLevel != 0) {
          gfBackNestLevel = gfNestLevel;
          gfBackProcess = back::STEP_OUT;
        }
        return true;
      case LineEvent::LINE: backProcEval(); break;
      case LineEvent::ESCAPE: raise(err::CANCELLED); return false;
      case LineEvent::NONE: hal::sleepUnless(inputPending); break;
    }
  }
  return true;
}
}  // namespace

void showPreStep(uint32_t k) {
  if (gfErrors) return;
  gfIPold = gfIP;
  uint8_t c = tcode::byteAtAddr(gfIP);
  sendCR();
  for (uint32_t i = 3 * gfNestLevel; i != 0; --i) sendTB(' ');
  sendForm(F_NX32 " ", gfIP & 0xFFFFu);
  if (k != 0) {
    sendReference(k - 1);
  } else {
    sendForm(F_NX32 " ", c);
    token2String(c);
    sendAnnotation(c);
  }
  if (!waitForStepKey()) return;
  sendString(showsTarget(c) ? " (IP->" : " { ");
}

void showPostStep() {
  if (gfErrors) return;
  uint8_t c = tcode::byteAtAddr(gfIPold);
  if (showsTarget(c)) return sendForm(F_NX32 ")", (gfIP + 1) & 0xFFFu);
  sendString("} ");
  sendStack();
  if (c < tc::doDO || c > tc::RP4) return;
  sendString(" R:");
  if (c == tc::doFOR || c == tc::doLOOP) {
    // The FOR frame, from three cells below the top: step, limit, index, exit.
    if (gfRP - &gfReturnStack[0] <= 2) return;
    sendForm(F_NX32 "  " F_NX32 " i" F_NX32 " x" F_NX32, gfRP[-3] & 0xFFFFu, gfRP[-2] & 0xFFFFu,
             gfRP[-1] & 0xFFFFu, (gfRP[0] + 1u) & 0xFFFFu);
  } else if (c <= tc::doAGAIN) {
    sendNX32(rtop() & 0xFFFFu);
  }
}
