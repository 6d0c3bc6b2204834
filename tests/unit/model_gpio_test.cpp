// GPIO of the chip model: what IDR reads from pulls, held pins and outputs,
// the set/reset registers, reset values and pin change reports.
#include <gtest/gtest.h>

#include <ostream>
#include <tuple>
#include <vector>

#include "sim/model/chip.hpp"

namespace {

using model::Chip;

constexpr uint32_t kGpioA = 0x48000000, kGpioB = 0x48000400;
constexpr uint32_t kModer = 0x00, kOtyper = 0x04, kPupdr = 0x0C, kIdr = 0x10, kOdr = 0x14;
constexpr uint32_t kBsrr = 0x18, kBrr = 0x28;
constexpr uint32_t kAhbenr = 0x40021014, kIopEn = 3u << 17;  // IOPAEN, IOPBEN

// A chip whose GPIO ports have their clocks, as the firmware's start-up gives them.
void clockPorts(Chip& chip) { chip.write(kAhbenr, chip.read(kAhbenr, 4) | kIopEn, 4); }

// One row of the pin table. idr and level are separate because they can disagree: a floating pin
// has level -1 but reads 0, and an analogue pin held high has level 1 but still reads 0.
struct PinCase {
  const char* what;
  uint32_t mode, pull;  // two-bit fields for PB5
  bool openDrain;
  int odr;    // ODR bit
  int held;   // -1: not held
  int idr;    // IDR bit expected
  int level;  // pinLevel expected
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PinCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const PinCase& pc, std::ostream* os) { *os << pc.what; }

class ModelPin : public ::testing::TestWithParam<PinCase> {};

TEST_P(ModelPin, IdrFollowsTheLevelOnThePin) {
  const PinCase& pc = GetParam();
  constexpr int kBit = 5;
  Chip chip;
  clockPorts(chip);
  // Port B starts at pin index 16, so PB5 is pin 21 for holdPin and pinLevel.
  if (pc.held >= 0) chip.holdPin(16 + kBit, pc.held);
  // The mode is written last, so the pin becomes an output with its type, latch and pull already
  // in place.
  chip.write(kGpioB + kOtyper, pc.openDrain ? 1u << kBit : 0, 4);
  chip.write(kGpioB + kOdr, static_cast<uint32_t>(pc.odr) << kBit, 4);
  chip.write(kGpioB + kPupdr, pc.pull << (2 * kBit), 4);
  chip.write(kGpioB + kModer, pc.mode << (2 * kBit), 4);
  EXPECT_EQ((chip.read(kGpioB + kIdr, 4) >> kBit) & 1, static_cast<uint32_t>(pc.idr)) << pc.what;
  EXPECT_EQ(chip.pinLevel(16 + kBit), pc.level) << pc.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelPin,
    ::testing::Values(PinCase{"input, pull-up", 0, 1, false, 0, -1, 1, 1},
                      PinCase{"input, pull-down", 0, 2, false, 0, -1, 0, 0},
                      PinCase{"input, floating", 0, 0, false, 0, -1, 0, -1},
                      PinCase{"held low beats pull-up", 0, 1, false, 0, 0, 0, 0},
                      PinCase{"held high beats pull-down", 0, 2, false, 0, 1, 1, 1},
                      PinCase{"output high", 1, 2, false, 1, -1, 1, 1},
                      PinCase{"output low beats held high", 1, 0, false, 0, 1, 0, 0},
                      PinCase{"open drain high lets the pull show", 1, 2, true, 1, -1, 0, 0},
                      PinCase{"open drain low", 1, 1, true, 0, -1, 0, 0},
                      PinCase{"analogue reads 0", 3, 1, false, 0, 1, 0, 1},
                      PinCase{"alternate, no timer: the pull", 2, 1, false, 0, -1, 1, 1}));

TEST(ModelGpio, ResetValuesKeepTheDebugPins) {
  Chip chip;
  EXPECT_EQ(chip.read(kGpioA + kModer, 4), 0u) << "no clock: reads 0";
  // This write comes before the ports have their clock and must be lost; the read after clockPorts
  // proves it.
  chip.write(kGpioB + kModer, 1, 4);
  clockPorts(chip);
  EXPECT_EQ(chip.read(kGpioB + kModer, 4), 0u) << "no clock: the write was ignored";
  // PA13 and PA14 start in alternate mode: the value 2 in the two-bit fields at bits 26 and 28
  // gives 0x28000000. In PUPDR the same fields hold 1 (up) and 2 (down), which gives 0x24000000.
  EXPECT_EQ(chip.peek(kGpioA + kModer), 0x28000000u);
  EXPECT_EQ(chip.peek(kGpioA + kPupdr), 0x24000000u);
  EXPECT_EQ(chip.peek(kGpioA + 0x08), 0x0C000000u);
  EXPECT_EQ(chip.peek(kGpioB + kModer), 0u);
  EXPECT_EQ(chip.read(kGpioA + kIdr, 4) & (3u << 13), 1u << 13) << "PA13 pulled up, PA14 down";
}

TEST(ModelGpio, BsrrSetWinsAndBrrResets) {
  Chip chip;
  clockPorts(chip);
  chip.write(kGpioB + kBsrr, 0x00000009, 4);
  EXPECT_EQ(chip.read(kGpioB + kOdr, 4), 0x9u);
  chip.write(kGpioB + kBsrr, 0x00090001, 4);  // reset 0 and 3, set 0: set wins
  EXPECT_EQ(chip.read(kGpioB + kOdr, 4), 0x1u);
  chip.write(kGpioB + kBrr, 0x1, 4);
  EXPECT_EQ(chip.read(kGpioB + kOdr, 4), 0u);
  // A half-word write at offset 2 lands in bits 16 to 31, so its bit 0 resets pin 0 and sets
  // nothing.
  chip.write(kGpioB + kBsrr + 2, 0x0001, 2);  // upper half-word: a reset
  EXPECT_EQ(chip.read(kGpioB + kBsrr, 4), 0u) << "write-only";
}

TEST(ModelGpio, ReportsEveryChangeOfALevelOnce) {
  Chip chip;
  clockPorts(chip);
  std::vector<std::tuple<uint64_t, int, int>> changes;
  chip.onPinChange = [&](uint64_t t, int pin, int level) { changes.emplace_back(t, pin, level); };
  chip.write(kGpioB + kModer, 1u << 6, 4);  // PB3 output, low
  // Taken after the mode write, whose report therefore carries t - 2: an access costs two cycles
  // and a change is stamped with the time its write began.
  uint64_t t = chip.now();
  chip.write(kGpioB + kBsrr, 1u << 3, 4);
  chip.write(kGpioB + kBsrr, 1u << 3, 4);  // no change
  chip.holdPin(9, 0);                      // PA9 floating -> held low
  // The repeated set at t + 2 adds no entry but still costs its two cycles, which is why the hold
  // on PA9 is stamped t + 4. Pin 19 is PB3.
  EXPECT_EQ(changes,
            (std::vector<std::tuple<uint64_t, int, int>>{{t - 2, 19, 0}, {t, 19, 1}, {t + 4, 9, 0}}));
}

TEST(ModelGpio, JoinedPinsShareOneLevel) {
  constexpr int kPa5 = 5, kPa6 = 6, kPb4 = 20, kPb5 = 21, kPb6 = 22, kPb7 = 23;
  Chip chip;
  clockPorts(chip);
  // the board's solder bridges: PA6 drives PB6, PB7's pull-up shows on PA5
  chip.write(kGpioA + kModer, 0x28000000 | (1u << 12), 4);
  // The mode value keeps 0x28000000 so that PA13 and PA14 stay in their reset mode while PA6
  // becomes an output.
  chip.write(kGpioA + kBsrr, 1u << 6, 4);
  chip.write(kGpioB + kPupdr, 1u << 14, 4);
  EXPECT_EQ(chip.pinLevel(kPb6), 1);
  // PA5 has no pull of its own; the 1 comes from PB7 across the bridge.
  EXPECT_EQ(chip.pinLevel(kPa5), 1);
  EXPECT_EQ(chip.read(kGpioB + kIdr, 4) & (1u << 6), 1u << 6);
  // a wire: PB4 (input, pull-down) follows the output PB5
  chip.write(kGpioB + kPupdr, 2u << 8, 4);
  chip.write(kGpioB + kModer, 1u << 10, 4);
  chip.write(kGpioB + kBsrr, 1u << 5, 4);
  // PB5 is already high, but before the wire exists PB4 still shows its own pull-down. Once
  // joined, the driven level beats the pull.
  EXPECT_EQ(chip.pinLevel(kPb4), 0);
  chip.wire(kPb5, kPb4);
  EXPECT_EQ(chip.pinLevel(kPb4), 1);
  // Bit 21 lies in the reset half: 21 - 16 = 5, so PB5 goes low and PB4 has to follow.
  chip.write(kGpioB + kBsrr, 1u << 21, 4);
  EXPECT_EQ(chip.read(kGpioB + kIdr, 4) & (1u << 4), 0u);
  // two outputs driving against each other: the level is unknown, IDR reads 0
  chip.write(kGpioB + kModer, (1u << 10) | (1u << 14), 4);
  chip.write(kGpioB + kBsrr, 1u << 7, 4);
  // PA5 becomes an output with its latch still at 0, against PB7 driving 1 over the bridge. Both
  // ends must report the clash, whichever pin is asked.
  chip.write(kGpioA + kModer, 0x28000000 | (1u << 10), 4);
  EXPECT_EQ(chip.pinLevel(kPb7), Chip::kClash);
  EXPECT_EQ(chip.pinLevel(kPa5), Chip::kClash);
  EXPECT_EQ(chip.read(kGpioA + kIdr, 4) & (1u << 5), 0u);
  EXPECT_EQ(chip.pinLevel(kPb5), 0) << "PB5 was not joined to PB7";
}

TEST(ModelGpio, PinNames) {
  struct Case {
    const char* text;
    int pin;
  };
  // Case does not matter, but the number must be exact: no leading zero, no trailing character, at
  // most 15 on port A and 7 on port B.
  for (Case c : {Case{"PA0", 0}, Case{"pa15", 15}, Case{"PB7", 23}, Case{"Pb3", 19}, Case{"PA16", -1},
                 Case{"PB8", -1}, Case{"PC1", -1}, Case{"PA", -1}, Case{"PA01", -1}, Case{"PA1x", -1}}) {
    EXPECT_EQ(model::parsePin(c.text), c.pin) << c.text;
    // A valid pin must also survive the way back through pinName, so the two functions cannot
    // drift apart.
    if (c.pin >= 0) EXPECT_EQ(model::parsePin(model::pinName(c.pin)), c.pin);
  }
  EXPECT_EQ(model::pinName(19), "PB3");
}

}  // namespace
