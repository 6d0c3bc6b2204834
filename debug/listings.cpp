// Introspection words: OPS, USER, SEE, MEM and the status report ?, with the
// two name printers the tracer shares.
#include "debug/listings.hpp"

#include "board/hal.hpp"
#include "board/led.hpp"
#include "board/pin_state.hpp"
#include "board/serial.hpp"
#include "compiler/dictionary.hpp"
#include "compiler/tcode.hpp"
#include "core/config.hpp"
#include "core/format.hpp"
#include "core/kernel_ops.hpp"
#include "core/outer.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"
#include "debug/backctrl.hpp"
#include "words/io/io_words.hpp"

namespace {
constexpr uint32_t kDumpBytes = 128;
// A dump that starts here ends with the last SRAM byte (0x20001780 + 128 = 0x20001800), so op_MEM
// only has to test the start address.
constexpr uint32_t kDumpLast = cfg::kSramBase + cfg::kSramSize - kDumpBytes;  // 0x20001780

// Tools show RAM addresses by their low 16 bits.
uint32_t low16(uint32_t addr) { return addr & 0xFFFFu; }
uint32_t entryAddr(uint32_t k) { return cfg::kUserAddr + k * cfg::kUserRecordSize; }
// The value lies right behind the 8 name bytes of the record.
uint32_t valueAddr(uint32_t k) { return entryAddr(k) + 8u; }

uint32_t entryCount() { return gfNextNameCompi < cfg::kUserEntries ? gfNextNameCompi : cfg::kUserEntries; }

void sendTextItem(uint32_t first, uint32_t count) {
  sendTB('"');
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t c = tcode::byteAt(first + i);
    // Bytes outside printable ASCII appear as a backslash and two hex digits, 0x0D as \0D, so that
    // control characters in a text cannot upset the terminal.
    if (c < 0x20 || c > 0x7E) {
      sendTB('\\');
      sendNibble(c >> 4u);
      sendNibble(c);
    } else {
      sendTB(c);
    }
  }
  sendTB('"');
}

// One SEE item at code index i; returns its extra weight.
uint32_t sendItem(const tcode::Instr& in, uint32_t i) {
  sendForm(F_NX32 ":", low16(codeAddrOf(i)));
  if (in.userRef) {
    uint32_t k = static_cast<uint32_t>(in.value);
    if (k < cfg::kUserEntries && isVarcon(k))
      sendReference(k);
    else
      token2String(in.op);
    return 0;
  }
  token2String(in.op);
  if (in.operand != Operand::STR) return sendOperand(in, "") ? 1 : 0;
  sendTextItem(in.textIndex, static_cast<uint32_t>(in.value));
  return 3;
}

// A decimal value is followed by two spaces.
void seeVarcon(uint32_t k) {
  sendForm("VarCon:Value=" F_VALUE F_TEXT "@" F_0X32 "\r", gfUserHeader[k].codeAddr,
           gfTempNumBase == 16 ? " " : "  ", low16(valueAddr(k)));
}

// The listing ends at the final ';' or, for the definition still being
// compiled (and for anything damaged), where the code laid down so far ends:
// there it shows the address of the next free byte and nothing after it.
void seeColon(uint32_t k) {
  uint32_t end = gfCodeIndex < cfg::kCodeSize ? gfCodeIndex : cfg::kCodeSize;
  uint32_t i = (static_cast<uint32_t>(gfUserHeader[k].codeAddr) - cfg::kCodeAddr) & 0xFFFu;
  uint32_t w = 1;
  tcode::Instr in;
  bool first = true;
  for (;;) {
    if (i >= end || !tcode::decode(i, in) || i + in.length > end)
      return sendForm(F_NX32 ":\r", low16(codeAddrOf(i)));
    if (in.op == tc::SEMI) break;
    if (!first && ++w > 7) {
      sendCR();
      w = 0;
    }
    first = false;
    w += sendItem(in, i);
    sendString("  ");
    i += in.length;
  }
  sendForm(F_NX32 ":;\r", low16(codeAddrOf(i)));
}

void sendFreq() {
  if (gfFreq == 0) return sendTB('0');
  report::FreqText f = report::freqText(static_cast<uint32_t>(gfFreq));
  sendForm(F_NS32 "." F_TEXT F_NS32, f.whole, f.hundredths < 10 ? "0" : "", f.hundredths);
}
}  // namespace

namespace report {

FreqText freqText(uint32_t freq) {
  // 48 000 000 / (2000 f) = 24 000 / f exactly; beyond 2^28 the value is below
  // 0.0001. The hundredths are rounded on the thousandths, 24 000 000 / f.
  if (freq == 0 || freq > 0x0FFFFFFFu) return {0, 0};
  uint32_t hundredths = (24000000u / freq + 5u) / 10u;
  return {hundredths / 100u, hundredths % 100u};
}

}  // namespace report

// A reference to an entry beyond the table (only in damaged code) shows its byte.
void token2String(uint32_t t) {
  if (t < cfg::kKernelOps) return sendName8(kernelName(t));
  if ((t & 0x7Fu) < cfg::kUserEntries) return sendForm(F_NAME, t & 0x7Fu);
  sendForm("#" F_NIBBLE F_NIBBLE, t >> 4u, t);
}

void index2String(uint32_t i) { sendForm("'" F_NAME "'", i); }

void sendReference(uint32_t k) {
  index2String(k);
  sendForm("(=" F_VALUE ")", k < cfg::kUserEntries ? gfUserHeader[k].codeAddr : 0);
}

bool sendOperand(const tcode::Instr& in, const char* arrow) {
  if (in.operand == Operand::NONE || in.operand == Operand::STR) return false;
  sendTB('(');
  uint32_t v = static_cast<uint32_t>(in.value);
  if (in.operand == Operand::BRANCH) {
    sendForm(F_TEXT F_NX32, arrow, v + 1u);
  } else if (in.operand == Operand::VAR) {
    index2String(v);
    sendForm("@" F_0X32, low16(valueAddr(v)));
  } else {
    sendValue(in.value);
  }
  sendTB(')');
  return true;
}

void op_OPS() {
  sendString("Kernel:\r");
  KernelNameWalk walk;
  while (!walk.atLast()) {
    walk.next();  // from op 1 on: ERROR is not listed
    const char* name = walk.name;
    uint32_t i = walk.op;
    sendTB(' ');
    uint32_t n = 0;
    for (; n < 8 && name[n]; ++n) sendTB(static_cast<uint8_t>(name[n]));
    for (; n < 7; ++n) sendTB(' ');
    sendForm("#" F_NIBBLE F_NIBBLE "    ", i >> 4, i);
    if (i % 5 == 0) sendCR();
  }
}

void op_USER() {
  sendTB(' ');
  uint32_t count = entryCount();
  uint32_t column = 0;
  for (uint32_t i = 0; i < count; ++i) {
    sendForm(F_TEXT F_NS32 ":" F_NAME, i <= 9 ? " " : "", i, i);
    if (isVarcon(i)) {
      sendForm("(VarCon=" F_VALUE " @" F_0X32 ")", gfUserHeader[i].codeAddr, low16(valueAddr(i)));
      column += 2;
    }
    sendString("  ");
    if (++column > 5) {
      sendCR();
      sendTB(' ');
      column = 0;
    }
  }
  if (column != 0) sendCR();
}

void op_SEE() {
  uint32_t k = lookupNextName();
  if (k == kNoEntry) {
    if (findKernelToken())
      sendString("can't SEE Kernel Ops");
    else
      raise(err::NOT_FOUND);
    return;
  }
  sendForm("UserHeader_Struct=" F_0X32 "\r", entryAddr(k));
  if (isVarcon(k))
    seeVarcon(k);
  else
    seeColon(k);
}

void op_MEM() {
  if (gfExecUser == 1) checkBackNum();
  uint32_t a = static_cast<uint32_t>(pop()) | cfg::kSramBase;
  if (a > kDumpLast) return raise(err::RANGE);
  sendForm("\r128 SRAM bytes starting from 0x" F_X32, a);
  for (uint32_t line = 0; line < kDumpBytes; line += 16) {
    sendForm("\r" F_X32 ":", a + line);
    for (uint32_t b = 0; b < 16; ++b) {
      sendX8(mmio::read8(a + line + b));
      if (b % 4 == 3) sendTB('|');
    }
  }
  sendCR();
}

void op_QUEST() {
  sendForm("DataStack=" F_X32 "ReturnStack=" F_X32 "CodeThread=" F_X32 "User=" F_X32 "\r",
           cfg::kDataStackAddr + cfg::kStackEmpty * 4u, cfg::kReturnStackAddr, cfg::kCodeAddr,
           cfg::kUserAddr);
  if (gProject == 0)
    sendString("Empty_Project");
  else
    sendForm("Project#" F_NIBBLE, gProject);
  // gfAuto 0 names no entry: gfAuto - 1 lies beyond the table.
  bool none = gfAuto == 0 || gfAuto > cfg::kUserEntries;
  sendForm("  AUTOEXE=" F_TEXT F_NAME "  LEDmode=" F_NIBBLE "  BackOP_O" F_TEXT
           "  CPUclock=48MHz-HSI-\rSPI=" F_NS32 "," F_VALUE "," F_VALUE "     FREQ=",
           none ? "none" : "", gfAuto - 1, gLedBusy, gfBackProcess != back::OFF ? "N" : "FF", gfSpiMode,
           gfSpiBits, gfSpiClock);
  sendFreq();
  sendForm("Hz PWM1=" F_SETTING " PWM2=" F_SETTING "     MOT:", gfPWM1, gfPWM2);
  int32_t steps = gfUserHeader[cfg::kNstpEntry].codeAddr;
  if (steps == nstp::DC_MOTOR) {
    if (motorReversed()) sendTB('-');
    sendString("DC/PWM1");
  } else {
    sendForm("Step=" F_NS32 "ms NSTP=" F_NS32, gfStepSpeed, steps);
  }
  sendCR();
}
