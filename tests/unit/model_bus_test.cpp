// The chip model's bus (decoding, faults, access widths and cost) and the
// smaller peripherals: RCC's ready flags, the ADC and TIM3's PWM edges.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

#include "sim/model/chip.hpp"
#include "words/io/io_calc.hpp"

namespace {

using model::Chip;
using model::Fault;

// Idles like a firmware wait loop until `done`, at most `limit` passes.
bool waitFor(Chip& chip, const std::function<bool()>& done, int limit = 1000) {
  for (int i = 0; i < limit; ++i) {
    if (done()) return true;
    chip.idle();
  }
  return false;
}

TEST(ModelBus, FaultsOnWhatTheChipWouldFaultOn) {
  struct Case {
    uint32_t addr;
    unsigned size;
    bool write;
    Fault fault;
  };
  for (Case c : {Case{0x40008000, 4, false, Fault::BUS},  // reserved APB slot
                 Case{0x48001800, 4, true, Fault::BUS},   // above GPIOF
                 Case{0x20001800, 1, false, Fault::BUS},  // past the 6 KB SRAM
                 Case{0x08008000, 4, false, Fault::BUS},  // past the 32 KB flash
                 Case{0xA0000000, 4, false, Fault::BUS}, Case{0x20000002, 4, false, Fault::UNALIGNED},
                 Case{0x48000001, 2, true, Fault::UNALIGNED},
                 Case{0x40022000, 2, false, Fault::BUS}}) {  // flash interface is word-only
    Chip chip;
    uint32_t v = c.write ? (chip.write(c.addr, 1, c.size), 0) : chip.read(c.addr, c.size);
    EXPECT_EQ(chip.fault(), c.fault) << std::hex << c.addr;
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(chip.faultText().empty());
  }
}

TEST(ModelBus, MemoryWidthsCostAndRegisterWriteCount) {
  Chip chip;
  chip.write(0x20000010, 0x11223344, 4);
  EXPECT_EQ(chip.read(0x20000011, 1), 0x33u);
  EXPECT_EQ(chip.read(0x20000012, 2), 0x1122u);
  EXPECT_EQ(chip.sram()[0x10], 0x44);
  EXPECT_EQ(chip.now(), 3 * Chip::kAccessCycles);
  EXPECT_EQ(chip.registerWrites(), 0u);
  chip.write(0x40000000, 5, 4);  // TIM2: plain storage
  EXPECT_EQ(chip.read(0x40000000, 4), 5u);
  EXPECT_EQ(chip.registerWrites(), 1u);
  EXPECT_EQ(chip.read(0x00000004, 4), 0xFFFFFFFFu) << "boot alias of erased flash";
  EXPECT_EQ(chip.fault(), Fault::NONE);
}

TEST(ModelBus, NarrowWritesRepeatOnApbAndTakeLanesOnAhb) {
  Chip chip;
  chip.write(0x4002101C, 1u << 1, 4);            // TIM3EN
  chip.write(0x40021014, 0x14 | (1u << 18), 4);  // IOPBEN
  chip.write(0x40000428, 0xAB, 1);               // TIM3_PSC through the APB bridge
  EXPECT_EQ(chip.peek(0x40000428), 0xABABu);
  chip.write(0x48000401, 0x55, 1);  // GPIOB_MODER byte 1
  EXPECT_EQ(chip.peek(0x48000400), 0x00005500u);
  EXPECT_EQ(chip.fault(), Fault::NONE);
}

TEST(ModelRcc, PllLocksAfterADelayAndSwsFollowsSw) {
  Chip chip;
  constexpr uint32_t kCr = 0x40021000, kCfgr = 0x40021004;
  EXPECT_EQ(chip.read(kCr, 4), 0x83u);
  EXPECT_EQ(chip.read(0x40021014, 4), 0x14u);
  chip.write(kCfgr, 0x00280000, 4);
  chip.write(kCr, chip.read(kCr, 4) | (1u << 24), 4);
  EXPECT_EQ(chip.read(kCr, 4) & (1u << 25), 0u);
  chip.write(kCfgr, chip.read(kCfgr, 4) | 2, 4);
  EXPECT_EQ(chip.read(kCfgr, 4) & 0xC, 0u) << "no switch to a PLL that is not ready";
  EXPECT_TRUE(waitFor(
      chip, [&] { return chip.read(kCr, 4) & (1u << 25); }, 10));
  EXPECT_EQ(chip.read(kCfgr, 4) & 0xC, 0x8u);
  chip.write(kCr, 0, 4);  // the running clocks cannot be switched off
  EXPECT_EQ(chip.read(kCr, 4) & ((1u << 24) | 1u), (1u << 24) | 1u);
}

TEST(ModelAdc, ConvertsTheSelectedChannelWithItsClockOn) {
  constexpr uint32_t kIsr = 0x40012400, kCr = 0x40012408, kChselr = 0x40012428;
  constexpr uint32_t kDr = 0x40012440;
  Chip chip;
  chip.setAdc(3, 1234);
  chip.setAdc(4, 77);
  chip.write(kChselr, 1u << 3, 4);
  EXPECT_EQ(chip.read(kChselr, 4), 0u) << "clock off: reads 0, writes ignored";

  chip.write(0x40021018, 1u << 9, 4);  // ADCEN
  chip.write(0x40012410, 0x80000000, 4);
  chip.write(0x40012414, 2, 4);
  chip.write(kCr, 1, 4);
  EXPECT_TRUE(waitFor(chip, [&] { return chip.read(kIsr, 4) & 1; }));
  for (int ch : {3, 4}) {
    chip.write(kChselr, 1u << ch, 4);
    chip.write(kCr, 1u << 2, 4);
    uint64_t start = chip.now();
    EXPECT_TRUE(waitFor(chip, [&] { return chip.read(kIsr, 4) & 4; }));
    EXPECT_GT(chip.now() - start, 50u);
    EXPECT_EQ(chip.read(kDr, 4), ch == 3 ? 1234u : 77u);
    EXPECT_EQ(chip.read(kIsr, 4) & 4, 0u) << "DR read clears EOC";
    EXPECT_EQ(chip.read(kCr, 4) & (1u << 2), 0u) << "ADSTART ends with the sequence";
  }
  chip.write(kIsr, 0x7FF, 4);  // ADRDY is a flag: clearing it leaves the ADC ready
  chip.write(kCr, 1u | (1u << 2), 4);
  EXPECT_TRUE(waitFor(chip, [&] { return chip.read(kIsr, 4) & 4; }));
  chip.write(kCr, 2, 4);  // ADDIS
  EXPECT_EQ(chip.read(kCr, 4) & 1, 0u);
  chip.write(kCr, 1u << 2, 4);
  chip.advance(1000);
  EXPECT_EQ(chip.read(kCr, 4) & (1u << 2), 0u) << "no conversion while disabled";
}

TEST(ModelTim3, PwmModeOneEdgesOnPa6) {
  Chip chip;
  std::vector<std::tuple<uint64_t, int>> edges;
  chip.onPinChange = [&](uint64_t t, int pin, int level) {
    if (pin == 6) edges.emplace_back(t, level);
  };
  // As FREQ 24 and PWM1 1000 set it up: 48 MHz / 24 / 2001 steps; an
  // update event (UG) makes the prescaler count at once.
  chip.write(0x4002101C, 1u << 1, 4);            // TIM3EN
  chip.write(0x40021014, 0x14 | (1u << 17), 4);  // IOPAEN
  chip.write(0x40000418, 0x6060, 4);
  chip.write(0x4000042C, 2000, 4);
  chip.write(0x40000428, 23, 4);
  chip.write(0x40000414, 1, 4);
  chip.write(0x40000434, 1000, 4);
  chip.write(0x40000420, 1, 4);
  chip.write(0x48000020, 1u << 24, 4);  // PA6 AF1
  chip.write(0x48000000, 0x28000000 | (2u << 12), 4);
  uint64_t start = chip.now();
  chip.write(0x40000400, 1, 4);  // CEN
  chip.advance(2 * 2001 * 24);
  constexpr uint64_t kHigh = 1000 * 24, kPeriod = 2001 * 24;
  ASSERT_GE(edges.size(), 4u);
  EXPECT_EQ(std::get<1>(edges[0]), 1);  // high from the start of the period
  EXPECT_EQ(edges[1], std::make_tuple(start + kHigh, 0));
  EXPECT_EQ(edges[2], std::make_tuple(start + kPeriod, 1));
  EXPECT_EQ(edges[3], std::make_tuple(start + kPeriod + kHigh, 0));
  EXPECT_EQ(chip.pinLevel(6), 1);

  chip.write(0x40000420, 0, 4);  // CC1E off: PA6 no longer driven
  EXPECT_EQ(chip.pinLevel(6), -1);
  EXPECT_EQ(chip.nextEvent(), UINT64_MAX);
}

TEST(ModelTim3, PrescalerCountsFromTheNextUpdateAndTheClockGatesTheCounter) {
  constexpr uint32_t kCr1 = 0x40000400, kCnt = 0x40000424, kPsc = 0x40000428, kArr = 0x4000042C;
  constexpr uint32_t kApb1enr = 0x4002101C;
  Chip chip;
  chip.write(kArr, 99, 4);
  EXPECT_EQ(chip.read(kArr, 4), 0u) << "no clock: reads 0, writes ignored";
  chip.write(kApb1enr, 1u << 1, 4);
  chip.write(kArr, 99, 4);
  chip.write(kPsc, 9, 4);  // waits for an update event
  EXPECT_EQ(chip.read(kPsc, 4), 9u);
  uint64_t start = chip.now();  // counting starts with the write
  chip.write(kCr1, 1, 4);
  // 100 counts at one cycle each until the wrap, then ten cycles a count
  chip.advance(start + 50 - chip.now());
  EXPECT_EQ(chip.peek(kCnt), 50u);
  chip.advance(start + 100 + 10 * 7 - chip.now());
  EXPECT_EQ(chip.peek(kCnt), 7u);
  chip.write(kApb1enr, 0, 4);  // the counter stops with its clock
  chip.advance(500);
  chip.write(kApb1enr, 1u << 1, 4);
  EXPECT_EQ(chip.peek(kCnt), 7u);
}

}  // namespace

// The model's map of the peripherals is its own (the reference manual's); the
// firmware refuses REGW and REGR by its map (board/regs.hpp). Slot by slot,
// first and last word, across both windows and past their ends, they agree.
TEST(ModelBus, TheFirmwaresRefusalMapIsTheModelsMap) {
  int decoded = 0;
  for (uint64_t slot = 0x3FFFF800; slot <= 0x50061000; slot += 0x400) {
    for (uint32_t addr : {static_cast<uint32_t>(slot), static_cast<uint32_t>(slot + 0x3FC)}) {
      bool model = model::peripheralAt(addr) != nullptr;
      ASSERT_EQ(io::regAccessible(addr), model) << std::hex << addr;
      decoded += model;
    }
  }
  EXPECT_EQ(decoded, 2 * 33);
  EXPECT_STREQ(model::peripheralAt(0x40006010), "USB SRAM");
  EXPECT_EQ(model::peripheralAt(0x48001800), nullptr);
}
