// The 1 ms system tick, its 50 ms service of the status LED and millisecond
// delays.
#include "board/tick.hpp"

#include "board/hal.hpp"
#include "board/led.hpp"
#include "core/config.hpp"

// The tick interrupt lowers shared counters to zero, and foreground code reloads and polls them to
// pace the LED service and delays.
uint32_t SystemCoreClock = cfg::kCoreClock;
volatile uint32_t gSYSCOUNT;
volatile uint32_t gDELAYCOUNT;
volatile uint32_t gfMSCOUNT;
volatile uint32_t gfTIXCOUNT;
volatile int32_t gfSTEPCOUNT;
volatile uint32_t gfRandom;

namespace {
constexpr uint32_t kLedServicePeriod = 50;  // ms
inline void countDown(volatile uint32_t& c) {
  if (c) c = c - 1;
}
}  // namespace

extern "C" __attribute__((used)) void tickInterrupt() {
  countDown(gSYSCOUNT);
  countDown(gDELAYCOUNT);
  countDown(gfMSCOUNT);
  countDown(gfTIXCOUNT);
  int32_t steps = gfSTEPCOUNT;
  if (steps > 0) {
    // Stored before the hook runs, so a count loaded by the hook is not overwritten.
    gfSTEPCOUNT = --steps;
    if (steps == 0) stepCountdownEnded();
  }
  // Xorshift step: a nonzero state never becomes 0, but 0 stays 0.
  uint32_t x = gfRandom;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  gfRandom = x;
}

void servSystem() {
  if (gSYSCOUNT != 0) return;
  gSYSCOUNT = kLedServicePeriod;
  // Counts services, not ticks: 3 runs out on the third 50 ms pass.
  if (gLEDCOUNT != 0 && --gLEDCOUNT == 0 && ledBlinking()) ledOn();
}

void msDelay(uint32_t ms) {
  gDELAYCOUNT = ms;
  // A delay of 0 returns without serving the LED.
  while (gDELAYCOUNT != 0) {
    servSystem();
    hal::idlePass();
  }
}
