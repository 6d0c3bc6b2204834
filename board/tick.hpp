// The 1 ms system tick (board/tick.cpp): the millisecond countdowns, the
// random state, the system service and millisecond delays.
#pragma once
#include <cstdint>

// Counted down, or advanced, by tickInterrupt.
extern volatile uint32_t gSYSCOUNT;
extern volatile uint32_t gDELAYCOUNT;
extern volatile uint32_t gfMSCOUNT;
extern volatile uint32_t gfTIXCOUNT;
extern volatile int32_t gfSTEPCOUNT;
extern volatile uint32_t gfRandom;
extern uint32_t SystemCoreClock;

// The vector of SysTick.
extern "C" void tickInterrupt();
// Every 50 ms (by gSYSCOUNT): the status LED lit again after its dark moment.
void servSystem();
// Waits `ms` ticks, serving the status LED.
void msDelay(uint32_t ms);

// Hook of the stepper above the driver, which defines it: gfSTEPCOUNT has
// counted down to 0 in the interrupt.
void stepCountdownEnded();
