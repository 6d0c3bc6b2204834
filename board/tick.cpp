// The 1 ms system tick, the status LED service and millisecond delays.
#include "board/board.hpp"
#include "board/hal.hpp"
#include "board/regs.hpp"
#include "core/forth.hpp"

uint32_t SystemCoreClock = cfg::kCoreClock;
volatile uint32_t gSYSCOUNT;
volatile uint32_t gDELAYCOUNT;
volatile uint32_t gfMSCOUNT;
volatile uint32_t gfTIXCOUNT;
volatile int32_t gfSTEPCOUNT;
volatile uint32_t gfRandom;
uint32_t gLEDCOUNT;
uint32_t gLedBusy;

namespace {
constexpr uint32_t kLedServicePeriod = 50;  // ms
constexpr uint32_t kLedDarkPeriods = 4;
inline void countDown(volatile uint32_t& c) {
  if (c) c = c - 1;
}
// The modes in which activity darkens the LED for a moment.
bool blinking() { return gLedBusy == led::BLINK_RX || gLedBusy == led::BLINK_RX_TX; }
}  // namespace

void needAttentionFromInterrupt() {
  needAttention();
  mmio::write32(reg::SCB_ICSR, reg::SCB_ICSR_PENDSVSET);
}

extern "C" __attribute__((used)) void tickInterrupt() {
  countDown(gSYSCOUNT);
  countDown(gDELAYCOUNT);
  countDown(gfMSCOUNT);
  countDown(gfTIXCOUNT);
  int32_t steps = gfSTEPCOUNT;
  if (steps > 0) {
    gfSTEPCOUNT = --steps;
    if (steps == 0) needAttentionFromInterrupt();  // the fetch loop's stepper poll is due
  }
  uint32_t x = gfRandom;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  gfRandom = x;
}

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

void msDelay(uint32_t ms) {
  gDELAYCOUNT = ms;
  while (gDELAYCOUNT != 0) {
    servSystem();
    hal::idlePass();
  }
}
