// Output formatters: every number and text the system prints goes through these.
#include "core/format.hpp"

#include <cstdarg>

#include "board/serial.hpp"
#include "compiler/dictionary.hpp"
#include "core/config.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"

void sendString(const char* text) {
  while (*text) sendTB(static_cast<uint8_t>(*text++));
}

void sendCR() { sendTB('\r'); }

void sendNibble(uint32_t n) {
  // Masking here lets callers pass a shifted word as it is, without clearing the higher bits.
  n &= 0xF;
  sendTB(static_cast<uint8_t>(n < 10 ? '0' + n : 'A' + n - 10));
}

void sendNS32(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  if (v < 0) {
    sendTB('-');
    // Negating as unsigned keeps the lowest value right: 0x80000000 stays 2147483648, where a
    // signed negation would overflow.
    u = 0u - u;
  }
  bool started = false;
  // Leading zeros are skipped until a digit has gone out, so 305 sends 3, then the inner 0. The
  // units digit lies outside the loop, so that 0 still prints "0".
  for (uint32_t p = 1000000000u; p >= 10; p /= 10) {
    uint32_t d = u / p;
    u -= d * p;
    if (d || started) {
      sendTB(static_cast<uint8_t>('0' + d));
      started = true;
    }
  }
  sendTB(static_cast<uint8_t>('0' + u));
}

void sendS32(int32_t v) {
  sendNS32(v);
  sendTB(' ');
}

void sendX8(uint32_t v) {
  sendNibble(v >> 4);
  sendNibble(v);
  sendTB(' ');
}

void sendX32(uint32_t v) {
  for (int shift = 28; shift >= 0; shift -= 4) sendNibble(v >> shift);
  sendTB(' ');
}

void sendNX32(uint32_t v) {
  // The search for the first nonzero digit stops at shift 0, so 0 prints one digit; 0x1F4 starts
  // at shift 8.
  int shift = 28;
  while (shift > 0 && ((v >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) sendNibble(v >> shift);
}

void send0X32(uint32_t v) {
  sendString("0x");
  sendNX32(v);
}

void sendValue(int32_t v) {
  if (gfTempNumBase == 16)
    send0X32(static_cast<uint32_t>(v));
  else
    sendNS32(v);
}

// A name need not be terminated.
void sendName8(const char* name) {
  for (uint32_t i = 0; i < 8 && name[i]; ++i) sendTB(static_cast<uint8_t>(name[i]));
}

void sendForm(const char* form, ...) {
  va_list args;
  va_start(args, form);
  for (; *form; ++form) {
    uint8_t c = static_cast<uint8_t>(*form);
    if (c > 9) {
      sendTB(c);
      continue;
    }
    // The pointer must be fetched as its own type, before the fetch below takes the argument as a
    // 32-bit number.
    if (c == 7) {
      sendString(va_arg(args, const char*));
      continue;
    }
    uint32_t v = va_arg(args, uint32_t);
    switch (c) {
      case 1: sendNS32(static_cast<int32_t>(v)); break;
      case 2: sendValue(static_cast<int32_t>(v)); break;
      case 3: send0X32(v); break;
      case 4: sendNX32(v); break;
      case 5: sendX32(v); break;
      case 6: sendNibble(v); break;
      case 9:
        // An index beyond the table prints nothing, but its argument is already consumed, so later
        // codes stay in step.
        if (v < cfg::kUserEntries) sendName8(gfUserHeader[v].name);
        break;
      // Only code 8 (F_SETTING) gets here.
      default:
        if (static_cast<int32_t>(v) < 0)
          sendString("OFF");
        else
          sendValue(static_cast<int32_t>(v));
        break;
    }
  }
  va_end(args);
}

// The word .S repairs an underflowed stack; the tracer shows the stack after
// each step without doing so, so that a traced run computes what an untraced
// one does.
bool sendStack() {
  sendTB('[');
  int32_t depth = stackDepth();
  if (depth == 0) {
    sendString(" --- ");
  } else if (depth < 0) {
    sendString("underflow! ");
  } else {
    // Cell kStackEmpty holds no value, so the listing starts one above it and ends with the top
    // cell.
    for (int32_t* p = &gfDataStack[cfg::kStackEmpty + 1]; p <= gfSP; ++p) sendForm(" " F_VALUE " ", *p);
  }
  sendString("] ");
  return depth < 0;
}
