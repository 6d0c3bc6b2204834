// Console line input: the prompt line and the Back-Ctrl line in gfTib, with
// echo, backspace, comments and the automatic line break; the yes/no question.
#include "core/console.hpp"

#include "board/hal.hpp"
#include "board/led.hpp"
#include "board/serial.hpp"
#include "board/tick.hpp"
#include "core/config.hpp"
#include "core/format.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"
#include "debug/backctrl.hpp"
#include "words/io/io_words.hpp"

namespace {
constexpr uint8_t BS = 0x08, TAB = 0x09, LF = 0x0A, CR = 0x0D, CTRL_R = 0x12, ESC = 0x1B;

bool runMode() { return gfExecUser != 0; }
uint32_t lineStart() { return runMode() ? cfg::kTibBack : 0; }
// Last position a character may be stored at, leaving room for the space and NUL.
uint32_t lineLast() { return runMode() ? cfg::kTibBack + cfg::kTibBackMax - 1 : cfg::kTibLineMax - 1; }

// Blocks until a byte arrives: the byte after "(" or "/" and the confirmation.
uint32_t waitByte() {
  for (;;) {
    uint32_t c = pullTermRxBuf();
    if (c) return c & 0xFF;
    hal::sleepUnless(inputPending);
  }
}

void eraseEcho() { sendString("\b \b"); }

// Ends the line at the cursor: a space and a NUL behind it.
LineEvent endLine() {
  gfTib[gfTibPos] = ' ';
  gfTib[gfTibPos + 1] = 0;
  gfTibMax = gfTibPos;
  return LineEvent::LINE;
}

void store(uint8_t c) { gfTib[gfTibPos++] = static_cast<char>(c); }

// Every byte taken while a program runs under background control is also left
// for KEY and KEY?.
void noteRunModeByte(uint8_t c) {
  if (gfBackProcess != back::OFF && runMode()) {
    gfTermChar = c;
    gfTermCheck = 1;
  }
}

// "(" and "/": a comment begins when the next byte is a space (or a second "/").
void commentOpener(uint8_t opener, uint8_t second) {
  sendTB(opener);
  uint8_t next = static_cast<uint8_t>(waitByte());
  noteRunModeByte(next);
  if (next == second) {
    gfComment = gfTibPos + 1;
    eraseEcho();
    return;
  }
  // Characters past the end of the line's region are dropped.
  if (gfTibPos + 1 <= lineLast()) {
    store(opener);
    store(next);
    sendTB(next);
  } else if (gfTibPos <= lineLast()) {
    store(opener);
  } else {
    eraseEcho();
  }
}
}  // namespace

uint32_t inputPending() { return checkTerminal() != 0 || backNoticeDue(); }

uint32_t checkTerminal() {
  const volatile uint8_t* head = gUSART_RXHEAD;
  const volatile uint8_t* tail = gUSART_RXTAIL;
  if (head == tail) return 0;
  if (tail < head) return static_cast<uint32_t>(head - tail);
  return static_cast<uint32_t>(head - tail) + cfg::kRxRingSize;
}

// Every reader of the ring passes here, so a Ctrl-B notice goes out before
// the next byte is handled.
uint32_t pullTermRxBuf() {
  servSystem();
  sendBackNotice();
  volatile uint8_t* tail = gUSART_RXTAIL;
  if (tail == gUSART_RXHEAD) return 0;
  uint8_t c = *tail++;
  if (tail >= gUSART_RXBUFTOP) tail = gUSART_RXBUF;
  gUSART_RXTAIL = tail;
  LED_Off();
  return 0x8000u + c;
}

LineEvent subQuery() {
  uint32_t got = pullTermRxBuf();
  if (!got) return LineEvent::NONE;
  uint8_t c = static_cast<uint8_t>(got);
  noteRunModeByte(c);
  if (c == LF || c == 0x00 || c == 0x01 || c == 0x02) return LineEvent::NONE;
  if (!runMode()) {
    if (c == TAB) c = ' ';
    // The break is for long lines of code; inside a comment nothing is stored,
    // and breaking there would run the rest of the comment as the next line.
    if (c == ' ' && gfTibPos >= cfg::kLineBreakCol && !gfComment) {
      sendTB(CR);
      return endLine();
    }
  }
  if (c == '(' || c == '/') {
    if (gfComment) return LineEvent::NONE;
    commentOpener(c, c == '(' ? ' ' : '/');
    return LineEvent::NONE;
  }
  if (c == ESC) {
    if (!runMode()) return LineEvent::NONE;
    sendTB(CR);
    endLine();
    return LineEvent::ESCAPE;
  }
  if (c == TAB) return LineEvent::TAB;  // only reached in run mode
  if (c == CTRL_R) return LineEvent::CTRL_R;
  if (c == BS) {
    if (gfComment || gfTibPos <= lineStart()) return LineEvent::NONE;
    gfTib[--gfTibPos] = ' ';
    eraseEcho();
    return LineEvent::NONE;
  }
  if (c == CR) {
    if (gfTibPos != 0 && gfComment != 1) sendTB(CR);
    return endLine();
  }
  if (gfComment) return LineEvent::NONE;
  if (gfTibPos > lineLast()) return LineEvent::NONE;  // the line's region is full: drop the byte
  store(c);
  sendTB(c);
  return LineEvent::NONE;
}

// A key left unread by a program that has ended is forgotten here, so that
// the next program's KEY? does not report it.
void query() {
  gfTibPos = 0;
  gfTibMax = 0;
  gfComment = 0;
  gfTermCheck = 0;
  for (;;) {
    stepperPoll();
    if (subQuery() != LineEvent::NONE) return;
    hal::sleepUnless(inputPending);
  }
}

int conFirm() {
  sendString(" confirm w.upper case 'Y'");
  if (waitByte() == 'Y') {
    sendTB(CR);
    return 1;
  }
  sendString(" cancelled ");
  return 0;
}
