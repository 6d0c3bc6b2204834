// Pin states the interpreter rooms ask about: the auto-start cancel pin and the
// DC motor's direction latch.
#include "board/pin_state.hpp"

#include "board/hal.hpp"
#include "board/regs.hpp"

namespace {
constexpr uint32_t kCancelPin = 9;  // PA9
constexpr uint32_t kMotorPin = 0;   // PA0
}  // namespace

bool cancelPinLow() { return !(mmio::read32(reg::GPIOA + reg::GPIO_IDR) & reg::gpioBit(kCancelPin)); }

void cancelPinPullDown() {
  mmio::clear32(reg::GPIOA + reg::GPIO_PUPDR, reg::gpioFieldMask(kCancelPin));
  mmio::set32(reg::GPIOA + reg::GPIO_PUPDR, reg::gpioField(kCancelPin, reg::GPIO_PULL_DOWN));
}

bool motorReversed() { return (mmio::read32(reg::GPIOA + reg::GPIO_ODR) & reg::gpioBit(kMotorPin)) != 0; }
