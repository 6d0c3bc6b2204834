// What the hardware words offer the other rooms: their settings, which ? shows
// and SAVE stores, and the helpers that apply them (words/io/outputs.cpp,
// analog_spi.cpp, timing_words.cpp).
#pragma once
#include <cstdint>

// Frequency, PWM and stepper settings (words/io/outputs.cpp).
extern int32_t gfFreq;
extern int32_t gfPWM1;
extern int32_t gfPWM2;
extern int32_t gfStepSpeed;
extern uint32_t gfStepPhase;
// SPI settings (words/io/analog_spi.cpp).
extern uint32_t gfSpiMode;
extern uint32_t gfSpiBits;
extern uint32_t gfSpiClock;

// The outputs made to follow their settings, as a restored project needs.
void subFREQ();
void subPWM1();
void subPWM2();
// The stepper's next step, when NSTP allows one.
void subMOT();
// The fetch loop's and the waits' stepper poll: a step when its time has come.
void stepperPoll();
// A pin word or RADC takes PA6 or PA7 (m = 6, 7) from its PWM output.
void checkPWM(uint32_t m);

// hal::busyWait, with a due Ctrl-B notice sent between its slices: the pauses
// of SPI and the ADC and XNOP, long loops that poll nothing else.
void busyPause(uint32_t passes);
