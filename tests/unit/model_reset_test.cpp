// The chip model's independent watchdog and the system reset it brings, and
// the clock switches the model does not follow.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/model/chip.hpp"

namespace {

using model::Chip;
using model::Fault;

constexpr uint32_t kKr = 0x40003000, kPr = 0x40003004, kRlr = 0x40003008, kSr = 0x4000300C;
constexpr uint32_t kWinr = 0x40003010;
constexpr uint32_t kRccCr = 0x40021000, kRccCfgr = 0x40021004, kRccCsr = 0x40021024;
constexpr uint32_t kRccCfgr3 = 0x40021030, kRccCr2 = 0x40021034;
constexpr uint64_t kLsi = 1200;  // cycles of one LSI period at 40 kHz
constexpr uint32_t kIwdgRstf = 1u << 29, kLsiRdy = 1u << 1;

// Runs to `t` or to the reset before it; the time of the reset, or 0.
uint64_t resetBy(Chip& chip, uint64_t t) {
  chip.advance(t - chip.now());
  return chip.takeReset() ? chip.now() : 0;
}

TEST(ModelIwdg, StartedItResetsAfterItsTimeoutUnlessReloaded) {
  Chip chip;
  EXPECT_EQ(resetBy(chip, 100 * 48000), 0u) << "not started: it never resets";
  uint64_t start = chip.now();
  chip.write(kKr, 0xCCCC, 4);
  EXPECT_TRUE(chip.read(kRccCsr, 4) & kLsiRdy) << "the watchdog keeps the LSI on";
  EXPECT_FALSE(chip.inputExhausted()) << "a reset is coming: the run goes on";
  // From 0xFFF with the prescaler at /4: 0x1000 counts of 4 LSI periods, 409.6 ms.
  constexpr uint64_t kTimeout = 0x1000 * 4 * kLsi;
  uint64_t reloaded = chip.now();
  chip.write(kKr, 0xAAAA, 4);  // a reload: RLR is 0xFFF as well
  EXPECT_EQ(resetBy(chip, start + kTimeout), 0u);
  EXPECT_EQ(resetBy(chip, reloaded + kTimeout + 1), reloaded + kTimeout);
  EXPECT_FALSE(chip.takeReset()) << "taken once";
  EXPECT_EQ(chip.read(kRccCsr, 4), 0x0C000000u | kIwdgRstf) << "the reset flags stay, IWDGRSTF is added";
  EXPECT_TRUE(chip.inputExhausted()) << "after the reset the watchdog is stopped";
}

// PR, RLR and WINR take a write only after 0x5555, each one at a time (its
// SR bit is set for 5 LSI periods); any other key closes them again.
TEST(ModelIwdg, PrescalerAndReloadOnlyAfterTheUnlockKey) {
  Chip chip;
  chip.write(kPr, 3, 4);
  chip.write(kRlr, 9, 4);
  EXPECT_EQ(chip.read(kPr, 4), 0u);
  EXPECT_EQ(chip.read(kRlr, 4), 0xFFFu);
  chip.write(kKr, 0x5555, 4);
  chip.write(kPr, 3, 4);  // /32
  chip.write(kRlr, 9, 4);
  EXPECT_EQ(chip.read(kSr, 4), 3u) << "PVU and RVU while the values go over";
  chip.write(kRlr, 5, 4);
  EXPECT_EQ(chip.read(kRlr, 4), 9u) << "refused while RVU is set";
  chip.advance(5 * kLsi);
  EXPECT_EQ(chip.read(kSr, 4), 0u);
  chip.write(kKr, 0xCCCC, 4);  // from 0xFFF: RLR counts from the next reload; the registers close
  chip.write(kRlr, 1, 4);
  EXPECT_EQ(chip.read(kRlr, 4), 9u);
  uint64_t t = chip.now();
  chip.write(kKr, 0xAAAA, 4);
  constexpr uint64_t kTimeout = 10 * 32 * kLsi;  // 8 ms
  EXPECT_EQ(resetBy(chip, t + kTimeout - 1), 0u);
  EXPECT_EQ(resetBy(chip, t + kTimeout), t + kTimeout);
}

// With a window below the reload value, a reload while the counter is still
// above it resets at once; a new window reloads the counter.
TEST(ModelIwdg, AReloadAboveTheWindowResets) {
  Chip chip;
  chip.write(kKr, 0xCCCC, 4);
  chip.write(kKr, 0x5555, 4);
  chip.write(kWinr, 0x800, 4);     // reloads from 0xFFF
  chip.advance(0x7FD * 4 * kLsi);  // the counter at 0x802
  chip.write(kKr, 0xAAAA, 4);
  ASSERT_TRUE(chip.takeReset());
  EXPECT_TRUE(chip.read(kRccCsr, 4) & kIwdgRstf);

  chip.write(kKr, 0xCCCC, 4);
  chip.write(kKr, 0x5555, 4);
  chip.write(kWinr, 0x800, 4);
  chip.advance(0x800 * 4 * kLsi);  // the counter at 0x7FF
  chip.write(kKr, 0xAAAA, 4);
  EXPECT_FALSE(chip.takeReset());
}

// A reset puts the peripherals back as power-up leaves them, keeps the memory,
// and stops the clock where it came.
TEST(ModelIwdg, TheResetKeepsMemoryAndResetsThePeripherals) {
  Chip chip;
  chip.write(0x40021014, 0x14 | (1u << 18), 4);  // IOPBEN
  chip.write(0x48000400, 0x40, 4);               // PB3 an output
  chip.write(0x48000418, 1u << 3, 4);            // high
  chip.write(0xE000E014, 47999, 4);
  chip.write(0xE000E010, 7, 4);
  chip.write(0x20000100, 0xA5A5A5A5, 4);
  chip.inputBytes("xy");
  uint64_t reset = chip.now() + 0x1000 * 4 * kLsi;
  chip.write(kKr, 0xCCCC, 4);
  chip.advance(reset + 10000 - chip.now());
  ASSERT_TRUE(chip.takeReset());
  EXPECT_EQ(chip.now(), reset) << "time stands at the reset until it is taken";
  EXPECT_EQ(chip.peek(0x48000400), 0u);
  EXPECT_EQ(chip.peek(0x40021014), 0x14u);
  EXPECT_EQ(chip.peek(0xE000E010), 0u) << "SysTick off";
  EXPECT_EQ(chip.pinLevel(16 + 3), -1) << "PB3 no longer driven";
  EXPECT_EQ(chip.peek(0x20000100), 0xA5A5A5A5u);
  EXPECT_FALSE(chip.inputExhausted()) << "the terminal's bytes still come, once the receiver is on";
  chip.advance(1000);
  EXPECT_EQ(chip.now(), reset + 1000);
}

// The model runs at 48 MHz. From reset to the PLL it runs on (the start-up
// passes 8 MHz); once there, a configuration that takes the core, the bus or
// USART2 to another clock is a fault. HSI48 is 48 MHz as well.
TEST(ModelRcc, AClockSwitchAwayFrom48MHzIsAFault) {
  struct Case {
    uint32_t addr, value;
    bool fault;
    const char* what;
  };
  for (Case c :
       {Case{kRccCfgr, 0x00280002, false, "as it is"}, Case{kRccCfgr, 0x00280000, true, "to HSI, 8 MHz"},
        Case{kRccCfgr, 0x00280082, true, "HPRE /2"}, Case{kRccCfgr, 0x00280402, true, "PPRE /2"},
        Case{kRccCfgr3, 0x00030000, true, "USART2 on HSI"},
        Case{kRccCfgr3, 0x00000000, false, "USART2 on PCLK, 48 MHz"}}) {
    Chip chip;
    chip.write(kRccCfgr, 0x00280000, 4);  // HSI/2 x 12
    chip.write(kRccCr, 0x83 | (1u << 24), 4);
    chip.advance(1000);                    // the PLL locks
    chip.write(kRccCfgr, 0x00280002, 4);   // SW = PLL
    chip.write(kRccCfgr3, 0x00010000, 4);  // USART2 on SYSCLK
    ASSERT_EQ(chip.fault(), Fault::NONE) << c.what;
    chip.write(c.addr, c.value, 4);
    EXPECT_EQ(chip.fault(), c.fault ? Fault::CLOCK : Fault::NONE) << c.what;
    if (c.fault) EXPECT_NE(chip.faultText().find("48 MHz only"), std::string::npos) << chip.faultText();
  }
  Chip chip;
  chip.write(kRccCr2, 1u << 16, 4);  // HSI48 on
  chip.write(kRccCfgr, 3, 4);        // SW = HSI48
  chip.write(kRccCfgr3, 0x00010000, 4);
  chip.write(kRccCfgr, 0, 4);  // back to HSI: it had reached 48 MHz
  EXPECT_EQ(chip.fault(), Fault::CLOCK);
}

}  // namespace
