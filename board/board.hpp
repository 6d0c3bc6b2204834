// Board services for the interpreter rooms: console transmit and receive ring,
// tick countdowns, status LED, delays, flash store programming, start-up.
#pragma once
#include <cstdint>

#include "core/config.hpp"

// Receive ring (filled by receiveInterrupt, read by the main thread).
extern volatile uint8_t gUSART_RXBUF[cfg::kRxRingSize];
extern volatile uint8_t* volatile gUSART_RXHEAD;
extern volatile uint8_t* volatile gUSART_RXTAIL;
extern volatile uint8_t* const gUSART_RXBUFTOP;
extern volatile uint32_t gRxDropped;  // bytes dropped because the ring held 511 unread

// Millisecond countdowns and the random state, advanced by tickInterrupt.
extern volatile uint32_t gSYSCOUNT;
extern volatile uint32_t gDELAYCOUNT;
extern volatile uint32_t gfMSCOUNT;
extern volatile uint32_t gfTIXCOUNT;
extern volatile int32_t gfSTEPCOUNT;
extern volatile uint32_t gfRandom;
extern uint32_t gLEDCOUNT;
extern uint32_t SystemCoreClock;

// The status LED on PB3 and the modes of gLedBusy, set by the LED word
// (BLINK_RX after every reset).
namespace led {
constexpr uint32_t kPin = 3;  // of port B
enum Mode : uint32_t {
  OFF = 0,          // off; activity leaves it alone
  ON = 1,           // on; activity leaves it alone
  BLINK_RX = 2,     // dark for a moment after every byte received
  BLINK_RX_TX = 3,  // dark for a moment after every byte received or sent
};
}  // namespace led
extern uint32_t gLedBusy;

// The hardware settings of the empty project, and the ranges the words and the
// store keep them in.
namespace hw {
constexpr uint32_t kSpiModeDefault = 0;
constexpr uint32_t kSpiBitsDefault = 8;
constexpr uint32_t kSpiClockDefault = 50;
constexpr uint32_t kSpiBitsMin = 4;
constexpr uint32_t kSpiBitsMax = 32;
constexpr int32_t kPwmOff = -1;  // PWM1 and PWM2 off; also their default
constexpr int32_t kPwmMax = 2000;
}  // namespace hw

// Settings of the hardware words, shown by ? and stored by SAVE.
extern int32_t gfFreq;
extern int32_t gfPWM1;
extern int32_t gfPWM2;
extern int32_t gfStepSpeed;
extern uint32_t gfStepPhase;
extern uint32_t gfSpiMode;
extern uint32_t gfSpiBits;
extern uint32_t gfSpiClock;

extern "C" {
// The interrupts' handlers (the vectors of SysTick and USART2).
void tickInterrupt();
void receiveInterrupt();
// On the chip PendSV's: the attention an interrupt asked for passed on to the
// fetch loop it interrupted (board/chip/interrupt_entry.cpp).
void PendSV_Handler();
void SystemInit();
}
// needAttention in an interrupt's handler: PendSV, pended with it, runs last
// before the thread goes on and stops the fetch loop there after its
// instruction (on the host it does nothing; the host's loop reads the word).
void needAttentionFromInterrupt();

void firmwareMain();  // the start-up sequence, then the main loop; never returns
void SetSysClock();
void initUsart2();
void msDelay(uint32_t ms);
// hal::busyWait, with a due Ctrl-B notice sent between its slices: the pauses
// of SPI and the ADC and XNOP, long loops that poll nothing else.
void busyPause(uint32_t passes);
void servSystem();
void LED_Off();
void ledOn();
void ledOff();
// The AHB prescaler back to /1: the bus runs at the system clock (the empty project).
void busClockUndivided();
// The auto-start cancel pin PA9: whether it reads low, and switching it to its
// pull-down (it has a pull-up from power-up to the first project restore).
bool cancelPinLow();
void cancelPinPullDown();
// PA0's output latch, set while the DC motor runs in reverse.
bool motorReversed();

// Hardware-word helpers that other rooms call.
void subFREQ();
void subPWM1();
void subPWM2();
void subMOT();
// A pin word or RADC takes PA6 or PA7 (m = 6, 7) from its PWM output.
void checkPWM(uint32_t m);

// Flash store programming (register sequences of the flash interface).
namespace flash {
void waitReady();
void unlock();
void erasePage(uint32_t pageAddr);
void beginProgram();
void program16(uint32_t addr, uint16_t value);
void endProgram();  // clear PG
void finish();      // clear PG, lock, wait 10 ms
}  // namespace flash

// Project store operations called by the start-up.
void popFlashPage25();
void popFlashProject();
