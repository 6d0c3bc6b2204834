// Dictionary maintenance: FORGET, REPLACE, RESTORE and the empty project.
#include "board/board.hpp"
#include "board/hal.hpp"
#include "board/regs.hpp"
#include "compiler/tcode.hpp"
#include "core/forth.hpp"

namespace {
constexpr uint32_t kPredefined = 5;  // V1..V4 and NSTP

uint32_t startIndex(uint32_t k) { return gfUserHeader[k].attribute & kind::START_MASK; }
uint32_t ownCodeAddr(uint32_t k) { return codeAddrOf(startIndex(k)); }

// The lookup of REPLACE and RESTORE: like findUserToken, but it counts only
// finished entries, so it never sees a definition that is still open.
int32_t getToken() {
  takeNextName();
  gfTokenStart = gfTibPos;
  uint32_t count = gfNextNameCompi < cfg::kUserEntries ? gfNextNameCompi : cfg::kUserEntries;
  for (uint32_t i = count; i-- > 0;)
    if (tokenNames(i)) return static_cast<int32_t>(i);
  return -1;
}

// A word that REPLACE pointed at code from `cut` on would run freed, later
// reused code once that code is forgotten: it gets its own code back, as
// RESTORE would give it.
void restoreWordsRunning(uint32_t cut, uint32_t below) {
  uint32_t cutAddr = codeAddrOf(cut);
  for (uint32_t j = 0; j < below; ++j) {
    if (isVarcon(j)) continue;
    uint32_t target = static_cast<uint32_t>(gfUserHeader[j].codeAddr);
    if (!tcode::inArea(target) || target >= cutAddr)
      gfUserHeader[j].codeAddr = static_cast<int32_t>(ownCodeAddr(j));
  }
}

void setEntry(uint32_t k, const char* name, int32_t value) {
  UserHeader& e = gfUserHeader[k];
  e = UserHeader{};
  for (uint32_t i = 0; i < 7 && name[i]; ++i) e.name[i] = name[i];
  e.codeAddr = value;
  e.attribute = kind::VARCON;
}
}  // namespace

// FORGET inside an open definition removes that definition too (it is always
// newer than the word named) and leaves compile state. An auto-start choice
// among the removed words is dropped, so a later word that takes the same
// entry does not start by itself.
void op_FORGET() {
  takeNextName();
  if (!findUserToken()) return raise(err::NOT_FOUND | err::CODE_ACCESS);
  gfTokenStart = gfTibPos;
  uint32_t k = gfParsed;
  if (k < kPredefined) return raise(err::CONTEXT);
  uint32_t cut = startIndex(k);
  if (cut > cfg::kCodeSize) cut = cfg::kCodeSize;
  restoreWordsRunning(cut, k);
  dropAutoFrom(k);
  if (gfCompiState) {
    gfCompiState = 0;
    gfTempNumBase = gfNumBase;
  }
  gfNextNameCompi = k;
  gfUserHeader[k].name[0] = 0;
  gfCodeIndex = cut;
  initTop();
}

void op_REPLACE() {
  int32_t b = getToken();
  if (b < 0) return raise(err::NOT_FOUND | err::CODE_ACCESS);
  if (isVarcon(static_cast<uint32_t>(b))) return raise(err::CONTEXT);
  int32_t c = getToken();
  if (c < 0) return raise(err::NOT_FOUND | err::CODE_ACCESS);
  if (isVarcon(static_cast<uint32_t>(c)) || c >= b) return raise(err::CONTEXT);
  gfUserHeader[c].codeAddr = gfUserHeader[b].codeAddr;
}

void op_RESTORE() {
  int32_t b = getToken();
  if (b < 0) return raise(err::NOT_FOUND | err::CODE_ACCESS);
  uint32_t k = static_cast<uint32_t>(b);
  if (isVarcon(k)) return raise(err::CONTEXT);
  uint32_t own = ownCodeAddr(k);
  if (static_cast<uint32_t>(gfUserHeader[k].codeAddr) < own) return raise(err::CONTEXT);
  gfUserHeader[k].codeAddr = static_cast<int32_t>(own);
}

// The empty project: the five predefined VARCONs, an empty code area and the
// default settings. The timer and the pins are left as they are.
void emptyForth() {
  gProject = 0;
  gfAuto = 0;
  gfBackProcess = 0;
  mmio::clear32(reg::RCC_CFGR, reg::RCC_CFGR_HPRE_MASK);
  gfSpiMode = 0;
  gfSpiBits = 8;
  gfSpiClock = 50;
  gfFreq = 0;
  gfPWM1 = -1;
  gfPWM2 = -1;
  gfStepSpeed = 0;
  setEntry(0, "V1", 0);
  setEntry(1, "V2", 0);
  setEntry(2, "V3", 0);
  setEntry(3, "V4", 0);
  setEntry(4, "NSTP", -1);
  gfNextNameCompi = kPredefined;
  gfUserHeader[kPredefined].name[0] = 0;
  gfCodeIndex = 0;
  for (uint32_t i = 0; i < cfg::kCodeSize; ++i) gfTCode[i] = 0;
  abortState();
}
