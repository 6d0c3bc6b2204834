// Dictionary maintenance: FORGET, REPLACE, RESTORE and the empty project.
#include "debug/maintain.hpp"

#include "board/clock.hpp"
#include "compiler/dictionary.hpp"
#include "core/config.hpp"
#include "core/outer.hpp"
#include "core/state.hpp"
#include "debug/backctrl.hpp"
#include "words/io/io_calc.hpp"
#include "words/io/io_words.hpp"

namespace {
uint32_t ownCodeAddr(uint32_t k) { return codeAddrOf(startIndexOf(k)); }

void setPredefined(uint32_t k) {
  UserHeader& e = gfUserHeader[k];
  e = UserHeader{};
  for (uint32_t i = 0; i < 7 && kPredefined[k].name[i]; ++i) e.name[i] = kPredefined[k].name[i];
  e.codeAddr = kPredefined[k].value;
  e.attribute = kind::VARCON;
}
}  // namespace

void restoreLostReplacements(uint32_t entries) {
  for (uint32_t k = 0; k < entries; ++k) {
    if (isVarcon(k)) continue;
    uint32_t target = static_cast<uint32_t>(gfUserHeader[k].codeAddr);
    bool named = target == ownCodeAddr(k);
    for (uint32_t j = k + 1; j < entries && !named; ++j) named = !isVarcon(j) && target == ownCodeAddr(j);
    if (!named) gfUserHeader[k].codeAddr = static_cast<int32_t>(ownCodeAddr(k));
  }
}

// FORGET inside an open definition removes that definition too (it is always
// newer than the word named) and leaves compile state. An auto-start choice
// among the removed words is dropped, so a later word that takes the same
// entry does not start by itself.
void op_FORGET() {
  if (refusedWhileRunning()) return;
  uint32_t nameColumn;
  uint32_t k = lookupNextName(NameScope::ANY, &nameColumn);
  if (k == kNoEntry) {
    gfTokenStart = nameColumn;
    return raise(err::NOT_FOUND | err::CODE_ACCESS);
  }
  if (k < cfg::kPredefinedEntries) return raise(err::CONTEXT);
  uint32_t cut = startIndexOf(k);
  if (cut > cfg::kCodeSize) cut = cfg::kCodeSize;
  // A word that REPLACE pointed at code being removed gets its own code back,
  // so it never runs freed or reused code.
  restoreLostReplacements(k);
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

// REPLACE and RESTORE never see a definition that is still open.
void op_REPLACE() {
  uint32_t b = lookupNextName(NameScope::FINISHED);
  if (b == kNoEntry) return raise(err::NOT_FOUND | err::CODE_ACCESS);
  if (isVarcon(b)) return raise(err::CONTEXT);
  uint32_t c = lookupNextName(NameScope::FINISHED);
  if (c == kNoEntry) return raise(err::NOT_FOUND | err::CODE_ACCESS);
  if (isVarcon(c) || c >= b) return raise(err::CONTEXT);
  gfUserHeader[c].codeAddr = gfUserHeader[b].codeAddr;
}

void op_RESTORE() {
  uint32_t k = lookupNextName(NameScope::FINISHED);
  if (k == kNoEntry) return raise(err::NOT_FOUND | err::CODE_ACCESS);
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
  backControlOff();
  busClockUndivided();
  gfSpiMode = hw::kSpiModeDefault;
  gfSpiBits = hw::kSpiBitsDefault;
  gfSpiClock = hw::kSpiClockDefault;
  gfFreq = 0;
  gfPWM1 = hw::kPwmOff;
  gfPWM2 = hw::kPwmOff;
  gfStepSpeed = 0;
  for (uint32_t k = 0; k < cfg::kPredefinedEntries; ++k) setPredefined(k);
  gfNextNameCompi = cfg::kPredefinedEntries;
  gfUserHeader[cfg::kPredefinedEntries].name[0] = 0;
  gfCodeIndex = 0;
  for (uint32_t i = 0; i < cfg::kCodeSize; ++i) gfTCode[i] = 0;
  abortState();
}
