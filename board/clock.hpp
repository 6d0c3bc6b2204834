// The clock tree (board/clock.cpp): its reset configuration and the 48 MHz
// set-up.
#pragma once

// The reset configuration; runs before RAM is initialised.
extern "C" void SystemInit();
// HSI/2 x 12 = 48 MHz for the core and both buses.
void SetSysClock();
// The AHB prescaler back to /1: the bus runs at the system clock (the empty project).
void busClockUndivided();
