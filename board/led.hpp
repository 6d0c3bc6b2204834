// The status LED on PB3 (board/led.cpp): on, off, and dark for a moment after
// console activity.
#pragma once
#include <cstdint>

// The modes of gLedBusy, set by the LED word (BLINK_RX after every reset).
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
extern uint32_t gLEDCOUNT;

void ledOn();
void ledOff();
// The modes in which activity darkens the LED for a moment.
inline bool ledBlinking() { return gLedBusy == led::BLINK_RX || gLedBusy == led::BLINK_RX_TX; }
// Console activity: dark for gLEDCOUNT service periods in the blinking modes.
void LED_Off();
