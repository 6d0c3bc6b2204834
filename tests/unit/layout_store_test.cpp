// The flash store layout and the frequency text of the status report, as pure
// functions: the stored half-words and reading them back; and the consistency
// test a loaded project must pass, on the RAM tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "debug/listings.hpp"
#include "store/layout.hpp"

namespace {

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

// A small consistent project, written into the RAM tables: the five predefined
// VARCONs, colon words A (code 0..2) and B (3..4, calls A), a VARCON C, and D
// (6..12: IF over W C, then ;).
struct Project {
  UserHeader dict[cfg::kUserEntries] = {};
  uint8_t code[cfg::kCodeSize] = {};

  Project() {
    const char* names[5] = {"V1", "V2", "V3", "V4", "NSTP"};
    for (int i = 0; i < 5; ++i) {
      std::strcpy(dict[i].name, names[i]);
      dict[i].codeAddr = i == 4 ? -1 : 0;
      dict[i].attribute = kind::VARCON;
    }
    colon(5, "A", 0);
    colon(6, "B", 3);
    std::strcpy(dict[7].name, "C");
    dict[7].codeAddr = 1234;
    dict[7].attribute = kind::VARCON | 5;
    colon(8, "D", 5);
    // DUP * ; | A ; | doIF to the ; (operand 0x1F3 + 12), doLIT8 9, doWVA C, ;
    const uint8_t bytes[] = {2, 20, 100, 0x85, 100, 105, 0x01, 0xFF, 102, 9, 104, 7, 100};
    std::memcpy(code, bytes, sizeof bytes);
  }
  void colon(int k, const char* name, uint32_t start) {
    std::strcpy(dict[k].name, name);
    dict[k].codeAddr = static_cast<int32_t>(cfg::kCodeAddr + start);
    dict[k].attribute = start;
  }
  uint32_t trim() {
    std::memcpy(gfUserHeader, dict, sizeof dict);
    std::memcpy(gfTCode, code, sizeof code);
    return store::trimDictionary();
  }
};

bool clearedFrom(uint32_t first) {
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&gfUserHeader[first]);
  for (uint32_t b = 0; b < (cfg::kUserEntries - first) * sizeof(UserHeader); ++b)
    if (raw[b] != 0) return false;
  return true;
}

}  // namespace

TEST(StoreLayout, SlotHoldsHeaderThenComplementedImages) {
  uint8_t dict[store::kDictSize];
  uint8_t code[cfg::kCodeSize];
  for (uint32_t i = 0; i < sizeof dict; ++i) dict[i] = static_cast<uint8_t>(i * 7 + 1);
  for (uint32_t i = 0; i < sizeof code; ++i) code[i] = static_cast<uint8_t>(i * 13 + 5);
  store::Settings s{16, 2, 12, 65535, 6, 49, -1, 2000};
  auto image = slotImage(s, dict, code);

  // Header: the tags as they are, every setting complemented.
  const uint16_t header[8] = {0xFFFD, 0x0000, static_cast<uint16_t>(~0x4401u), 0x0000,
                              static_cast<uint16_t>(~6u), static_cast<uint16_t>(~49u), 0x0000,
                              static_cast<uint16_t>(~2000u)};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(halfAt(image, 2 * i), header[i]) << "half-word " << i;

  // Records 0-62 fill page A after the header, 63-94 the first half of page B;
  // code 0-511 the second half of page B and 512-1535 page C.
  struct {
    uint32_t slotOffset;
    const uint8_t* ram;
    uint32_t ramIndex;
  } places[] = {{16, dict, 0},     {1023, dict, 63 * 16 - 1}, {1024, dict, 63 * 16},
                {1535, dict, 1519}, {1536, code, 0},           {2047, code, 511},
                {2048, code, 512},  {3071, code, 1535}};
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
    for (uint32_t i = 0; i < 8; ++i) stored[i] = store::slotHalf(2 * i, c.saved, none, none);
    store::Settings got = store::decodeHeader(stored);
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
  EXPECT_EQ(store::decodeHeader(stored).spiBits, 32u);
}

TEST(StoreLayout, SettingsPage) {
  EXPECT_EQ(store::settingsHalf(0, 16, 2), static_cast<uint16_t>(~16u));
  EXPECT_EQ(store::settingsHalf(2, 16, 2), static_cast<uint16_t>(~2u));
  struct {
    uint32_t word0;
    bool present;
    uint32_t base, project;
  } cases[] = {{0xFFFFFFFFu, false, 0, 0},
               {0xFFFEFFEFu, true, 16, 1},  // base 16, project 1
               {0xFFFDFFF5u, true, 10, 2},
               {0xFFFEFFFFu, true, 10, 1},  // a base byte of 0 reads as 10
               {0xFFFFFF00u, true, 10, 0},  // so does any base but 16
               {0xFFFCFFEFu, true, 16, 0}}; // project 3 does not exist
  for (auto& c : cases) {
    uint32_t base = 0, project = 0;
    ASSERT_EQ(store::decodeSettingsPage(c.word0, &base, &project), c.present)
        << std::hex << c.word0;
    if (!c.present) continue;
    EXPECT_EQ(base, c.base) << std::hex << c.word0;
    EXPECT_EQ(project, c.project) << std::hex << c.word0;
  }
  EXPECT_EQ(store::slotAddr(1), 0x08006800u);
  EXPECT_EQ(store::slotAddr(2), 0x08007400u);
  EXPECT_EQ(store::slotAddr(0), 0u);
  EXPECT_EQ(store::slotAddr(3), 0u);
  EXPECT_TRUE(store::slotEmpty(0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_FALSE(store::slotEmpty(0x0000FFFDu, 0xFFFFFFFFu));
}

TEST(StoreLayout, ConsistentProjectIsKeptWhole) {
  Project p;
  EXPECT_EQ(store::codeEnd(p.code), 13u);
  EXPECT_EQ(p.trim(), 9u);
  EXPECT_TRUE(store::predefinedIntact());
  EXPECT_EQ(std::memcmp(gfUserHeader, p.dict, sizeof p.dict), 0);
  // A word made by REPLACE to run a later word's code keeps it.
  p.dict[5].codeAddr = static_cast<int32_t>(cfg::kCodeAddr + 5);
  EXPECT_EQ(p.trim(), 9u);
  EXPECT_EQ(gfUserHeader[5].codeAddr, static_cast<int32_t>(cfg::kCodeAddr + 5));
}

// Each fault in record 6 (B) or its code ends the dictionary there.
TEST(StoreLayout, DamagedRecordEndsTheDictionary) {
  struct {
    const char* what;
    void (*damage)(Project&);
  } cases[] = {
      {"name without NUL", [](Project& p) { std::memcpy(p.dict[6].name, "ABCDEFGH", 8); }},
      {"stray attribute bits", [](Project& p) { p.dict[6].attribute |= 0x100000u; }},
      {"start beyond the code area", [](Project& p) { p.dict[6].attribute = 0xFFF; }},
      {"start past the used code (a definition saved while open)",
       [](Project& p) { p.dict[6].attribute = 13; }},
      {"code that runs on into the words after it", [](Project& p) { p.code[4] = 1; }},
      {"a reference to a later entry", [](Project& p) { p.code[3] = 0x87; }},
      {"a reference beyond the table", [](Project& p) { p.code[3] = 0x7B; }},
      {"an op never compiled (SAVE)", [](Project& p) { p.code[3] = 121; }},
      {"start inside another word's code", [](Project& p) { p.dict[6].attribute = 1; }},
  };
  for (auto& c : cases) {
    Project p;
    c.damage(p);
    EXPECT_EQ(p.trim(), 6u) << c.what;
    EXPECT_TRUE(clearedFrom(6)) << c.what;
    // The code of the dropped words goes too; A's stays.
    EXPECT_EQ(store::codeEnd(gfTCode), 3u) << c.what;
  }
}

// Faults in D's code (record 8): branches and W operands.
TEST(StoreLayout, DamagedBranchOrWriteEndsTheDictionary) {
  struct {
    const char* what;
    void (*damage)(Project&);
  } cases[] = {
      {"an open placeholder", [](Project& p) { p.code[6] = p.code[7] = 0xFF; }},
      {"a branch behind the word", [](Project& p) { p.code[6] = 0x02, p.code[7] = 0x00; }},
      {"a branch before the word", [](Project& p) { p.code[7] = 0xF7; }},
      {"a branch into an operand", [](Project& p) { p.code[7] = 0xFE; }},
      {"W on a colon word", [](Project& p) { p.code[11] = 5; }},
      {"W on a later entry", [](Project& p) { p.code[11] = 8; }},
      {"W beyond the table", [](Project& p) { p.code[11] = 0x7F; }},
  };
  for (auto& c : cases) {
    Project p;
    c.damage(p);
    EXPECT_EQ(p.trim(), 8u) << c.what;
  }
  Project ok;
  ok.code[7] = 0xFD;  // a branch to W, inside the word
  EXPECT_EQ(ok.trim(), 9u);
  // A sound project keeps even code no word uses (left by an abandoned definition).
  Project unused;
  unused.code[20] = 100;
  EXPECT_EQ(unused.trim(), 9u);
  EXPECT_EQ(gfTCode[20], 100);
}

// A code address that names no kept word start goes back to the word's own code.
TEST(StoreLayout, LostReplacementRunsOwnCode) {
  Project p;
  p.dict[5].codeAddr = static_cast<int32_t>(cfg::kCodeAddr + 1);  // inside A itself
  p.dict[6].codeAddr = 0x20010000;                                 // flipped bit
  EXPECT_EQ(p.trim(), 9u);
  EXPECT_EQ(gfUserHeader[5].codeAddr, static_cast<int32_t>(cfg::kCodeAddr));
  EXPECT_EQ(gfUserHeader[6].codeAddr, static_cast<int32_t>(cfg::kCodeAddr + 3));
  // Pointing at a word that is itself dropped.
  Project q;
  q.dict[5].codeAddr = static_cast<int32_t>(cfg::kCodeAddr + 5);  // D's code
  q.code[11] = 5;                                                  // D is damaged
  EXPECT_EQ(q.trim(), 8u);
  EXPECT_EQ(gfUserHeader[5].codeAddr, static_cast<int32_t>(cfg::kCodeAddr));
}

TEST(StoreLayout, PredefinedRecordsMustBeIntact) {
  Project p;
  p.dict[4].name[0] = 'X';
  p.trim();
  EXPECT_FALSE(store::predefinedIntact());
  Project q;
  q.dict[2].attribute = 0;
  q.trim();
  EXPECT_FALSE(store::predefinedIntact());
  // Foreign data with no 100 byte anywhere: no colon word can stay.
  Project r;
  std::memset(r.code, 0x55, sizeof r.code);
  EXPECT_EQ(r.trim(), 5u);
  EXPECT_TRUE(store::predefinedIntact());
}

TEST(StatusReport, FrequencyRoundsHalfUpToHundredths) {
  struct {
    uint32_t freq, whole, hundredths;
  } cases[] = {{0, 0, 0},        {1, 24000, 0},    {24, 1000, 0}, {49, 489, 80},
               {7, 3428, 57},    {9, 2666, 67},    {4801, 5, 0},  // 4.99896 carries into 5.00
               {65535, 0, 37},   {48000, 0, 50},   {96001, 0, 25}, {0xFFFFFFFFu, 0, 0}};
  for (auto& c : cases) {
    report::FreqText t = report::freqText(c.freq);
    EXPECT_EQ(t.whole, c.whole) << c.freq;
    EXPECT_EQ(t.hundredths, c.hundredths) << c.freq;
  }
}
