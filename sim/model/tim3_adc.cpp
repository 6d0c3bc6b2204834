// TIM3 and the ADC. TIM3 counts up from the clock without being stepped: CNT
// and the channel outputs (PWM modes 1 and 2, forced levels) are computed
// when asked, and edges become events only while someone records pin levels.
// It counts only while enabled (CEN) and clocked (TIM3EN, not held in reset);
// a new prescaler value takes effect at the next update event (the wrap).
// The ADC converts the selected channels, in scan order, each after its
// sampling plus conversion time: a channel whose pin something drives (an
// output on its node, a held pin) reads that level, 0 or full scale; any
// other reads the value set with setAdc.
#include <algorithm>

#include "sim/model/chip_impl.hpp"

namespace model {

namespace {
constexpr uint32_t kCen = 1u << 0;
constexpr uint32_t kTim3Bit = 1u << 1;  // APB1ENR.TIM3EN, APB1RSTR.TIM3RST
constexpr uint32_t kAdRdy = 1u << 0, kEosmp = 1u << 1, kEoc = 1u << 2, kEos = 1u << 3;
constexpr uint32_t kOvr = 1u << 4;
constexpr uint32_t kAdEn = 1u << 0, kAdDis = 1u << 1, kAdStart = 1u << 2, kAdStp = 1u << 4;
constexpr uint32_t kAdCal = 1u << 31;
constexpr uint32_t kScanDir = 1u << 2, kAlign = 1u << 5, kOvrMod = 1u << 12, kCont = 1u << 13;
constexpr uint64_t kAdcReadyCycles = 48;  // about 1 us
constexpr uint64_t kAdcCalCycles = 400;   // 83 ADC clocks at 12 MHz, rounded up
constexpr int kAdcChannels = 19;

// Sampling times of SMPR in half ADC clocks (1.5 .. 239.5 clocks).
constexpr uint32_t kSampleHalfClocks[8] = {3, 15, 27, 57, 83, 111, 143, 479};
constexpr uint16_t kAdcFullScale = 0xFFF;

// The pin of an external channel on this package: ADC_IN0..7 are PA0..PA7,
// ADC_IN8 and 9 are PB0 and PB1; -1 for the others.
int adcPin(int channel) {
  if (channel <= 7) return channel;
  return channel <= 9 ? 16 + channel - 8 : -1;
}
}  // namespace

uint16_t Chip::Impl::adcInput(int channel) const {
  int pin = adcPin(channel);
  int pull = -1;
  int drive = pin >= 0 ? nodeDrive(pin, &pull) : -1;
  if (drive == 0 || drive == 1) return drive ? kAdcFullScale : 0;
  return adcValue[channel];
}

bool Chip::Impl::timClocked() const { return (rcc.apb1enr & kTim3Bit) && !(rcc.apb1rstr & kTim3Bit); }

bool Chip::Impl::timCounting() const { return (tim.cr1 & kCen) && tim.arr != 0 && timClocked(); }

TimBase Chip::Impl::timBase(uint64_t t) const {
  TimBase b{tim.start, tim.cnt0, tim.pscActive + 1ull};
  if (tim.psc == tim.pscActive || !timCounting()) return b;
  uint64_t wrap = tim.start + (tim.arr + 1ull - tim.cnt0 % (tim.arr + 1ull)) * b.pace;
  if (t >= wrap) b = TimBase{wrap, 0, tim.psc + 1ull};
  return b;
}

// A stopped counter starts from now when it runs again; a running one is
// re-based on the count in progress, keeping its prescaler phase.
void Chip::Impl::timSettle() {
  if (!timCounting()) {
    tim.start = c.now_;
    return;
  }
  TimBase b = timBase(c.now_);
  uint64_t ticks = (c.now_ - b.start) / b.pace;
  tim.cnt0 = static_cast<uint32_t>((b.cnt0 + ticks) % (tim.arr + 1ull));
  tim.start = b.start + ticks * b.pace;
  tim.pscActive = static_cast<uint32_t>(b.pace - 1);
}

uint32_t Chip::Impl::timCount(uint64_t t) const {
  if (!timCounting()) return tim.cnt0;
  TimBase b = timBase(t);
  uint64_t ticks = (t - b.start) / b.pace;
  return static_cast<uint32_t>((b.cnt0 + ticks) % (tim.arr + 1ull));
}

int Chip::Impl::timOutput(int channel) const {
  uint32_t ccmr = channel < 2 ? tim.ccmr1 : tim.ccmr2;
  uint32_t shift = 8 * (channel % 2);
  if ((ccmr >> shift) & 3) return -1;                 // input capture
  if (!((tim.ccer >> (4 * channel)) & 1)) return -1;  // output disabled
  uint32_t cnt = timCount(c.now_);
  uint32_t ccr = tim.ccr[channel];
  int ref = 0;
  switch ((ccmr >> (shift + 4)) & 7) {
    case 5: ref = 1; break;
    case 6: ref = cnt < ccr; break;
    case 7: ref = cnt >= ccr; break;
    default: ref = 0; break;  // frozen, match modes and force inactive
  }
  return ((tim.ccer >> (4 * channel + 1)) & 1) ? !ref : ref;
}

// The next time a PWM output that reaches a pin changes: when the counter
// reaches the compare value or wraps to 0.
uint64_t Chip::Impl::timNextEdge() const {
  if (!timCounting()) return kNever;
  struct Route {
    int port, bit, channel;
  };
  static constexpr Route kRoutes[] = {{0, 6, 0}, {0, 7, 1}, {1, 4, 0}, {1, 5, 1}, {1, 0, 2}, {1, 1, 3}};
  uint64_t now = c.now_;
  TimBase b = timBase(now);
  uint64_t p = b.pace;
  uint64_t toTick = p - (now - b.start) % p;
  uint32_t cnt = timCount(now);
  uint64_t best = kNever;
  for (const Route& r : kRoutes) {
    const Gpio& g = gpio[r.port];
    bool af1 = ((g.moder >> (2 * r.bit)) & 3) == 2 && ((g.afr[r.bit / 8] >> (4 * (r.bit % 8))) & 0xF) == 1;
    if (!af1 || timOutput(r.channel) < 0) continue;
    uint32_t mode = ((r.channel < 2 ? tim.ccmr1 : tim.ccmr2) >> (8 * (r.channel % 2) + 4)) & 7;
    uint32_t ccr = tim.ccr[r.channel];
    if ((mode != 6 && mode != 7) || ccr == 0 || ccr > tim.arr) continue;
    uint64_t ticks = cnt < ccr ? ccr - cnt : tim.arr + 1ull - cnt;
    best = std::min(best, now + toTick + (ticks - 1) * p);
  }
  return best;
}

void Chip::Impl::resetTim() {
  tim = Tim3();
  updatePins();
}

uint32_t Chip::Impl::timRead(uint32_t off) const {
  if (!timClocked()) return 0;
  switch (off) {
    case 0x00: return tim.cr1;
    case 0x04: return tim.cr2;
    case 0x08: return tim.smcr;
    case 0x0C: return tim.dier;
    case 0x10: return tim.sr;
    case 0x18: return tim.ccmr1;
    case 0x1C: return tim.ccmr2;
    case 0x20: return tim.ccer;
    case 0x24: return timCount(c.now_);
    case 0x28: return tim.psc;
    case 0x2C: return tim.arr;
    case 0x34: return tim.ccr[0];
    case 0x38: return tim.ccr[1];
    case 0x3C: return tim.ccr[2];
    case 0x40: return tim.ccr[3];
    case 0x48: return tim.dcr;
    default: return 0;
  }
}

void Chip::Impl::timWrite(uint32_t off, uint32_t v) {
  if (!timClocked()) return;
  uint64_t now = c.now_;
  switch (off) {
    case 0x00:
      timSettle();
      tim.cr1 = v & 0x3FF;
      break;
    case 0x04: tim.cr2 = v & 0xF8; break;
    case 0x08: tim.smcr = v & 0xFFF7; break;
    case 0x0C: tim.dier = v & 0x5F5F; break;
    case 0x10: tim.sr &= v; break;  // rc_w0
    case 0x14:
      if (v & 1) {  // UG: update event
        tim.cnt0 = 0;
        tim.start = now;
        tim.pscActive = tim.psc;
        tim.sr |= 1;
      }
      break;
    case 0x18: tim.ccmr1 = v & 0xFFFF; break;
    case 0x1C: tim.ccmr2 = v & 0xFFFF; break;
    case 0x20: tim.ccer = v & 0xBBBB; break;
    case 0x24:
      timSettle();
      tim.cnt0 = v & 0xFFFF;
      break;
    case 0x28:
      timSettle();
      tim.psc = v & 0xFFFF;
      break;
    case 0x2C:
      timSettle();
      tim.arr = v & 0xFFFF;
      break;
    case 0x34: tim.ccr[0] = v & 0xFFFF; break;
    case 0x38: tim.ccr[1] = v & 0xFFFF; break;
    case 0x3C: tim.ccr[2] = v & 0xFFFF; break;
    case 0x40: tim.ccr[3] = v & 0xFFFF; break;
    case 0x48: tim.dcr = v & 0x1F1F; break;
    default: return;
  }
  updatePins();
}

uint64_t Chip::Impl::adcConversionCycles() const {
  uint64_t halfClocks = kSampleHalfClocks[adc.smpr & 7] + 25;  // + 12.5 clocks
  switch (adc.cfgr2 >> 30) {
    case 1: return halfClocks;                    // PCLK/2: 2 cycles per ADC clock
    case 2: return halfClocks * 2;                // PCLK/4
    default: return (halfClocks * 24 + 13) / 14;  // HSI14
  }
}

// Schedules the conversion of the first selected channel from `from` on, in
// scan order; with none left the ADC has nothing to do.
void Chip::Impl::adcStartConversion(int from) {
  bool down = adc.cfgr1 & kScanDir;
  for (int ch = from; ch >= 0 && ch < kAdcChannels; ch += down ? -1 : 1) {
    if (!((adc.chselr >> ch) & 1)) continue;
    adc.channel = ch;
    adc.action = Adc::CONVERT;
    adc.at = c.now_ + adcConversionCycles();
    return;
  }
  adc.action = Adc::NONE;
  adc.at = kNever;
}

void Chip::Impl::adcEvent() {
  Adc::Action action = adc.action;
  adc.action = Adc::NONE;
  adc.at = kNever;
  switch (action) {
    case Adc::READY:
      adc.ready = true;
      adc.isr |= kAdRdy;
      return;
    case Adc::CALIBRATE:
      adc.cr &= ~kAdCal;
      adc.dr = 0;  // calibration factor
      return;
    case Adc::CONVERT: {
      uint32_t res = (adc.cfgr1 >> 3) & 3;
      uint32_t value = adcInput(adc.channel) >> (2 * res);
      if (adc.cfgr1 & kAlign) value <<= res == 3 ? 2 : 4 + 2 * res;
      if (adc.isr & kEoc) {
        adc.isr |= kOvr;
        if (adc.cfgr1 & kOvrMod) adc.dr = value;
      } else {
        adc.dr = value;
      }
      adc.isr |= kEoc | kEosmp;
      bool down = adc.cfgr1 & kScanDir;
      adcStartConversion(adc.channel + (down ? -1 : 1));
      if (adc.action == Adc::CONVERT) return;
      adc.isr |= kEos;
      if (adc.cfgr1 & kCont) {
        adcStartConversion(down ? kAdcChannels - 1 : 0);
      } else {
        adc.cr &= ~kAdStart;
      }
      return;
    }
    case Adc::NONE: return;
  }
}

uint32_t Chip::Impl::adcRead(uint32_t off, bool effects) {
  if (!adcClocked()) return 0;
  switch (off) {
    case 0x00: return adc.isr;
    case 0x04: return adc.ier;
    case 0x08: return adc.cr;
    case 0x0C: return adc.cfgr1;
    case 0x10: return adc.cfgr2;
    case 0x14: return adc.smpr;
    case 0x20: return adc.tr;
    case 0x28: return adc.chselr;
    case 0x40:
      if (effects) adc.isr &= ~kEoc;
      return adc.dr;
    case 0x308: return adc.ccr;
    default: return 0;
  }
}

void Chip::Impl::adcWrite(uint32_t off, uint32_t v) {
  if (!adcClocked()) return;
  switch (off) {
    case 0x00: adc.isr &= ~(v & 0x9F); return;
    case 0x04: adc.ier = v & 0x9F; return;
    case 0x08:
      if ((v & kAdCal) && !(adc.cr & kAdEn)) {
        adc.cr |= kAdCal;
        adc.action = Adc::CALIBRATE;
        adc.at = c.now_ + kAdcCalCycles;
      } else if ((v & kAdEn) && !(adc.cr & (kAdEn | kAdCal))) {
        adc.cr |= kAdEn;
        adc.action = Adc::READY;
        adc.at = c.now_ + kAdcReadyCycles;
      }
      if ((v & kAdDis) && (adc.cr & kAdEn)) {
        adc.cr &= ~(kAdEn | kAdStart);
        adc.ready = false;
        adc.action = Adc::NONE;
        adc.at = kNever;
      } else if ((v & kAdStp) && (adc.cr & kAdStart)) {
        adc.cr &= ~kAdStart;
        adc.action = Adc::NONE;
        adc.at = kNever;
      } else if ((v & kAdStart) && adc.ready && !(adc.cr & kAdStart)) {
        adc.cr |= kAdStart;
        adcStartConversion((adc.cfgr1 & kScanDir) ? kAdcChannels - 1 : 0);
      }
      return;
    case 0x0C: adc.cfgr1 = v & 0x7CC1FDFF; return;
    case 0x10: adc.cfgr2 = v & 0xC0000000; return;
    case 0x14: adc.smpr = v & 7; return;
    case 0x20: adc.tr = v & 0x0FFF0FFF; return;
    case 0x28: adc.chselr = v & 0x7FFFF; return;
    case 0x308: adc.ccr = v & 0x01C00000; return;
    default: return;
  }
}

void Chip::setAdc(int channel, uint16_t value) {
  if (channel < 0 || channel >= kAdcChannels) return;
  impl_->adcValue[channel] = value & 0xFFF;
}

}  // namespace model
