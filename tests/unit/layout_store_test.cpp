// The flash store layout and the frequency text of the status report, as pure
// functions: the stored half-words and reading them back.
#include <gtest/gtest.h>

#include <vector>

#include "debug/listings.hpp"
#include "store/layout.hpp"

namespace {

// Builds a whole slot from slotHalf, one half-word at a time with the low byte first, so that the
// tests can look at single bytes.
std::vector<uint8_t> slotImage(const store::Settings& s, const uint8_t* dict, const uint8_t* code) {
  std::vector<uint8_t> image(store::kSlotSize);
  for (uint32_t off = 0; off < store::kSlotSize; off += 2) {
    uint16_t v = store::slotHalf(off, s, dict, code);
    image[off] = static_cast<uint8_t>(v);
    image[off + 1] = static_cast<uint8_t>(v >> 8);
  }
  return image;
}

uint16_t halfAt(const std::vector<uint8_t>& image, uint32_t off) {
  return static_cast<uint16_t>(image[off] | (image[off + 1] << 8));
}

}  // namespace

TEST(StoreLayout, SlotHoldsHeaderThenComplementedImages) {
  uint8_t dict[store::kDictSize];
  uint8_t code[cfg::kCodeSize];
  // Neighbouring bytes differ and the two patterns use different factors, so an image shifted by
  // one byte or a dictionary swapped with the code cannot pass.
  for (uint32_t i = 0; i < sizeof dict; ++i) dict[i] = static_cast<uint8_t>(i * 7 + 1);
  for (uint32_t i = 0; i < sizeof code; ++i) code[i] = static_cast<uint8_t>(i * 13 + 5);
  // In order: base, SPI mode, bits, clock, auto index, frequency, PWM1 and PWM2. The clock of
  // 65535 and the PWM1 of -1 both complement to 0x0000, and the configuration word 0x4401 packs
  // the first three.
  store::Settings s{16, 2, 12, 65535, 6, 49, -1, 2000};
  auto image = slotImage(s, dict, code);

  // Header: the tags as they are, every setting complemented.
  const uint16_t header[8] = {0xFFFD,
                              0x0000,
                              static_cast<uint16_t>(~0x4401u),
                              0x0000,
                              static_cast<uint16_t>(~6u),
                              static_cast<uint16_t>(~49u),
                              0x0000,
                              static_cast<uint16_t>(~2000u)};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(halfAt(image, 2 * i), header[i]) << "half-word " << i;

  // Records 0-62 fill page A after the header, 63-94 the first half of page B;
  // code 0-511 the second half of page B and 512-1535 page C.
  struct {
    uint32_t slotOffset;
    const uint8_t* ram;
    uint32_t ramIndex;
  } places[] = {{16, dict, 0},   {1023, dict, 63 * 16 - 1}, {1024, dict, 63 * 16}, {1535, dict, 1519},
                {1536, code, 0}, {2047, code, 511},         {2048, code, 512},     {3071, code, 1535}};
  // The hand-picked places pin the page edges, for example 16 + 63 * 16 = 1024, where page B
  // starts. The loops below then compare every byte and stop at the first mismatch.
  for (auto& p : places)
    EXPECT_EQ(image[p.slotOffset], static_cast<uint8_t>(~p.ram[p.ramIndex])) << p.slotOffset;
  for (uint32_t i = 0; i < store::kDictSize; ++i)
    ASSERT_EQ(image[16 + i], static_cast<uint8_t>(~dict[i])) << i;
  for (uint32_t i = 0; i < cfg::kCodeSize; ++i)
    ASSERT_EQ(image[1536 + i], static_cast<uint8_t>(~code[i])) << i;
}

TEST(StoreLayout, ConfigWordBits) {
  struct {
    uint32_t base, mode, bits;
    uint16_t word;
  } cases[] = {{10, 0, 8, 0x2000}, {16, 0, 8, 0x2001}, {10, 3, 4, 0x0600}, {10, 1, 32, 0xE200}};
  // Bit 0 is set for base 16, the mode sits in bits 9 and 10, and the bit count less 4 in bits 11
  // to 15. Mode 1 with 32 bits gives (28 << 11) | (1 << 9) = 0xE200.
  for (auto& c : cases) {
    store::Settings s{c.base, c.mode, c.bits, 0, 0, 0, -1, -1};
    EXPECT_EQ(store::configWord(s), c.word) << c.base << " " << c.mode << " " << c.bits;
  }
}

TEST(StoreLayout, HeaderReadsBackAndIsBroughtIntoRange) {
  uint8_t none[cfg::kCodeSize] = {};
  struct {
    store::Settings saved;
    store::Settings expected;
  } cases[] = {
      {{16, 3, 32, 65535, 95, 65535, -1, 0}, {16, 3, 32, 65535, 95, 65535, -1, 0}},
      {{10, 0, 4, 0, 0, 0, 2000, 1}, {10, 0, 4, 0, 0, 0, 2000, 1}},
      // Values the words never store: above 2000 up to 2048 clamp, beyond that read as negative.
      {{10, 0, 8, 50, 0, 24, 2048, 2049}, {10, 0, 8, 50, 0, 24, 2000, -1}},
      {{10, 0, 8, 50, 0, 24, -7, 40000}, {10, 0, 8, 50, 0, 24, -1, -1}},
  };
  for (auto& c : cases) {
    uint16_t stored[8];
    // Only the eight header half-words are asked for, so the zero array can stand in for both
    // images.
    for (uint32_t i = 0; i < 8; ++i) stored[i] = store::slotHalf(2 * i, c.saved, none, none);
    store::Settings got = store::decodeHeader(stored);
    // Every negative PWM value comes back as -1: the stored -7 is 65529 as a half-word, well
    // beyond 2048.
    EXPECT_EQ(got.numBase, c.expected.numBase);
    EXPECT_EQ(got.spiMode, c.expected.spiMode);
    EXPECT_EQ(got.spiBits, c.expected.spiBits);
    EXPECT_EQ(got.spiClock, c.expected.spiClock);
    EXPECT_EQ(got.autoIndex, c.expected.autoIndex);
    EXPECT_EQ(got.freq, c.expected.freq);
    EXPECT_EQ(got.pwm1, c.expected.pwm1);
    EXPECT_EQ(got.pwm2, c.expected.pwm2);
  }
  // Bits 11-15 all set in foreign data: 35 bits would exceed what SPI accepts.
  uint16_t stored[8] = {0xFFFD, 0, static_cast<uint16_t>(~0xF800u), 0, 0, 0, 0, 0};
  // The field reads 31, and 31 + 4 = 35 has to be brought down to 32.
  EXPECT_EQ(store::decodeHeader(stored).spiBits, 32u);
}

TEST(StoreLayout, SettingsPage) {
  EXPECT_EQ(store::settingsHalf(0, 16, 2), static_cast<uint16_t>(~16u));
  EXPECT_EQ(store::settingsHalf(2, 16, 2), static_cast<uint16_t>(~2u));
  struct {
    uint32_t word0;
    bool present;
    uint32_t base, project;
  } cases[] = {{0xFFFFFFFFu, false, 0, 0}, {0xFFFEFFEFu, true, 16, 1},  // base 16, project 1
               {0xFFFDFFF5u, true, 10, 2}, {0xFFFEFFFFu, true, 10, 1},  // a base byte of 0 reads as 10
               {0xFFFFFF00u, true, 10, 0},                              // so does any base but 16
               {0xFFFCFFEFu, true, 16, 0}};                             // project 3 does not exist
  // The low half-word holds the complemented base and the high one the complemented project.
  // 0xFFFDFFF5 inverts to 0x0002000A: project 2, base 10. A fully erased word means that no
  // settings were saved.
  for (auto& c : cases) {
    uint32_t base = 0, project = 0;
    ASSERT_EQ(store::decodeSettingsPage(c.word0, &base, &project), c.present) << std::hex << c.word0;
    // The outputs are compared only when settings are present; for an erased page just the return
    // value counts.
    if (!c.present) continue;
    EXPECT_EQ(base, c.base) << std::hex << c.word0;
    EXPECT_EQ(project, c.project) << std::hex << c.word0;
  }
  // The slots lie 0xC00 bytes apart, and the second ends at 0x08008000, the end of the 32 KB
  // flash. A number other than 1 or 2 gives address 0, which callers can test for.
  EXPECT_EQ(store::slotAddr(1), 0x08006800u);
  EXPECT_EQ(store::slotAddr(2), 0x08007400u);
  EXPECT_EQ(store::slotAddr(0), 0u);
  EXPECT_EQ(store::slotAddr(3), 0u);
  // Both words must be erased for a slot to count as empty; a written tag in the first is enough
  // to make it used.
  EXPECT_TRUE(store::slotEmpty(0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_FALSE(store::slotEmpty(0x0000FFFDu, 0xFFFFFFFFu));
}

TEST(StatusReport, FrequencyRoundsHalfUpToHundredths) {
  struct {
    uint32_t freq, whole, hundredths;
  } cases[] = {{0, 0, 0},      {1, 24000, 0},  {24, 1000, 0},  {49, 489, 80},
               {7, 3428, 57},  {9, 2666, 67},  {4801, 5, 0},  // 4.99896 carries into 5.00
               {65535, 0, 37}, {48000, 0, 50}, {96001, 0, 25}, {0xFFFFFFFFu, 0, 0}};
  // The value shown is 24000 / freq. For 9 that is 2666.667, so 67 hundredths. A setting of 0 must
  // give 0 instead of dividing by zero, and 0xFFFFFFFF checks that the rounding does not overflow
  // 32 bits.
  for (auto& c : cases) {
    report::FreqText t = report::freqText(c.freq);
    EXPECT_EQ(t.whole, c.whole) << c.freq;
    EXPECT_EQ(t.hundredths, c.hundredths) << c.freq;
  }
}
