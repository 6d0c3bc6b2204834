// The check a loaded project must pass, on the RAM tables: what SAVE can have
// written stays whole, damage is cut off where it begins.
#include <gtest/gtest.h>

#include <cstring>

#include "compiler/dictionary.hpp"
#include "compiler/tcode.hpp"
#include "core/config.hpp"
#include "store/slot_check.hpp"

namespace {

// A small consistent project, written into the RAM tables: the five predefined
// VARCONs, colon words A (code 0..2) and B (3..4, calls A), a VARCON C, and D
// (6..12: IF over W C, then ;).
struct Project {
  UserHeader dict[cfg::kUserEntries] = {};
  uint8_t code[cfg::kCodeSize] = {};

  Project() {
    for (uint32_t i = 0; i < cfg::kPredefinedEntries; ++i) {
      std::strcpy(dict[i].name, kPredefined[i].name);
      dict[i].codeAddr = kPredefined[i].value;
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
  void varcon(int k, const char* name, int32_t value, uint32_t start) {
    std::strcpy(dict[k].name, name);
    dict[k].codeAddr = value;
    dict[k].attribute = kind::VARCON | start;
  }
  uint32_t trim(uint32_t* words = nullptr) {
    std::memcpy(gfUserHeader, dict, sizeof dict);
    std::memcpy(gfTCode, code, sizeof code);
    return store::trimDictionary(words);
  }
};

bool clearedFrom(uint32_t first) {
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&gfUserHeader[first]);
  for (uint32_t b = 0; b < (cfg::kUserEntries - first) * sizeof(UserHeader); ++b)
    if (raw[b] != 0) return false;
  return true;
}

}  // namespace

TEST(SlotCheck, ConsistentProjectIsKeptWhole) {
  Project p;
  uint32_t words = 0;
  EXPECT_EQ(p.trim(&words), 9u);
  EXPECT_EQ(words, 9u);
  EXPECT_EQ(tcode::usedCodeEnd(), 13u);
  EXPECT_TRUE(store::predefinedIntact());
  EXPECT_EQ(std::memcmp(gfUserHeader, p.dict, sizeof p.dict), 0);
  // A word made by REPLACE to run a later word's code keeps it.
  p.dict[5].codeAddr = static_cast<int32_t>(cfg::kCodeAddr + 5);
  EXPECT_EQ(p.trim(), 9u);
  EXPECT_EQ(gfUserHeader[5].codeAddr, static_cast<int32_t>(cfg::kCodeAddr + 5));
}

// Each fault in record 6 (B) or its code ends the dictionary there; the
// records still name all nine words.
TEST(SlotCheck, DamagedRecordEndsTheDictionary) {
  struct {
    const char* what;
    void (*damage)(Project&);
  } cases[] = {
      {"name without NUL", [](Project& p) { std::memcpy(p.dict[6].name, "ABCDEFGH", 8); }},
      {"stray attribute bits", [](Project& p) { p.dict[6].attribute |= 0x100000u; }},
      {"start beyond the code area", [](Project& p) { p.dict[6].attribute = 0xFFF; }},
      {"start past the used code, words after it", [](Project& p) { p.dict[6].attribute = 13; }},
      {"code that runs on into the words after it", [](Project& p) { p.code[4] = 1; }},
      {"a reference to a later entry", [](Project& p) { p.code[3] = 0x87; }},
      {"a reference beyond the table", [](Project& p) { p.code[3] = 0x7B; }},
      {"an op never compiled (SAVE)", [](Project& p) { p.code[3] = 121; }},
      {"start inside another word's code", [](Project& p) { p.dict[6].attribute = 1; }},
  };
  for (auto& c : cases) {
    Project p;
    c.damage(p);
    uint32_t words = 0;
    EXPECT_EQ(p.trim(&words), 6u) << c.what;
    EXPECT_EQ(words, 9u) << c.what;
    EXPECT_TRUE(clearedFrom(6)) << c.what;
    // The code of the dropped words goes too; A's stays.
    EXPECT_EQ(tcode::usedCodeEnd(), 3u) << c.what;
  }
}

// Faults in D's code (record 8): branches and W operands.
TEST(SlotCheck, DamagedBranchOrWriteEndsTheDictionary) {
  struct {
    const char* what;
    void (*damage)(Project&);
  } cases[] = {
      {"an open placeholder", [](Project& p) { p.code[6] = p.code[7] = 0xFF; }},
      {"a branch behind the word", [](Project& p) { p.code[6] = 0x02, p.code[7] = 0x00; }},
      {"a branch before the word", [](Project& p) { p.code[7] = 0xF7; }},
      // The compiler's loops go back behind their doDO or doFOR, never to a
      // word's first instruction.
      {"a branch to the word's first instruction", [](Project& p) { p.code[7] = 0xF8; }},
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
TEST(SlotCheck, LostReplacementRunsOwnCode) {
  Project p;
  p.dict[5].codeAddr = static_cast<int32_t>(cfg::kCodeAddr + 1);  // inside A itself
  p.dict[6].codeAddr = 0x20010000;                                // flipped bit
  EXPECT_EQ(p.trim(), 9u);
  EXPECT_EQ(gfUserHeader[5].codeAddr, static_cast<int32_t>(cfg::kCodeAddr));
  EXPECT_EQ(gfUserHeader[6].codeAddr, static_cast<int32_t>(cfg::kCodeAddr + 3));
  // Pointing at a word that is itself dropped.
  Project q;
  q.dict[5].codeAddr = static_cast<int32_t>(cfg::kCodeAddr + 5);  // D's code
  q.code[11] = 5;                                                 // D is damaged
  EXPECT_EQ(q.trim(), 8u);
  EXPECT_EQ(gfUserHeader[5].codeAddr, static_cast<int32_t>(cfg::kCodeAddr));
}

TEST(SlotCheck, PredefinedRecordsMustBeIntact) {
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

// The tables as SAVE wrote them come back unchanged.
void expectKeptWhole(Project p, uint32_t entries, const char* what) {
  const Project saved = p;
  EXPECT_EQ(p.trim(), entries) << what;
  EXPECT_EQ(std::memcmp(gfUserHeader, saved.dict, sizeof saved.dict), 0) << what;
  EXPECT_EQ(std::memcmp(gfTCode, saved.code, sizeof saved.code), 0) << what;
}

// States the running system reaches where the start indices are out of order.
TEST(SlotCheck, ReachableStatesAreKeptWhole) {
  // ": A 1 2 : B 3 ;" "FORGET B" "5 VARCON K": K starts behind A's abandoned code.
  Project behind;
  std::memset(behind.dict + 5, 0, sizeof(UserHeader) * 4);
  behind.varcon(5, "K", 5, 4);
  std::memset(behind.code, 0, sizeof behind.code);
  const uint8_t abandoned[] = {102, 1, 102, 2};
  std::memcpy(behind.code, abandoned, sizeof abandoned);
  expectKeptWhole(behind, 6, "a VARCON behind the used code");
  // Then an error report (the used code ends at 0) and ": D K . ;" at code index 0.
  Project below = behind;
  std::memset(below.code, 0, sizeof below.code);
  const uint8_t d[] = {0x85, 43, 100};
  std::memcpy(below.code, d, sizeof d);
  below.colon(6, "D", 0);
  expectKeptWhole(below, 7, "a colon word starting below the VARCON before it");
}

// A definition open at SAVE is the last record: it goes with its code alone,
// and code before it that no word owns stays, as after the error report. It
// is no word yet, so none is missing.
TEST(SlotCheck, DefinitionOpenAtSaveGoesWithItsCode) {
  // ": E 100 : F 7" behind D's code, then SAVE.
  Project p;
  const uint8_t open[] = {102, 100, 102, 7};
  std::memcpy(p.code + 13, open, sizeof open);
  p.colon(9, "F", 15);
  uint32_t words = 0;
  EXPECT_EQ(p.trim(&words), 9u);
  EXPECT_EQ(words, 9u);
  EXPECT_TRUE(clearedFrom(9));
  EXPECT_EQ(gfTCode[14], 100);
  EXPECT_EQ(gfTCode[16], 0);
  EXPECT_EQ(tcode::usedCodeEnd(), 15u);
}
