// The serial console on USART2 (board/serial.cpp): blocking transmit and the
// receive ring that its interrupt fills.
#pragma once
#include <cstdint>

#include "core/config.hpp"

// Receive ring (filled by receiveInterrupt, read by the main thread).
extern volatile uint8_t gUSART_RXBUF[cfg::kRxRingSize];
extern volatile uint8_t* volatile gUSART_RXHEAD;
extern volatile uint8_t* volatile gUSART_RXTAIL;
extern volatile uint8_t* const gUSART_RXBUFTOP;
extern volatile uint32_t gRxDropped;  // bytes dropped because the ring held 511 unread

void initUsart2();
// Sends one byte, waiting for the transmitter.
void sendTB(uint8_t byte);
// The vector of USART2.
extern "C" void receiveInterrupt();

// Hooks of the console above the driver, which defines them: Ctrl-C and Ctrl-B
// never enter the ring but go to their hook, in the interrupt; the interrupt
// ends with receiveDone; beforeByteSent runs before each byte sendTB sends.
void ctrlCReceived();
void ctrlBReceived();
void receiveDone();
void beforeByteSent();
