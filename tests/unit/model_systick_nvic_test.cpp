// SysTick, NVIC and SCB of the chip model: tick period, COUNTFLAG, the
// current value, and which exception the CPU is given.
#include <gtest/gtest.h>

#include <ostream>

#include "sim/model/chip.hpp"

namespace {

using model::Chip;

constexpr uint32_t kCsr = 0xE000E010, kRvr = 0xE000E014, kCvr = 0xE000E018;
constexpr uint32_t kIser = 0xE000E100, kIpr7 = 0xE000E41C, kIcsr = 0xE000ED04;
constexpr uint32_t kShpr3 = 0xE000ED20;
constexpr uint32_t kCountFlag = 1u << 16;

// Start-up's tick: reload 47999, counter cleared, then CSR; returns the time
// of the enabling CSR write, from which the first period counts.
uint64_t startTick(Chip& chip, uint32_t csr) {
  chip.write(kRvr, 47999, 4);
  chip.write(kCvr, 0, 4);
  uint64_t t = chip.now();
  chip.write(kCsr, csr, 4);
  return t;
}

TEST(ModelSysTick, ExpiresEveryReloadPlusOneCyclesAndCountsDown) {
  Chip chip;
  uint64_t t0 = startTick(chip, 7);
  EXPECT_EQ(chip.nextEvent(), t0 + 48000);

  chip.advance(t0 + 24000 - chip.now());
  EXPECT_EQ(chip.peek(kCvr), 24000u);  // 0 at t0, 47999 one cycle later
  chip.advance(t0 + 48000 - chip.now());
  EXPECT_TRUE(chip.peek(kCsr) & kCountFlag);
  EXPECT_EQ(chip.nextEvent(), t0 + 96000);

  EXPECT_TRUE(chip.read(kCsr, 4) & kCountFlag);
  EXPECT_FALSE(chip.read(kCsr, 4) & kCountFlag) << "COUNTFLAG is cleared by the read";
  EXPECT_EQ(chip.takeException(256), model::kExcSysTick);
  EXPECT_EQ(chip.takeException(256), 0) << "taking it clears the pending bit";
}

TEST(ModelSysTick, ExternalClockDividesByEightAndTickintGatesThePendingBit) {
  Chip chip;
  uint64_t t0 = startTick(chip, 1);  // ENABLE only, HCLK/8
  EXPECT_EQ(chip.nextEvent(), t0 + 8 * 48000);
  chip.advance(t0 + 8 * 48000 - chip.now());
  EXPECT_TRUE(chip.peek(kCsr) & kCountFlag);
  EXPECT_EQ(chip.takeException(256), 0);
}

TEST(ModelSysTick, ExpiriesDuringALongStepCollapseIntoOnePendingBit) {
  Chip chip;
  startTick(chip, 7);
  chip.advance(5 * 48000);
  EXPECT_EQ(chip.takeException(256), model::kExcSysTick);
  EXPECT_EQ(chip.takeException(256), 0);
}

TEST(ModelSysTick, DisablingFreezesTheCounterAndCvrWriteRestartsThePeriod) {
  Chip chip;
  uint64_t t0 = startTick(chip, 7);
  chip.advance(t0 + 10000 - chip.now());
  chip.write(kCsr, 6, 4);  // ENABLE off
  uint32_t frozen = chip.peek(kCvr);
  chip.advance(100000);
  EXPECT_EQ(chip.peek(kCvr), frozen);
  EXPECT_EQ(chip.nextEvent(), UINT64_MAX);

  uint64_t t1 = chip.now();
  chip.write(kCvr, 0, 4);
  chip.write(kCsr, 7, 4);
  EXPECT_EQ(chip.nextEvent(), t1 + Chip::kAccessCycles + 48000) << "period counted from the enable";
}

struct PriorityCase {
  uint32_t shpr3;  // SysTick priority in the top byte
  uint32_t ipr7;   // USART2 priority in the low byte
  int active;      // priority the CPU runs at
  int expected;    // exception taken
};

void PrintTo(const PriorityCase& pc, std::ostream* os) {
  *os << std::hex << "SHPR3 " << pc.shpr3 << " IPR7 " << pc.ipr7 << " active " << pc.active;
}

class ModelPriority : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(ModelPriority, TakesTheHighestPendingAboveTheActiveLevel) {
  const PriorityCase& pc = GetParam();
  Chip chip;
  chip.write(kShpr3, pc.shpr3, 4);
  chip.write(kIpr7, pc.ipr7, 4);
  chip.write(kIcsr, 1u << 26, 4);       // PENDSTSET
  chip.write(0xE000E200, 1u << 28, 4);  // ISPR: USART2 pending
  chip.write(kIser, 1u << 28, 4);
  EXPECT_EQ(chip.takeException(pc.active), pc.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelPriority,
    ::testing::Values(PriorityCase{0, 0, 256, model::kExcSysTick},          // tie: lower number
                      PriorityCase{0xC0000000, 0, 256, model::kExcUsart2},  // start-up levels
                      PriorityCase{0x40000000, 0x80, 256, model::kExcSysTick},
                      PriorityCase{0xC0000000, 0x40, 0x40, 0},  // equal: no preemption
                      PriorityCase{0xC0000000, 0x40, 0x80, model::kExcUsart2},
                      PriorityCase{0xC0000000, 0x3F, 256, model::kExcUsart2}));  // low bits not kept

TEST(ModelScb, IdentityAndAbsentRegisters) {
  Chip chip;
  EXPECT_EQ(chip.read(0xE000ED00, 4), 0x410CC200u);
  EXPECT_EQ(chip.read(0xE000ED2C, 4), 0u);
  EXPECT_EQ(chip.read(0xE000ED30, 4), 0u);
  chip.write(kShpr3, 0xFFFFFFFF, 4);
  EXPECT_EQ(chip.peek(kShpr3), 0xC0C00000u);
  chip.write(kIcsr, 1u << 26, 4);
  EXPECT_EQ(chip.read(kIcsr, 4) & (1u << 26), 1u << 26);
  EXPECT_EQ((chip.read(kIcsr, 4) >> 12) & 0x3F, 15u) << "VECTPENDING";
  chip.write(kIcsr, 1u << 25, 4);
  EXPECT_EQ(chip.takeException(256), 0);
  EXPECT_EQ(chip.fault(), model::Fault::NONE);

  chip.read(kShpr3 + 3, 1);  // system control space is word access only
  EXPECT_EQ(chip.fault(), model::Fault::BUS);
}

}  // namespace
