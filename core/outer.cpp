// The outer interpreter: the main loop, the token scanner, number reading,
// the two lookups, running or compiling what a token names, the error report
// and the interpreter reset ABORT.
#include "core/outer.hpp"

#include "board/hal.hpp"
#include "board/serial.hpp"
#include "compiler/dictionary.hpp"
#include "compiler/inner.hpp"
#include "compiler/tcode.hpp"
#include "core/config.hpp"
#include "core/console.hpp"
#include "core/format.hpp"
#include "core/kernel_ops.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"

namespace {
// Messages of the error bits 0x001..0x800, in bit order, one after the other,
// each ended by a NUL; bits 0x010 and 0x040 are unused and have an empty one.
const char kErrorText[] =
    "_not found\0_Syntax Err\0_Stack Err\0_Compile only\0\0_Invalid Code access\0\0"
    "_out of Context\0_Thread cancelled\0_Runtime only\0_Number out of Range\0_Div.by Zero";

// The record of a definition that is still open holds its name already.
void dropOpenDefinition() {
  if (gfNextNameCompi < cfg::kUserEntries) gfUserHeader[gfNextNameCompi] = UserHeader{};
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void errorReport() {
  if (gfCompiState) {
    dropOpenDefinition();
    gfCompiState = 0;
    // Its code goes too: a byte 100 among it (a literal) would otherwise be
    // taken by ABORT as the end of the used code, up to jamming a full area.
    for (uint32_t i = gfCodeStartIndex; i < cfg::kCodeSize; ++i) gfTCode[i] = 0;
  }
  if (gfTokenStart != 0) {
    for (uint32_t i = 0; i < gfTokenStart; ++i) sendTB(' ');
    sendTB('^');
    sendCR();
  }
  sendString("Error:");
  const char* text = kErrorText;
  for (uint32_t bit = 0; bit < 12; ++bit, text = nextInList(text))
    if (gfErrors & (1u << bit)) sendString(text);
  sendForm(" (col " F_NS32 ")", gfTokenStart);
  abortState();
  sendCR();
  gfBackNumValid = 0;
}

void compileLiteral(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  if (u <= 255) {
    compileTCode(tc::doLIT8);
    compileTCode(static_cast<uint8_t>(u));
  } else {
    compileTCode(tc::doLIT);
    for (int shift = 24; shift >= 0; shift -= 8) compileTCode(static_cast<uint8_t>(u >> shift));
  }
}
}  // namespace

int checkDigit(char c, uint32_t base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int string2Int(const char* text, uint32_t base) {
  bool negative = false;
  uint32_t value = 0;
  for (uint32_t i = 0; text[i]; ++i) {
    char c = upper(text[i]);
    if (c == '-' && i == 0) {
      negative = true;
      continue;
    }
    int d = checkDigit(c, base);
    if (d < 0) return 0;
    value = value * base + static_cast<uint32_t>(d);
  }
  if (negative && text[1] == 0) return 0;  // "-" alone
  gfTokenNum = static_cast<int32_t>(negative ? 0u - value : value);
  return 1;
}

namespace {
// The digits behind a prefix of `skip` characters, in `base`; the token may be
// `maxLen` characters long, one more with a sign. A prefix alone is the number 0.
int readForm(uint32_t len, uint32_t skip, uint32_t base, uint32_t maxLen) {
  const char* digits = gfTokenstr + skip;
  if (len > maxLen + (digits[0] == '-' ? 1u : 0u)) return 0;
  if (skip && digits[0] == 0) {
    gfTokenNum = 0;
    return 1;
  }
  return string2Int(digits, base);
}
}  // namespace

int interpretNumber() {
  const char* t = gfTokenstr;
  uint32_t len = 0;
  while (t[len]) ++len;
  if (len == 0) return 0;
  if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) return readForm(len, 2, 16, 10);
  if (t[0] == '%') return readForm(len, 1, 10, 11);
  return gfTempNumBase == 16 ? readForm(len, 0, 16, 8) : readForm(len, 0, 10, 10);
}

void scanNext() {
  uint32_t pos = gfTokenStart;
  if (pos >= cfg::kTibSize) pos = cfg::kTibSize - 1;
  while (pos < cfg::kTibSize - 1 && gfTib[pos] == ' ') ++pos;
  gfTokenStart = pos;
  uint32_t n = 0;
  // A NUL where a token would begin gives the empty token: the line's end. A NUL
  // inside a token (the byte stored behind "(" or "/") is copied like any other
  // byte, and the scanner reads on behind it.
  if (gfTib[pos] != 0) {
    while (n < cfg::kTokenMax && pos + n < cfg::kTibSize && gfTib[pos + n] != ' ') {
      gfTokenstr[n] = gfTib[pos + n];
      ++n;
    }
  }
  gfTokenstr[n] = 0;
  gfTibPos = pos + n;
}

uint32_t takeNextName() {
  gfTokenStart = gfTibPos;
  scanNext();
  uint32_t column = gfTokenStart;
  gfTokenStart = gfTibPos;
  return column;
}

// A name ends at its NUL, where a token character never matches.
int findKernelToken() {
  for (KernelNameWalk walk; walk.more(); walk.next()) {
    for (uint32_t k = 0; k < 8; ++k) {
      char a = upper(gfTokenstr[k]);
      char b = upper(walk.name[k]);
      if (a == 0) {
        if (b == 0 || b == ' ') {
          gfParsed = walk.op;
          return 1;
        }
        break;
      }
      if (a != b) break;
    }
  }
  return 0;
}

bool tokenNames(uint32_t k) {
  const char* name = gfUserHeader[k].name;
  for (uint32_t i = 0; i < 8; ++i) {
    char a = upper(gfTokenstr[i]);
    if (a != name[i]) return false;
    if (a == 0) return true;
  }
  return false;
}

uint32_t lookupNextName(NameScope scope, uint32_t* nameColumn) {
  uint32_t column = takeNextName();
  if (nameColumn) *nameColumn = column;
  if (scope == NameScope::ANY) return findUserToken() ? gfParsed : kNoEntry;
  uint32_t count = gfNextNameCompi < cfg::kUserEntries ? gfNextNameCompi : cfg::kUserEntries;
  for (uint32_t i = count; i-- > 0;)
    if (tokenNames(i)) return i;
  return kNoEntry;
}

int findUserToken() {
  if (gfUserHeader[0].name[0] == 0) return 0;
  uint32_t newest = 0;
  while (newest + 1 < cfg::kUserEntries && gfUserHeader[newest + 1].name[0] != 0) ++newest;
  for (uint32_t i = newest + 1; i-- > 0;) {
    if (tokenNames(i)) {
      gfParsed = i;
      return 1;
    }
  }
  return 0;
}

void interpretKernelToken() {
  hal::promptStep();
  uint32_t a = kernelAttributes(gfParsed);
  if (a & attr::RTO) {
    raise(err::RUNTIME_ONLY);
  } else if (gfCompiState) {
    if (a & attr::IMM)
      runKernelOp(gfParsed);
    else
      compileTCode(static_cast<uint8_t>(gfParsed));
  } else if (a & attr::CMP) {
    raise(err::COMPILE_ONLY);
  } else {
    runKernelOp(gfParsed);
  }
}

uint32_t interpretUserToken() {
  if (gfCompiState) {
    compileTCode(static_cast<uint8_t>(cfg::kUserRefBase + gfParsed));
    return gfErrors;
  }
  if (isVarcon(gfParsed)) {
    push(gfUserHeader[gfParsed].codeAddr);
    return 0;
  }
  gfIP = static_cast<uint32_t>(gfUserHeader[gfParsed].codeAddr);
  gfExecUser = 1;
  // The column of an error of the run is that of the word started: a word
  // reached at run time that reads a name moves gfTokenStart into the
  // Back-Ctrl line's part of gfTib.
  uint32_t savedMax = gfTibMax, savedPos = gfTibPos, savedStart = gfTokenStart;
  gfTibMax = cfg::kTibBack;
  gfTibPos = cfg::kTibBack;
  gfComment = 0;
  executeTCode();
  gfTibMax = savedMax;
  gfTibPos = savedPos;
  gfTokenStart = savedStart;
  return gfErrors;
}

void eval() {
  gfExecUser = 0;
  gfTokenStart = 0;
  gfTibPos = 0;
  while (gfTibPos < gfTibMax) {
    scanNext();
    // An empty token means the scanner stands on a NUL, where it would stay:
    // the line's end, or a NUL stored behind "(" or "/" that a token split after
    // 15 characters has put at the start of the next token. The line ends there.
    if (gfTokenstr[0] == 0) break;
    if (interpretNumber()) {
      if (gfCompiState)
        compileLiteral(gfTokenNum);
      else
        push(gfTokenNum);
    } else if (findUserToken()) {
      if (interpretUserToken()) return;
    } else if (findKernelToken()) {
      interpretKernelToken();
      if (gfErrors) return;
    } else {
      raise(err::NOT_FOUND);
      gfCodeIndex = gfCodeStartIndex;
      gfTokenStart = gfTibPos;
      return;
    }
    gfTokenStart = gfTibPos;
  }
}

void quit() {
  if (stackInError()) raise(err::STACK);
  if (gfErrors == 0) {
    if (gfCompiState) {
      sendString("  compiling..");
    } else if (gfComment != 1) {
      sendString(" ok");
      if (gfTempNumBase == 16) sendTB('H');
    }
    sendCR();
    gfBackNumValid = 0;
    return;
  }
  errorReport();
}

void initTop() {
  gfCodeStartIndex = gfCodeIndex;
  for (uint32_t i = gfNextNameCompi; i < cfg::kUserEntries; ++i) gfUserHeader[i] = UserHeader{};
  for (uint32_t i = gfCodeIndex; i < cfg::kCodeSize; ++i) gfTCode[i] = 0;
}

bool refusedWhileRunning() {
  if (!gfExecUser) return false;
  raise(err::CONTEXT);
  return true;
}

// ABORT typed inside a definition drops the open record first, as the error
// report does, so the half-built word never stays runnable.
void op_ABORT() {
  if (refusedWhileRunning()) return;
  if (gfCompiState) dropOpenDefinition();
  abortState();
}

// The reset itself. The project restore and the empty project call it directly:
// their tables have been replaced, so there is no open record to drop. An
// auto-start choice that names no finished entry (a dropped definition, a
// record a damaged slot lost, an index stored with no word behind it) goes.
void abortState() {
  gfComment = 0;
  gfCompiState = 0;
  gfExecUser = 0;
  gfBackNumValid = 0;
  gfNestLevel = 0;
  if (gfBackProcess != back::OFF) gfBackProcess = back::ON;
  gfTermCheck = 0;
  gfTempNumBase = gfNumBase;
  gfNextNameCompi = 0;
  while (gfNextNameCompi < cfg::kUserEntries && gfUserHeader[gfNextNameCompi].name[0] != 0) ++gfNextNameCompi;
  dropAutoFrom(gfNextNameCompi);
  gfCodeIndex = tcode::usedCodeEnd();
  initTop();
  returnFloor() = &gfReturnStack[0];
  gfRP = returnFloor();
  gfReturnStack[0] = 0;
  gfIP = cfg::kCodeAddr;
  gfErrors = 0;
  emptyStack();
}

void mainLoop() {
  for (;;) {
    quit();
    query();
    if (gfTibMax != 0) eval();
  }
}
