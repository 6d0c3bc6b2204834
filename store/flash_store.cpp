// The flash project store: SAVE, LOAD, AUTOEXE, the settings page read at
// start-up and the project restore. The layout is store/layout.hpp's; the
// flash controller sequences are board/flash.cpp's.
#include "store/flash_store.hpp"

#include "board/flash.hpp"
#include "board/hal.hpp"
#include "board/pin_state.hpp"
#include "compiler/dictionary.hpp"
#include "core/config.hpp"
#include "core/console.hpp"
#include "core/format.hpp"
#include "core/outer.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"
#include "debug/listings.hpp"
#include "debug/maintain.hpp"
#include "store/layout.hpp"
#include "store/slot_check.hpp"
#include "words/io/io_words.hpp"

namespace {
constexpr uint32_t kNotConfirmed = 3;

uint8_t* dictBytes() { return reinterpret_cast<uint8_t*>(gfUserHeader); }
uint8_t* codeBytes() { return gfTCode; }

store::Settings currentSettings() {
  return store::Settings{gfNumBase, gfSpiMode, gfSpiBits, gfSpiClock, gfAuto, static_cast<uint32_t>(gfFreq),
                         gfPWM1,    gfPWM2};
}

// Asks for the project number popped from the stack: 0..2 when confirmed,
// -1 when out of range (no question asked), kNotConfirmed otherwise.
int32_t checkProjectNum(bool forSave) {
  uint32_t n = static_cast<uint32_t>(pop());
  if (n > 2) {
    raise(err::RANGE);
    return -1;
  }
  sendForm(F_TEXT " Project no." F_NIBBLE F_TEXT " ?", forSave ? "Save" : "Load", n,
           n == 0 ? "(=Empty Project)" : "");
  if (!conFirm()) return kNotConfirmed;
  return static_cast<int32_t>(n);
}

void pushFlashPage25() {
  flash::waitReady();
  flash::unlock();
  flash::erasePage(cfg::kSettingsAddr);
  flash::beginProgram();
  flash::program16(cfg::kSettingsAddr, store::settingsHalf(0, gfNumBase, gProject));
  flash::program16(cfg::kSettingsAddr + 2, store::settingsHalf(2, gfNumBase, gProject));
  flash::finish();
}

// All three pages are erased before any is programmed, then the slot is
// programmed in ascending order. A SAVE cut short thus leaves erased flash
// behind the last half-word written, never the older project's records or code:
// a record it wrote can only point at code it wrote or at erased code, which
// the check of a loaded project refuses.
void pushFlashProject() {
  uint32_t slot = store::slotAddr(gProject);
  if (slot == 0) return;
  store::Settings s = currentSettings();
  flash::waitReady();
  flash::unlock();
  for (uint32_t page = 0; page < store::kSlotSize; page += cfg::kFlashPage) flash::erasePage(slot + page);
  flash::beginProgram();
  for (uint32_t off = 0; off < store::kSlotSize; off += 2)
    flash::program16(slot + off, store::slotHalf(off, s, dictBytes(), codeBytes()));
  flash::finish();
}

// Complemented 32-bit words from flash into a RAM image, byte by byte so the
// image is little-endian as it was written.
void copyFromFlash(uint8_t* to, uint32_t from, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; i += 4) {
    uint32_t v = ~mmio::read32(from + i);
    to[i] = static_cast<uint8_t>(v);
    to[i + 1] = static_cast<uint8_t>(v >> 8);
    to[i + 2] = static_cast<uint8_t>(v >> 16);
    to[i + 3] = static_cast<uint8_t>(v >> 24);
  }
}

// Brings a slot with content into RAM. A slot whose tables do not hold a
// consistent project (a torn SAVE, flipped bits, foreign data) loses its
// records from the first bad one on; without the five predefined records it
// is no project at all and the caller falls back to the empty one. The tables
// are checked before any setting is applied, so a refused slot touches no
// output. `words` gets the number of words the slot's records name. Not
// inlined: its frame is gone before the report and the auto-start that follow
// it.
[[gnu::noinline]] bool restoreSlot(uint32_t slot, uint32_t* words) {
  copyFromFlash(dictBytes(), slot + store::kDictOffset, store::kDictSize);
  copyFromFlash(codeBytes(), slot + store::kCodeOffset, cfg::kCodeSize);
  // A dropped predefined record is cleared, which predefinedIntact sees.
  store::trimDictionary(words);
  if (!store::predefinedIntact()) return false;
  uint16_t header[8];
  for (uint32_t i = 0; i < 8; ++i) header[i] = mmio::read16(slot + 2 * i);
  store::Settings s = store::decodeHeader(header);
  gfNumBase = gfTempNumBase = s.numBase;
  gfSpiMode = s.spiMode;
  gfSpiBits = s.spiBits;
  gfSpiClock = s.spiClock;
  gfAuto = s.autoIndex;
  gfFreq = static_cast<int32_t>(s.freq);
  gfPWM1 = s.pwm1;
  if (gfFreq != 0) {
    subFREQ();
    subPWM1();
    gfPWM2 = s.pwm2;
    subPWM2();
  }
  return true;
}
}  // namespace

void popFlashPage25() {
  emptyForth();
  uint32_t base = 10, project = 0;
  if (store::decodeSettingsPage(mmio::read32(cfg::kSettingsAddr), &base, &project)) {
    gfNumBase = gfTempNumBase = base;
    gProject = project;
  }
}

// The project restore. An auto-start index that names no entry of the
// restored dictionary is cleared by abortState, never started. A project the
// check cut back (or refused) is told as such before the status report, which
// would show it as if it were whole.
void popFlashProject() {
  uint32_t slot = store::slotAddr(gProject);
  bool empty = slot == 0 || store::slotEmpty(mmio::read32(slot), mmio::read32(slot + 4));
  uint32_t words = 0;
  if (empty || !restoreSlot(slot, &words)) emptyForth();
  abortState();
  if (cancelPinLow()) gfAuto = 0;
  cancelPinPullDown();
  sendCR();
  if (gfNextNameCompi < words)
    sendForm("Damaged project: " F_NS32 " of " F_NS32 " words kept\r", gfNextNameCompi, words);
  op_QUEST();
  if (gfAuto != 0) {
    gfParsed = gfAuto - 1;
    interpretUserToken();
  }
}

void op_SAVEFLASH() {
  int32_t n = checkProjectNum(true);
  if (n < 0 || n > 2) return;
  gProject = static_cast<uint32_t>(n);
  pushFlashPage25();
  if (n != 0) pushFlashProject();
}

void op_LOADFLASH() {
  if (refusedWhileRunning()) return;
  int32_t n = checkProjectNum(false);
  if (n < 0 || n > 2) return;
  gProject = static_cast<uint32_t>(n);
  if (n == 0) {
    emptyForth();
    op_QUEST();
    return;
  }
  popFlashProject();
}

void op_AUTO() {
  uint32_t k = lookupNextName();
  if (k != kNoEntry)
    gfAuto = k + 1;
  else if (gfTokenstr[0] == '0')
    gfAuto = 0;
  else
    raise(err::NOT_FOUND | err::CODE_ACCESS);
}
