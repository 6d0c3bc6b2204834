// The calculations of the hardware words, kept apart from their register
// writes: pin numbers, PWM and frequency clamping, the stepper's step pattern,
// the SPI settings, the ADC channel and the registers REGW and REGR may reach.
#pragma once
#include <cstdint>

#include "board/regs.hpp"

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

namespace io {

constexpr int32_t kNoPin = -1;
constexpr uint32_t kPins = 24;  // PA0..PA15, PB0..PB7

// The user's pin number, 0..15 for PA0..PA15 and 16..23 for PB0..PB7, also
// written 0xA0..0xAF and 0xB0..0xB7 (their low five bits): the pin index
// 0..23, or kNoPin.
constexpr int32_t pinIndex(int32_t number) {
  uint32_t n = static_cast<uint32_t>(number);
  if (n >= 0xA0u && n <= 0xB7u) n &= 0x1Fu;
  return n < kPins ? static_cast<int32_t>(n) : kNoPin;
}

// The console's lines (PA2, PA15), the debug port (PA13, PA14), PB2 and the
// status LED (PB3) are not the pin words' to reconfigure.
constexpr uint32_t kRefusedPins = (1u << 2) | (1u << 13) | (1u << 14) | (1u << 15) | (1u << 18) | (1u << 19);
constexpr bool pinRefused(uint32_t index) { return (kRefusedPins >> index) & 1u; }

constexpr uint32_t portOf(uint32_t index) { return index < 16 ? reg::GPIOA : reg::GPIOB; }
constexpr uint32_t bitOf(uint32_t index) { return index & 15u; }

// PWM values: negative is off, 0 a constant low, 2000 (the timer's period
// less one) and more a constant high, in between the compare value.
enum class PwmOut { OFF, LOW, HIGH, DUTY };
constexpr PwmOut pwmOut(int32_t v) {
  if (v < 0) return PwmOut::OFF;
  if (v == 0) return PwmOut::LOW;
  return v >= hw::kPwmMax ? PwmOut::HIGH : PwmOut::DUTY;
}
constexpr int32_t pwmClamp(int32_t v) { return v > hw::kPwmMax ? hw::kPwmMax : v; }

// The prescaler divisor: 0 (outputs off) or 1..65535; anything else,
// negative values included, is 65535. PWM1 and PWM2 start a stopped timer at 24.
constexpr uint32_t kFreqMax = 65535;
constexpr int32_t kFreqStart = 24;
constexpr int32_t freqClamp(int32_t f) {
  return static_cast<uint32_t>(f) > kFreqMax ? static_cast<int32_t>(kFreqMax) : f;
}

// The GPIOA_BSRR value of the step made in `phase` (0..3): forward PA0 PA1
// run 00 01 11 10, reverse 00 10 11 01; reverse is forward with the pins swapped.
constexpr uint32_t stepBsrr(uint32_t phase, bool reverse) {
  uint32_t first = reverse ? 0 : 1;  // the pin that changes in phases 1 and 3
  switch (phase & 3u) {
    case 0: return reg::gpioReset(0) | reg::gpioReset(1);
    case 1: return reg::gpioSet(first);
    case 2: return reg::gpioSet(1 - first);
    default: return reg::gpioReset(first);
  }
}
// Milliseconds between steps for a signed speed.
constexpr int32_t stepInterval(int32_t speed) {
  if (speed >= 0) return speed;
  return speed == INT32_MIN ? INT32_MAX : -speed;
}

// SPI: mode 0..3, 4..32 bits, a half-period delay of 0..65535 loop passes.
constexpr uint32_t kSpiModeMax = 3;
constexpr uint32_t kSpiClockMax = 65535;
constexpr bool spiSettingsValid(uint32_t mode, uint32_t bits, uint32_t clock) {
  return mode <= kSpiModeMax && bits >= hw::kSpiBitsMin && bits <= hw::kSpiBitsMax && clock <= kSpiClockMax;
}
constexpr bool spiIdleHigh(uint32_t mode) { return mode >= 2; }
// The clock level driven first within each bit (the second is its opposite).
constexpr bool spiFirstHigh(uint32_t mode) { return mode == 1 || mode == 2; }

// ADC channel 0..7 (pin PAk), also written 0xA0..0xA7, or -1.
constexpr int32_t adcChannel(int32_t ch) {
  uint32_t c = static_cast<uint32_t>(ch);
  if (c >= 0xA0u && c <= 0xA7u) c -= 0xA0u;
  return c <= 7 ? static_cast<int32_t>(c) : -1;
}
constexpr uint32_t kAdcSamples = 4;
// The mean of the samples, rounded half up.
constexpr uint32_t adcMean(uint32_t sum) { return (sum + kAdcSamples / 2) / kAdcSamples; }

// REGW and REGR make word accesses: aligned, at a peripheral (every decoded
// slot lies inside the window 0x40000000..0x50060C00).
constexpr bool regAccessible(uint32_t addr) { return (addr & 3u) == 0 && reg::decodesPeripheral(addr); }
static_assert(reg::PERIPH_FIRST == 0x40000000u && reg::decodesPeripheral(reg::PERIPH_FIRST) &&
                  !reg::decodesPeripheral(reg::PERIPH_FIRST - 4) && !reg::decodesPeripheral(reg::PERIPH_LAST),
              "the decoded slots lie inside the window");

}  // namespace io
