// The calculations of the hardware words: pin numbers, refused pins, PWM and
// frequency clamping, the stepper's step pattern, SPI settings, ADC channels
// and the addresses REGW and REGR accept.
#include "words/io/io_calc.hpp"

#include <gtest/gtest.h>

namespace {

// Two notations reach the same 24 pins. Plain numbers 0 to 23 are taken as the index itself, while
// 0xA0 to 0xAF give 0 to 15 and 0xB0 to 0xB7 give 16 to 23. The gap is probed at both ends with 24
// and 159 (0x9F), and 0x1A5 shows that high bits are not masked away: it must not pass for 0xA5.
TEST(IoCalc, PinNumbersMapToPinIndices) {
  struct Case {
    int32_t number, index;
  };
  for (Case c : {Case{0, 0}, Case{15, 15}, Case{16, 16}, Case{23, 23}, Case{0xA0, 0}, Case{0xA5, 5},
                 Case{0xAF, 15}, Case{0xB0, 16}, Case{0xB7, 23}, Case{24, -1}, Case{159, -1}, Case{0xB8, -1},
                 Case{184, -1}, Case{-1, -1}, Case{0x1A5, -1}, Case{INT32_MIN, -1}}) {
    EXPECT_EQ(io::pinIndex(c.number), c.index) << c.number;
  }
  // Checks every index, so refusing one pin too many fails as surely as refusing one too few. In
  // port terms the refused ones are PA2, PA13 to PA15, PB2 and PB3.
  for (uint32_t i = 0; i < io::kPins; ++i) {
    bool refused = i == 2 || i == 13 || i == 14 || i == 15 || i == 18 || i == 19;
    EXPECT_EQ(io::pinRefused(i), refused) << i;
  }
}

TEST(IoCalc, PwmAndFrequencyClamping) {
  struct Case {
    int32_t v;
    io::PwmOut out;
    int32_t clamped;
  };
  // Zero and negative differ: 0 still drives the pin, low, while a negative value means off. Only
  // the upper end is clamped, so pwmClamp hands negative values back unchanged, down to INT32_MIN.
  for (Case c : {Case{INT32_MIN, io::PwmOut::OFF, INT32_MIN}, Case{-1, io::PwmOut::OFF, -1},
                 Case{0, io::PwmOut::LOW, 0}, Case{1, io::PwmOut::DUTY, 1},
                 Case{1999, io::PwmOut::DUTY, 1999}, Case{2000, io::PwmOut::HIGH, 2000},
                 Case{2500, io::PwmOut::HIGH, 2000}, Case{INT32_MAX, io::PwmOut::HIGH, 2000}}) {
    EXPECT_EQ(io::pwmOut(c.v), c.out) << c.v;
    EXPECT_EQ(io::pwmClamp(c.v), c.clamped) << c.v;
  }
  // A negative frequency ends at the top of the range, not at 0, as if the value were compared
  // unsigned: -5 is 0xFFFFFFFB there, far above 65535.
  for (auto [f, want] : {std::pair<int32_t, int32_t>{0, 0},
                         {1, 1},
                         {65535, 65535},
                         {65536, 65535},
                         {70000, 65535},
                         {-5, 65535},
                         {INT32_MIN, 65535}}) {
    EXPECT_EQ(io::freqClamp(f), want) << f;
  }
}

TEST(IoCalc, StepperWritesTheTwoPhaseSequence) {
  // Apply each phase's BSRR value to PA0/PA1 from 00 and read the states.
  for (bool reverse : {false, true}) {
    // The latch is carried from phase to phase, so a word that forgets to reset a pin shows up.
    // Eight phases make two rounds, which proves that phase 4 repeats phase 0 and clears what
    // phase 3 left set.
    uint32_t odr = 0;
    std::string seen;
    for (uint32_t phase = 0; phase < 8; ++phase) {
      uint32_t w = io::stepBsrr(phase, reverse);
      // BSRR semantics: the upper half-word resets, the lower one sets, and set wins.
      odr = (odr & ~(w >> 16)) | (w & 0xFFFF);
      // PA0 is printed first, so "01" means PA0 low and PA1 high. Just one pin changes per step,
      // and the direction depends on which one leads.
      seen += std::to_string(odr & 1) + std::to_string((odr >> 1) & 1) + " ";
    }
    EXPECT_EQ(seen, reverse ? "00 10 11 01 00 10 11 01 " : "00 01 11 10 00 01 11 10 ");
  }
  EXPECT_EQ(io::stepInterval(10), 10);
  EXPECT_EQ(io::stepInterval(-20), 20);
  // INT32_MIN has no positive counterpart in 32 bits, so its magnitude saturates instead of
  // overflowing.
  EXPECT_EQ(io::stepInterval(INT32_MIN), INT32_MAX);
}

TEST(IoCalc, SpiSettingsAndAdcChannels) {
  // The arguments are mode, bits and clock. The accepted ranges are 0 to 3, 4 to 32 and 0 to
  // 65535; the arguments are unsigned, so a mode of -1 arrives as 0xFFFFFFFF and must fail the
  // upper bound.
  EXPECT_TRUE(io::spiSettingsValid(0, 8, 50));
  EXPECT_TRUE(io::spiSettingsValid(3, 4, 65535));
  EXPECT_TRUE(io::spiSettingsValid(1, 32, 0));
  EXPECT_FALSE(io::spiSettingsValid(4, 8, 50));
  EXPECT_FALSE(io::spiSettingsValid(0, 3, 50));
  EXPECT_FALSE(io::spiSettingsValid(0, 33, 50));
  EXPECT_FALSE(io::spiSettingsValid(0, 8, 70000));
  EXPECT_FALSE(io::spiSettingsValid(0xFFFFFFFFu, 8, 50));
  // idle level and first level of each bit, modes 0..3
  for (auto [mode, idle, first] :
       {std::tuple{0u, false, false}, {1u, false, true}, {2u, true, true}, {3u, true, false}}) {
    // The idle level is bit 1 of the mode; the first level is bit 1 XOR bit 0, so mode 3 idles
    // high and starts each bit low.
    EXPECT_EQ(io::spiIdleHigh(mode), idle) << mode;
    EXPECT_EQ(io::spiFirstHigh(mode), first) << mode;
  }
  for (auto [ch, k] :
       {std::pair{0, 0}, {7, 7}, {2, 2}, {0xA3, 3}, {0xA7, 7}, {8, -1}, {0xA8, -1}, {0x9F, -1}, {-1, -1}}) {
    EXPECT_EQ(io::adcChannel(ch), k) << ch;
  }
  // The argument is the sum of four samples, not the samples themselves. Rounding half up means 6
  // / 4 = 1.5 gives 2.
  EXPECT_EQ(io::adcMean(4 * 4095), 4095u);
  EXPECT_EQ(io::adcMean(1 + 2 + 2 + 2), 2u) << "1.75 rounds to 2";
  EXPECT_EQ(io::adcMean(1 + 1 + 1 + 2), 1u) << "1.25 rounds to 1";
  EXPECT_EQ(io::adcMean(1 + 1 + 2 + 2), 2u) << "a half rounds up";
}

TEST(IoCalc, RegisterAccessReachesPeripheralsOnly) {
  struct Case {
    uint32_t addr;
    bool ok;
  };
  // An address passes only if it is word aligned and lies in a peripheral slot that exists. SRAM
  // and the core's own registers at 0xE000E010 are refused too.
  for (Case c : {Case{0x40000000, true},   // TIM2
                 Case{0x400003FC, true},   // its last word
                 Case{0x40000800, false},  // reserved slot
                 Case{0x40012708, true},   // ADC common CCR
                 Case{0x40021000, true},   // RCC
                 Case{0x40024400, false},  // above TSC
                 Case{0x48000014, true},   // GPIOA_ODR
                 Case{0x48000C00, false},  // no GPIOD on this part
                 Case{0x48001400, true},   // GPIOF
                 Case{0x48001800, false}, Case{0x50060C00, false}, Case{0x3FFFFFFC, false},
                 Case{0x48000016, false},  // unaligned
                 Case{0x40000001, false}, Case{0xE000E010, false}, Case{0x20000000, false}}) {
    EXPECT_EQ(io::regAccessible(c.addr), c.ok) << std::hex << c.addr;
  }
}

}  // namespace
