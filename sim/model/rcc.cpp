// Reset and clock control. The model's clock is always 48 MHz; RCC keeps the
// configuration the firmware writes, answers its ready flags (the PLL locks a
// little after PLLON) and resets the modelled peripherals through the *RSTR bits.
// Once the clock tree has reached 48 MHz, a configuration that takes the core,
// the bus or the console's USART2 elsewhere is a fault: the model's time, the
// tick and the console's baud rate would all have to follow it.
#include <algorithm>
#include <cstdio>
#include <string>

#include "sim/model/chip_impl.hpp"

namespace model {

namespace {
constexpr uint32_t kHsiOn = 1u << 0, kHsiRdy = 1u << 1, kPllOn = 1u << 24, kPllRdy = 1u << 25;
constexpr uint32_t kCrWritable = 0x010D00F9;    // HSION, HSITRIM, HSEON, HSEBYP, CSSON, PLLON
constexpr uint32_t kCfgrWritable = 0xFF3FC7F3;  // all but SWS and the reserved bits
constexpr uint32_t kCfgrPllBits = 0x003F8000;   // PLLSRC, PLLXTPRE, PLLMUL: fixed while the PLL runs
constexpr uint32_t kPllXtpre = 1u << 17;
constexpr uint32_t kCr2Hsi14Rdy = 1u << 1, kCr2Hsi48Rdy = 1u << 17;
constexpr uint32_t kAdcRst = 1u << 9, kTim3Rst = 1u << 1, kUsart2Rst = 1u << 17;
constexpr uint32_t kIopaRst = 1u << 17, kIopbRst = 1u << 18;
constexpr uint32_t kLsiRdy = 1u << 1;
constexpr uint64_t kHsiHz = 8000000, kHsi48Hz = 48000000;

// The clocks a configuration gives, in Hz (0: a source this board lacks).
struct Clocks {
  uint64_t sys, hclk, pclk, usart2;
};

Clocks clocksOf(const Rcc& r) {
  uint64_t prediv = (r.cfgr2 & 0xF) + 1;
  uint64_t mul = std::min<uint64_t>(((r.cfgr >> 18) & 0xF) + 2, 16);
  uint64_t pllIn[4] = {kHsiHz / 2, kHsiHz / prediv, 0, kHsi48Hz / prediv};  // HSI/2, HSI, HSE, HSI48
  uint64_t sysBySws[4] = {kHsiHz, 0, pllIn[(r.cfgr >> 15) & 3] * mul, kHsi48Hz};
  Clocks k{};
  k.sys = sysBySws[(r.cfgr >> 2) & 3];
  uint32_t hpre = (r.cfgr >> 4) & 0xF;  // 0xxx /1, 1000 /2 .. 1011 /16, 1100 /64 .. 1111 /512
  k.hclk = hpre < 8 ? k.sys : k.sys >> (hpre < 12 ? hpre - 7 : hpre - 6);
  uint32_t ppre = (r.cfgr >> 8) & 7;  // 0xx /1, 100 /2 .. 111 /16
  k.pclk = ppre < 4 ? k.hclk : k.hclk >> (ppre - 3);
  uint64_t usartBySw[4] = {k.pclk, k.sys, 0, kHsiHz};  // PCLK, SYSCLK, LSE, HSI
  k.usart2 = usartBySw[(r.cfgr3 >> 16) & 3];
  return k;
}

std::string mhz(uint64_t hz) {
  char text[24];
  std::snprintf(text, sizeof text, "%g MHz", static_cast<double>(hz) / 1e6);
  return text;
}
}  // namespace

void Chip::Impl::checkClock() {
  Clocks k = clocksOf(rcc);
  if (k.hclk == kCoreHz && k.pclk == kCoreHz && k.usart2 == kCoreHz) {
    rcc.clockReached = true;
    return;
  }
  if (!rcc.clockReached) return;  // on its way from the reset state
  fault(Fault::CLOCK, "clock switch (RCC_CFGR " + hex32(rccRead(0x04)) + "): the core would run at " +
                          mhz(k.hclk) + ", the bus at " + mhz(k.pclk) + ", the console's USART2 at " +
                          mhz(k.usart2) +
                          "; the simulator runs the chip at 48 MHz only (on the board the console's "
                          "baud rate follows the clock)");
}

uint32_t Chip::Impl::rccRead(uint32_t off) const {
  switch (off) {
    case 0x00: return rcc.cr;
    case 0x04: return rcc.cfgr | ((rcc.cfgr2 & 1) ? kPllXtpre : 0);
    case 0x08: return rcc.cir;
    case 0x0C: return rcc.apb2rstr;
    case 0x10: return rcc.apb1rstr;
    case 0x14: return rcc.ahbenr;
    case 0x18: return rcc.apb2enr;
    case 0x1C: return rcc.apb1enr;
    case 0x20: return rcc.bdcr;
    case 0x24: return rcc.csr | (iwdg.running ? kLsiRdy : 0);  // the watchdog keeps the LSI on
    case 0x28: return rcc.ahbrstr;
    case 0x2C: return rcc.cfgr2;
    case 0x30: return rcc.cfgr3;
    case 0x34: return rcc.cr2;
    default: return 0;
  }
}

// SWS follows SW once the selected source is ready.
void Chip::Impl::switchClock() {
  uint32_t sw = rcc.cfgr & 3;
  bool ready = (sw == 0 && (rcc.cr & kHsiRdy)) || (sw == 2 && (rcc.cr & kPllRdy)) ||
               (sw == 3 && (rcc.cr2 & kCr2Hsi48Rdy));  // no HSE crystal on this board
  if (ready) rcc.cfgr = (rcc.cfgr & ~0xCu) | (sw << 2);
  checkClock();
}

void Chip::Impl::rccWrite(uint32_t off, uint32_t v) {
  uint32_t sws = (rcc.cfgr >> 2) & 3;
  uint32_t pllSrc = (rcc.cfgr >> 15) & 3;
  switch (off) {
    case 0x00: {
      uint32_t old = rcc.cr;
      uint32_t w = (v & kCrWritable) | (old & 0x0000FF00);  // HSICAL is read-only
      // The clock that runs the system cannot be switched off.
      if (sws == 0 || (sws == 2 && pllSrc <= 1)) w |= kHsiOn;
      if (sws == 2) w |= kPllOn;
      if (w & kHsiOn) w |= kHsiRdy;
      if ((w & kPllOn) && !(old & kPllOn)) {
        bool srcReady = pllSrc <= 1 ? (w & kHsiRdy) != 0 : pllSrc == 3 && (rcc.cr2 & kCr2Hsi48Rdy) != 0;
        rcc.pllReadyAt = srcReady ? c.now_ + kPllLockCycles : kNever;
      } else if (w & kPllOn) {
        w |= old & kPllRdy;
      } else {
        rcc.pllReadyAt = kNever;
      }
      rcc.cr = w;
      switchClock();
      return;
    }
    case 0x04: {
      uint32_t w = v & kCfgrWritable;
      if (rcc.cr & kPllOn) {
        w = (w & ~kCfgrPllBits) | (rcc.cfgr & kCfgrPllBits);
      } else {
        rcc.cfgr2 = (rcc.cfgr2 & ~1u) | ((v & kPllXtpre) ? 1 : 0);
      }
      rcc.cfgr = (w & ~kPllXtpre) | (rcc.cfgr & 0xCu);
      switchClock();
      return;
    }
    case 0x08: rcc.cir = ((rcc.cir & 0xFF) & ~((v >> 16) & 0xFF)) | (v & 0x7F00); return;
    case 0x0C:
      rcc.apb2rstr = v & 0x00475A01;
      if (v & kAdcRst) adc = Adc();
      return;
    case 0x10:
      timSettle();  // the counter stops or resumes with its clock
      rcc.apb1rstr = v & 0x7AFE4933;
      if (v & kTim3Rst) resetTim();
      if (v & kUsart2Rst) resetUsart();
      updatePins();
      return;
    case 0x14: rcc.ahbenr = v & 0x017E0057; return;
    case 0x18: rcc.apb2enr = v & 0x00475A01; return;
    case 0x1C:
      timSettle();
      rcc.apb1enr = v & 0x7AFE4933;
      updatePins();
      return;
    case 0x20: rcc.bdcr = v & 0x0001831D; return;  // no LSE crystal: LSERDY stays 0
    case 0x24: {
      uint32_t w = (v & (1u << 24)) ? 0 : (rcc.csr & 0xFE800000);  // RMVF clears the flags
      if (v & 1) w |= 3;                                           // LSIRDY follows LSION
      rcc.csr = w;
      return;
    }
    case 0x28:
      rcc.ahbrstr = v & 0x017E0000;
      if (v & kIopaRst) resetGpio(0);
      if (v & kIopbRst) resetGpio(1);
      if (v & (kIopaRst | kIopbRst)) updatePins();
      return;
    case 0x2C:
      if (!(rcc.cr & kPllOn)) rcc.cfgr2 = v & 0xF;
      return;
    case 0x30:
      rcc.cfgr3 = v & 0x000F01D3;
      checkClock();
      return;
    case 0x34: {
      uint32_t w = (v & 0x000100FD) | (rcc.cr2 & 0xFF00FF00);
      if (w & 1) w |= kCr2Hsi14Rdy;
      if (w & (1u << 16)) w |= kCr2Hsi48Rdy;
      rcc.cr2 = w;
      switchClock();
      return;
    }
    default: return;
  }
}

void Chip::Impl::rccEvent() {
  rcc.pllReadyAt = kNever;
  rcc.cr |= kPllRdy;
  switchClock();
}

}  // namespace model
