// Terminal words: KEY? KEY EMIT . .H .D DZ HX .S
#include "board/hal.hpp"
#include "board/regs.hpp"
#include "board/serial.hpp"
#include "core/config.hpp"
#include "core/console.hpp"
#include "core/format.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"

namespace {
bool backgroundRun() { return gfBackProcess != back::OFF && gfExecUser == 1; }
}  // namespace

void op_KEYQ() { push(static_cast<int32_t>(backgroundRun() ? gfTermCheck : checkTerminal())); }

// Without background control KEY waits for a byte. A Ctrl-B during the wait
// ends it and KEY goes on as under background control, so that an ESC typed
// next cancels the program instead of being read as a key.
void op_KEY() {
  uint32_t c = 0;
  while (!backgroundRun() && !(c = pullTermRxBuf())) hal::sleepUnless(inputPending);
  if (c) return push(static_cast<int32_t>(c & 0xFF));
  if (gfTermCheck) {
    gfTermCheck = 0;
    push(static_cast<int32_t>(gfTermChar & 0xFF));
  }
}

void op_EMIT() { sendTB(static_cast<uint8_t>(pop())); }

void op_DOT() {
  uint32_t v = static_cast<uint32_t>(pop());
  // Addresses from the start of SRAM to the end of the register window print in hex.
  if (gfTempNumBase == 16 || (v >= cfg::kSramBase && v < reg::PERIPH_LAST))
    send0X32(v);
  else
    sendNS32(static_cast<int32_t>(v));
  sendTB(' ');
}

void op_DOTH() { sendForm(F_0X32 " ", pop()); }

void op_DOTD() { sendS32(pop()); }

void op_DZ() {
  gfTempNumBase = 10;
  if (!gfCompiState) gfNumBase = 10;
}

void op_HX() {
  gfTempNumBase = 16;
  if (!gfCompiState) gfNumBase = 16;
}

void op_DOTS() {
  if (sendStack()) emptyStack();
}
