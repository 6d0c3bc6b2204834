// The independent watchdog (IWDG) and the system reset it brings. The
// watchdog counts on the LSI, taken as 40 kHz: 0xCCCC in KR starts it from
// 0xFFF, 0xAAAA reloads it from RLR (a reload while the counter is above the
// window, WINR, resets at once), 0x5555 opens PR, RLR and WINR to one series
// of writes; nothing stops it but a reset. It resets the chip when its counter
// would go below 0: (RLR + 1) prescaler periods after a reload, 409.6 ms with
// the reset values.
#include "sim/model/chip_impl.hpp"

namespace model {

namespace {
constexpr uint64_t kLsiCycles = kCoreHz / 40000;  // one LSI period: 1200 cycles
constexpr uint32_t kKeyStart = 0xCCCC, kKeyReload = 0xAAAA, kKeyUnlock = 0x5555;
constexpr uint32_t kCounterStart = 0xFFF;
constexpr uint64_t kUpdateLsiPeriods = 5;     // for a new PR, RLR or WINR value
constexpr uint32_t kIwdgRstf = 1u << 29;      // RCC_CSR
constexpr uint32_t kResetFlags = 0xFE800000;  // RCC_CSR's flags, which a system reset keeps

// Cycles per count: 4 << PR LSI periods, PR 6 and 7 both dividing by 256.
uint64_t countCycles(uint32_t pr) { return (4ull << (pr < 6 ? pr : 6)) * kLsiCycles; }

uint32_t counterAt(const Iwdg& w, uint64_t now) {
  uint64_t counted = (now - w.loadAt) / countCycles(w.pr);
  return counted >= w.loaded ? 0 : w.loaded - static_cast<uint32_t>(counted);
}

void load(Iwdg& w, uint32_t value, uint64_t now) {
  w.loaded = value;
  w.loadAt = now;
  w.expireAt = now + (value + 1ull) * countCycles(w.pr);
}
}  // namespace

uint32_t Chip::Impl::iwdgRead(uint32_t off) const {
  switch (off) {
    case 0x04: return iwdg.pr;
    case 0x08: return iwdg.rlr;
    case 0x0C: {
      uint32_t sr = 0;
      for (uint32_t i = 0; i < 3; ++i)
        if (c.now_ < iwdg.busyUntil[i]) sr |= 1u << i;
      return sr;
    }
    case 0x10: return iwdg.winr;
    default: return 0;  // KR is write-only
  }
}

void Chip::Impl::iwdgWrite(uint32_t off, uint32_t v) {
  uint64_t now = c.now_;
  if (off == 0x00) {
    uint32_t key = v & 0xFFFF;
    iwdg.unlocked = key == kKeyUnlock;
    if (key == kKeyStart && !iwdg.running) {
      iwdg.running = true;
      load(iwdg, kCounterStart, now);
    } else if (key == kKeyReload && iwdg.running) {
      if (counterAt(iwdg, now) > iwdg.winr) return systemReset(kIwdgRstf);
      load(iwdg, iwdg.rlr, now);
    }
    return;
  }
  if (!iwdg.unlocked || (off != 0x04 && off != 0x08 && off != 0x10)) return;
  uint64_t& busy = iwdg.busyUntil[off == 0x04 ? 0 : off == 0x08 ? 1 : 2];
  if (now < busy) return;
  busy = now + kUpdateLsiPeriods * kLsiCycles;
  if (off == 0x04) {
    // The count goes on from where it stands, at the new pace.
    uint32_t count = counterAt(iwdg, now);
    iwdg.pr = v & 7;
    if (iwdg.running) load(iwdg, count, now);
  } else if (off == 0x08) {
    iwdg.rlr = v & 0xFFF;
  } else {
    iwdg.winr = v & 0xFFF;
    if (iwdg.running) load(iwdg, iwdg.rlr, now);  // a new window reloads the counter
  }
}

void Chip::Impl::iwdgEvent() { systemReset(kIwdgRstf); }

// As the reset pin would: every register to its reset value. What the chip
// keeps: its flash and SRAM, RCC_CSR's reset flags, and what is outside it.
void Chip::Impl::systemReset(uint32_t flag) {
  uint32_t flags = (rcc.csr & kResetFlags) | flag;
  rcc = Rcc();
  rcc.csr = flags;
  fl = FlashIf();
  resetGpio(0);
  resetGpio(1);
  resetUsart();
  st = SysTick();
  nvic = Nvic();
  resetTim();
  adc = Adc();
  iwdg = Iwdg();
  plain.clear();
  c.resetPending_ = true;
  updatePins();
}

bool Chip::takeReset() {
  bool was = resetPending_;
  resetPending_ = false;
  return was;
}

}  // namespace model
