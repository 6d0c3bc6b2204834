// Terminal words: KEY? KEY EMIT . .H .D DZ HX .S
#include "board/hal.hpp"
#include "core/forth.hpp"

namespace {
bool backgroundRun() { return gfBackProcess != 0 && gfExecUser == 1; }
}  // namespace

void op_KEYQ() {
  push(static_cast<int32_t>(backgroundRun() ? gfTermCheck : checkTerminal()));
}

void op_KEY() {
  if (backgroundRun()) {
    if (gfTermCheck) {
      gfTermCheck = 0;
      push(static_cast<int32_t>(gfTermChar & 0xFF));
    }
    return;
  }
  for (;;) {
    uint32_t c = pullTermRxBuf();
    if (c) {
      push(static_cast<int32_t>(c & 0xFF));
      return;
    }
    hal::sleepUnless(checkTerminal);
  }
}

void op_EMIT() { sendTB(static_cast<uint8_t>(pop())); }

void op_DOT() {
  uint32_t v = static_cast<uint32_t>(pop());
  if (gfTempNumBase == 16 || (v >= 0x20000000u && v <= 0x50060BFFu))
    send0X32(v);
  else
    sendNS32(static_cast<int32_t>(v));
  sendTB(' ');
}

void op_DOTH() {
  send0X32(static_cast<uint32_t>(pop()));
  sendTB(' ');
}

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
  sendTB('[');
  int32_t depth = stackDepth();
  if (depth == 0) {
    sendString(" --- ");
  } else if (depth < 0) {
    sendString("underflow! ");
    emptyStack();
  } else {
    for (int32_t* p = &gfDataStack[cfg::kStackEmpty + 1]; p <= gfSP; ++p) {
      sendTB(' ');
      sendValue(*p);
      sendTB(' ');
    }
  }
  sendString("] ");
}
