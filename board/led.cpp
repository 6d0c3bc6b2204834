// The status LED: on, off, and dark for a moment after console activity.
#include "board/led.hpp"

#include "board/hal.hpp"
#include "board/regs.hpp"

uint32_t gLEDCOUNT;
uint32_t gLedBusy;

namespace {
constexpr uint32_t kLedDarkPeriods = 4;
}  // namespace

void ledOn() { mmio::write32(reg::GPIOB + reg::GPIO_BSRR, reg::gpioSet(led::kPin)); }
void ledOff() { mmio::write32(reg::GPIOB + reg::GPIO_BSRR, reg::gpioReset(led::kPin)); }

void LED_Off() {
  if (!ledBlinking()) return;
  ledOff();
  gLEDCOUNT = kLedDarkPeriods;
}
