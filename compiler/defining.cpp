// Defining words : ; VARCON W ARRAY ." and the run-time parts doSTR and doWVA.
#include "board/serial.hpp"
#include "compiler/dictionary.hpp"
#include "compiler/tcode.hpp"
#include "core/config.hpp"
#include "core/console.hpp"
#include "core/format.hpp"
#include "core/kernel_ops.hpp"
#include "core/outer.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"
#include "debug/backctrl.hpp"

namespace {
// What compileUserSymbol did with the name it took from the line.
enum class NewEntry : int {
  REFUSED = 0,   // no entry made, an error bit is set
  OPENED = 1,    // entry gfNextNameCompi holds the name
  DECLINED = 2,  // the user kept a kernel op's name from being redefined
};

// Opens entry gfNextNameCompi for the name that follows on the line.
NewEntry compileUserSymbol(uint32_t kindBits) {
  if (gfNextNameCompi >= cfg::kUserEntries) {
    raise(err::RANGE);
    return NewEntry::REFUSED;
  }
  takeNextName();
  if (gfTokenstr[0] == 0 || interpretNumber()) {
    raise(err::CONTEXT);
    return NewEntry::REFUSED;
  }
  if (findKernelToken()) {
    sendString(" Warn: will override Kernel OP w.same name ");
    if (!conFirm()) return NewEntry::DECLINED;
  }
  uint32_t len = 0;
  for (; gfTokenstr[len]; ++len)
    if (gfTokenstr[len] >= 'a' && gfTokenstr[len] <= 'z') gfTokenstr[len] -= 'a' - 'A';
  if (len >= 8) {
    raise(err::SYNTAX);
    return NewEntry::REFUSED;
  }
  dropAutoFrom(gfNextNameCompi);  // a : typed inside a definition reuses its record
  UserHeader& e = gfUserHeader[gfNextNameCompi];
  e = UserHeader{};
  for (uint32_t i = 0; i < len; ++i) e.name[i] = gfTokenstr[i];
  uint32_t start = gfCodeIndex < cfg::kCodeSize ? gfCodeIndex : cfg::kCodeSize;
  e.codeAddr = static_cast<int32_t>(codeAddrOf(start));
  e.attribute = kindBits | start;
  return NewEntry::OPENED;
}
}  // namespace

void op_COLON() {
  if (refusedWhileRunning()) return;
  if (compileUserSymbol(kind::COLON) == NewEntry::OPENED) {
    gfCodeStartIndex = gfCodeIndex;
    gfCompiState = 1;
  }
}

// The compiling half of ; (the chip's assembly of ; calls it too).
void closeDefinition() {
  // A structure left open would leave a placeholder that jumps out of the code area.
  if (tcode::definitionHasOpenOperand()) return raise(err::CONTEXT);
  compileTCode(tc::SEMI);
  // A definition that failed on this line (a literal or this ; past the end
  // of the code area) stays open, so the error report drops it with its code.
  if (gfErrors) return;
  gfCompiState = 0;
  uint32_t entry = gfNextNameCompi++;
  if (entry + 1 < cfg::kUserEntries) gfUserHeader[entry + 1].name[0] = 0;
  gfCodeStartIndex = gfCodeIndex;
  gfTempNumBase = gfNumBase;
}

VX_REPLACEABLE void op_SEMI() {
  if (gfCompiState) return closeDefinition();
  tcode::returnFromWord();
  gfTempNumBase = gfNumBase;
}

// VARCON inside an open definition is refused: it would turn the open record
// into the VARCON and leave an empty entry behind when ; closes it.
void op_VARCON() {
  if (gfCompiState) return raise(err::CONTEXT);
  switch (compileUserSymbol(kind::VARCON)) {
    case NewEntry::OPENED:
      gfUserHeader[gfNextNameCompi].codeAddr = pop();
      ++gfNextNameCompi;
      break;
    case NewEntry::DECLINED: pop(); break;
    case NewEntry::REFUSED: raise(err::CONTEXT); break;
  }
}

namespace {
// NSTP is the stepper's step count: a new one may make its poll due at once.
void storeVarcon(uint32_t k, int32_t v) {
  gfUserHeader[k].codeAddr = v;
  if (k == cfg::kNstpEntry) needAttention();
}
}  // namespace

void op_W() {
  uint32_t k = lookupNextName();
  if (k == kNoEntry) return raise(err::CONTEXT | err::CODE_ACCESS);
  if (!isVarcon(k)) return raise(err::CONTEXT);
  if (gfExecUser == 1) checkBackNum();
  if (gfCompiState) {
    compileTCode(tc::doWVA);
    compileTCode(static_cast<uint8_t>(k));
  } else {
    storeVarcon(k, pop());
  }
}

void op_doWVA() {
  uint32_t k = tcode::userIndexOf(tcode::operandByte());
  if (k >= cfg::kUserEntries) return raise(err::CODE_ACCESS);
  storeVarcon(k, pop());
}

VX_REPLACEABLE void op_ARRAY() {
  int32_t n = top();
  if (n >= 1 && n <= static_cast<int32_t>(cfg::kArrayCells)) {
    top() = array[n - 1];
  } else if (n <= -1 && n >= -static_cast<int32_t>(cfg::kArrayCells)) {
    pop();
    array[-n - 1] = pop();
  } else {
    raise(err::RANGE);
  }
}

namespace {
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

// The text runs from one character behind ." to the next double quote, at most
// 79 characters. A line that ends first gives the rest of the line followed by
// one blank (the line's terminating one), interpreted and compiled alike. Escapes \HH
// stand for one byte; the bytes are collected in gfTokenstr.
void op_DOTQ() {
  constexpr uint32_t kMaxText = 79;
  uint32_t pos = gfTibPos + 1;
  if (pos > gfTibMax) pos = gfTibMax;  // ." last on the line: the text is the line's blank
  uint32_t n = 0;
  char* text = gfTokenstr;
  // The text may hold a NUL (stored behind "(" or "/"); it ends with the line.
  while (n < kMaxText && pos + n <= gfTibMax && gfTib[pos + n] != '"') ++n;
  uint32_t after = pos + n;
  if (after <= gfTibMax && gfTib[after] == '"')
    ++after;  // the closing quote
  else if (n == kMaxText && after <= gfTibMax)
    ++after;
  if (after > gfTibMax) after = gfTibMax;  // the line ended: eval stops here
  uint32_t bytes = 0;
  bool bad = false;
  for (uint32_t i = 0; i < n; ++i) {
    char c = gfTib[pos + i];
    if (c == '\\') {
      int hi = i + 1 < n ? hexDigit(gfTib[pos + i + 1]) : -1;
      int lo = i + 2 < n ? hexDigit(gfTib[pos + i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        bad = true;
        break;
      }
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    text[bytes++] = c;
  }
  gfTibPos = after;
  gfTokenStart = gfTibPos;
  if (gfCompiState) {
    if (bad) return raise(err::SYNTAX);
    compileTCode(tc::doSTR);
    compileTCode(static_cast<uint8_t>(bytes));
    for (uint32_t i = 0; i < bytes; ++i) compileTCode(static_cast<uint8_t>(text[i]));
  } else {
    for (uint32_t i = 0; i < bytes; ++i) sendTB(static_cast<uint8_t>(text[i]));
    if (bad) raise(err::SYNTAX);
  }
}

void op_doSTR() {
  uint32_t n = tcode::nextByte();
  for (uint32_t i = 0; i < n && !gfErrors; ++i) sendTB(tcode::nextByte());
}
