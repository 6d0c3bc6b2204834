// Pin states the interpreter rooms ask about (board/pin_state.cpp).
#pragma once

// The auto-start cancel pin PA9: whether it reads low, and switching it to its
// pull-down (it has a pull-up from power-up to the first project restore).
bool cancelPinLow();
void cancelPinPullDown();
// PA0's output latch, set while the DC motor runs in reverse.
bool motorReversed();
