// The status LED and its service: dark for a moment after console activity.
#include "board/led.hpp"

#include "board/hal.hpp"
#include "board/regs.hpp"
#include "board/tick.hpp"

uint32_t gLEDCOUNT;
uint32_t gLedBusy;

namespace {
constexpr uint32_t kLedServicePeriod = 50;  // ms
constexpr uint32_t kLedDarkPeriods = 4;
// The modes in which activity darkens the LED for a moment.
bool blinking() { return gLedBusy == led::BLINK_RX || gLedBusy == led::BLINK_RX_TX; }
}  // namespace

void ledOn() { mmio::write32(reg::GPIOB_BSRR, reg::gpioSet(led::kPin)); }
void ledOff() { mmio::write32(reg::GPIOB_BSRR, reg::gpioReset(led::kPin)); }

void servSystem() {
  if (gSYSCOUNT != 0) return;
  gSYSCOUNT = kLedServicePeriod;
  if (gLEDCOUNT != 0 && --gLEDCOUNT == 0 && blinking()) ledOn();
}

void LED_Off() {
  if (!blinking()) return;
  ledOff();
  gLEDCOUNT = kLedDarkPeriods;
}
