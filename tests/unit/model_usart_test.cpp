// USART2 of the chip model: transmit timing, reception at the line rate,
// overrun, paced input and the receive interrupt line.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sim/model/chip.hpp"

namespace {

using model::Chip;

constexpr uint32_t kCr1 = 0x40004400, kBrr = 0x4000440C, kIsr = 0x4000441C, kIcr = 0x40004420;
constexpr uint32_t kRdr = 0x40004424, kTdr = 0x40004428, kIser = 0xE000E100;
constexpr uint32_t kOre = 1u << 3, kRxne = 1u << 5, kTc = 1u << 6, kTxe = 1u << 7;

// The console as the firmware sets it up: 115200 baud, UE RE TE RXNEIE, IRQ 28 on.
void initConsole(Chip& chip) {
  // 48 MHz over 416 gives about 115385 baud, so a frame of ten bits (start, eight data, stop)
  // lasts 4160 cycles, the figure the transmit test counts with.
  chip.write(kBrr, 416, 4);
  // The receiver's timing starts at this write. A test below finds that moment by stepping back
  // two accesses from the end, so another access added after this one would shift its result.
  chip.write(kCr1, 0x2D, 4);
  chip.write(kIser, 1u << 28, 4);
}

// TDR and the shift register: a byte written while a frame leaves waits in
// TDR (TXE clear) and follows it without a gap; a third is lost.
TEST(ModelUsart, TdrHoldsTheNextByteWhileTheShiftRegisterSends) {
  Chip chip;
  std::vector<std::pair<uint8_t, uint64_t>> sent;
  // The callback runs when TDR accepts a byte, stamped with the start of the write, not when its
  // start bit leaves: B is logged at t1 although A is still being sent.
  chip.onTransmit = [&](uint8_t b, uint64_t t) { sent.emplace_back(b, t); };
  initConsole(chip);
  EXPECT_EQ(chip.peek(kIsr) & (kTxe | kTc), kTxe | kTc);

  uint64_t t0 = chip.now();
  chip.write(kTdr, 'A', 4);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], std::make_pair(uint8_t{'A'}, t0));
  EXPECT_EQ(chip.peek(kIsr) & (kTxe | kTc), kTxe) << "TDR free, the frame not complete";
  EXPECT_EQ(chip.nextEvent(), t0 + 4160);

  uint64_t t1 = chip.now();
  chip.write(kTdr, 'B', 4);
  EXPECT_EQ(chip.peek(kIsr) & kTxe, 0u);
  chip.write(kTdr, 'C', 4);  // TDR full: the byte is lost
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], std::make_pair(uint8_t{'B'}, t1));
  // Accesses move the clock too, so the step is worked out from t0. It stops one cycle short of
  // the frame's end to pin down the exact cycle at which TDR empties.
  chip.advance(t0 + 4159 - chip.now());
  EXPECT_EQ(chip.peek(kIsr) & kTxe, 0u);
  chip.advance(1);
  // TC stays clear because B starts in the same cycle in which A ends; it returns after 4160 more
  // cycles, at t0 + 8320.
  EXPECT_EQ(chip.peek(kIsr) & (kTxe | kTc), kTxe) << "B in the shift register";
  chip.advance(4160);
  EXPECT_EQ(chip.peek(kIsr) & (kTxe | kTc), kTxe | kTc);
  EXPECT_EQ(sent.size(), 2u);
}

TEST(ModelUsart, TheTransmitLineShowsTheFrameBitByBit) {
  constexpr int kPa2 = 2;
  Chip chip;
  chip.write(0x40021014, 0x14 | (1u << 17), 4);       // IOPAEN
  chip.write(0x48000000, 0x28000000 | (2u << 4), 4);  // PA2 alternate, AF1
  chip.write(0x48000020, 1u << 8, 4);
  std::vector<std::pair<uint64_t, int>> edges;
  chip.onPinChange = [&](uint64_t t, int pin, int level) {
    if (pin == kPa2) edges.emplace_back(t, level);
  };
  initConsole(chip);
  EXPECT_EQ(chip.pinLevel(kPa2), 1) << "idle high";
  // Drops edges recorded during setup, so that the list starts with the start bit.
  edges.clear();
  uint64_t t0 = chip.now();
  chip.write(kTdr, 0x4B, 4);  // 1101 0010 from bit 0: start 0, data, stop 1
  chip.advance(12 * 416);
  // Equal neighbouring bits make no edge: bits 0 and 1 are both 1, so the line rises at 416 and
  // next falls at 3 * 416. Waiting twelve bit times for a ten-bit frame would also reveal a stray
  // edge after the stop bit.
  std::vector<std::pair<uint64_t, int>> want = {{t0, 0},           {t0 + 416, 1},     {t0 + 3 * 416, 0},
                                                {t0 + 4 * 416, 1}, {t0 + 5 * 416, 0}, {t0 + 7 * 416, 1},
                                                {t0 + 8 * 416, 0}, {t0 + 9 * 416, 1}};
  EXPECT_EQ(edges, want);
}

TEST(ModelUsart, UnpacedInputWaitsForTheReceiverThenStreamsAtTheLineRate) {
  Chip chip;
  chip.inputBytes("ab");
  chip.advance(100000);
  EXPECT_EQ(chip.peek(kIsr) & kRxne, 0u);  // receiver still off
  EXPECT_FALSE(chip.inputExhausted());

  initConsole(chip);
  uint64_t enabled = chip.now() - 2 * Chip::kAccessCycles;  // the CR1 write
  EXPECT_EQ(chip.nextEvent(), enabled + model::kRxByteCycles);
  chip.idle();
  EXPECT_EQ(chip.now(), enabled + model::kRxByteCycles);
  EXPECT_TRUE(chip.peek(kIsr) & kRxne);
  EXPECT_EQ(chip.read(kRdr, 4), uint32_t{'a'});
  EXPECT_EQ(chip.peek(kIsr) & kRxne, 0u);

  // The second byte is due two byte times after the enable: reading RDR late does not delay the
  // line.
  chip.idle();
  EXPECT_EQ(chip.now(), enabled + 2 * model::kRxByteCycles);
  EXPECT_EQ(chip.read(kRdr, 4), uint32_t{'b'});
  EXPECT_TRUE(chip.inputExhausted());
}

TEST(ModelUsart, OverrunKeepsTheOldByteAndHoldsTheInterruptUntilIcr) {
  Chip chip;
  initConsole(chip);
  chip.inputBytes("xyz");
  // Three bytes arrive with RDR unread: x stays, y and z are lost, hence two overruns.
  chip.advance(3 * model::kRxByteCycles + 10);  // nothing read meanwhile
  EXPECT_EQ(chip.overruns(), 2u);
  EXPECT_EQ(chip.peek(kIsr) & (kOre | kRxne), kOre | kRxne);

  EXPECT_EQ(chip.takeException(256), model::kExcUsart2);
  EXPECT_EQ(chip.read(kRdr, 4), uint32_t{'x'});
  EXPECT_TRUE(chip.peek(kIsr) & kOre) << "reading RDR must not clear ORE";
  // Taking the exception does not silence it, since the line follows the flags: RXNE went with the
  // read, ORE remains.
  EXPECT_EQ(chip.takeException(256), model::kExcUsart2) << "ORE alone keeps the line high";

  chip.write(kIcr, 1u << 3, 4);
  EXPECT_EQ(chip.peek(kIsr) & kOre, 0u);
  EXPECT_EQ(chip.takeException(256), 0);
}

TEST(ModelUsart, InterruptNeedsRxneieAndTheNvicEnable) {
  Chip chip;
  initConsole(chip);
  chip.inputBytes("q");
  chip.idle();
  // RDR is never read in this test, so RXNE stays set and a result of 0 below comes from the
  // priority or a mask, not from a missing request.
  EXPECT_EQ(chip.takeException(256), model::kExcUsart2);
  EXPECT_EQ(chip.takeException(0), 0) << "not above an active priority of its own level";
  chip.write(0xE000E180, 1u << 28, 4);  // ICER
  EXPECT_EQ(chip.takeException(256), 0);
  chip.write(kIser, 1u << 28, 4);
  chip.write(kCr1, 0x0D, 4);  // RXNEIE off
  EXPECT_EQ(chip.takeException(256), 0);
}

TEST(ModelUsart, PacedChunksAreReleasedOneWaitAtATime) {
  Chip chip;
  initConsole(chip);
  chip.inputChunk("1");
  chip.inputChunk("2");
  chip.advance(10 * model::kRxByteCycles);
  EXPECT_EQ(chip.peek(kIsr) & kRxne, 0u) << "held until the firmware waits";

  chip.inputWait();
  chip.idle();
  EXPECT_TRUE(chip.peek(kIsr) & kRxne);
  chip.inputWait();  // RXNE still set: the next chunk stays held
  chip.advance(10 * model::kRxByteCycles);
  // Had the second wait released "2", it would have arrived within these ten byte times and
  // overrun the unread "1".
  EXPECT_EQ(chip.overruns(), 0u);
  EXPECT_EQ(chip.read(kRdr, 4), uint32_t{'1'});
  EXPECT_FALSE(chip.inputExhausted());

  chip.inputWait();
  // With RDR empty this wait releases the chunk, and its byte time counts from here, not from when
  // it was queued.
  uint64_t released = chip.now();
  chip.idle();
  EXPECT_EQ(chip.now(), released + model::kRxByteCycles);
  EXPECT_EQ(chip.read(kRdr, 4), uint32_t{'2'});
  EXPECT_TRUE(chip.inputExhausted());
}

}  // namespace
