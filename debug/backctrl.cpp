// Background control: the Back-Ctrl line evaluated between instructions of a
// running program, BACKOP/NOBACK, and the hand-over of a typed number.
#include "debug/backctrl.hpp"

#include "board/serial.hpp"
#include "core/config.hpp"
#include "core/console.hpp"
#include "core/format.hpp"
#include "core/kernel_ops.hpp"
#include "core/outer.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"

namespace {
// Ctrl-B switches background control on inside the receive interrupt, but the
// notice is sent by the main thread, at once: at its next poll point or
// between two bytes of its output, whichever comes first. A blocking transmit
// in the interrupt would hold reception up for ten byte times, and the USART
// keeps a single byte. Switches and notices sent are counted apart; BACKOP
// counts too, and should its count overwrite the interrupt's, the one written
// is still ahead of the notices sent, so one notice follows either way.
volatile uint32_t noticesDue;
uint32_t noticesSent;
// Set at the first poll point: before it (the banner, the start-up report)
// output goes out whole and the notice waits.
uint32_t noticesAnyTime;
}  // namespace

// Out of line: the receive interrupt and BACKOP share it.
__attribute__((noinline)) void switchBackOn() {
  if (gfBackProcess != back::OFF) return;
  gfBackProcess = back::ON;
  needAttention();
  noticesDue = noticesDue + 1;
}

bool backNoticeDue() { return noticesDue != noticesSent; }

// The empty project starts with background control off, but a Ctrl-B whose
// notice is still due (one typed during start-up, before the restore) keeps it
// on. Read after the store, so that a Ctrl-B coming between the two is kept too.
void backControlOff() {
  gfBackProcess = back::OFF;
  if (backNoticeDue()) gfBackProcess = back::ON;
}

// The notices sent are brought level with those due before the notice goes
// out: its own bytes pass through sendTB, and find none due. A notice is
// dropped when background control is off again by now (NOBACK ran between the
// Ctrl-B and this poll point): it is printed only when the state is on.
void sendBackNotice() {
  noticesAnyTime = 1;
  uint32_t due = noticesDue;
  if (due == noticesSent) return;
  noticesSent = due;
  if (gfBackProcess != back::OFF) sendString(" ->BackOP ");
}

// The serial driver's hooks: Ctrl-B switches background control on; under it,
// whatever came in (a Ctrl-B too) asks for the attention of a running
// program's loop, which serves the Back-Ctrl line and the notice between
// instructions, while with nothing come in the loop runs on at full speed
// (compiler/inner.cpp); a notice due goes out before the next byte sent.
void ctrlBReceived() { switchBackOn(); }

void receiveDone() {
  if (gfBackProcess != back::OFF) needAttentionFromInterrupt();
}

void beforeByteSent() {
  if (noticesAnyTime) sendBackNotice();
}

void op_BAKOP() {
  switchBackOn();
  sendBackNotice();
}

void op_NOBAK() { gfBackProcess = back::OFF; }

void checkBackNum() {
  if (!gfBackNumValid) return;
  push(gfBackProcData);
  gfBackNumValid = 0;
}

// A poll point as serveBackLine's, which finds nothing to do: no notice due,
// no byte in the receive ring (so no line to end or ESC either).
bool backLineIdle() {
  noticesAnyTime = 1;
  return !backNoticeDue() && checkTerminal() == 0;
}

// Out of line, so that the fetch loop with background control off stays as it is.
__attribute__((noinline)) bool serveBackLine() {
  sendBackNotice();
  if (!checkTerminal()) return true;
  LineEvent r = subQuery();
  if (r == LineEvent::LINE) backProcEval();
  if (r != LineEvent::ESCAPE) return true;
  raise(err::CANCELLED);
  return false;
}

// The line's tokens move gfTokenStart into the Back-Ctrl region; it is put
// back afterwards, so that an error of the running word reports its column.
void backProcEval() {
  uint32_t savedTokenStart = gfTokenStart;
  for (uint32_t i = cfg::kTibBack; i < gfTibMax && i < cfg::kTibSize; ++i)
    sendTB(static_cast<uint8_t>(gfTib[i]));
  gfTibPos = cfg::kTibBack;
  gfComment = 0;
  gfTokenStart = cfg::kTibBack;
  while (gfTibPos < gfTibMax) {
    scanNext();
    if (gfTokenstr[0] == 0) break;  // a NUL: the end of the line (see eval)
    if (interpretNumber()) {
      gfBackProcData = gfTokenNum;
      gfBackNumValid = 1;  // the line is only read while a program runs
    } else if (!findKernelToken()) {
      sendString(" <-not a Kernel OP nor a number");
      break;
    } else if (!(kernelAttributes(gfParsed) & attr::BCK)) {
      sendString(" <-invalid for Back-Ctrl");
      break;
    } else {
      interpretKernelToken();
      if (gfErrors) {
        gfErrors = 0;
        sendString(" <-Runtime Error");
        break;
      }
    }
    gfTokenStart = gfTibPos;
  }
  sendCR();
  gfTibMax = cfg::kTibBack;
  gfTibPos = cfg::kTibBack;
  gfComment = 0;
  gfTokenStart = savedTokenStart;
}
