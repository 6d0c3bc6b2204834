// The project store driven through the firmware against the chip model: SAVE
// programs exactly the bytes of the layout, a project comes back whole, and a
// slot that holds no consistent project (a SAVE cut short, flipped bits,
// foreign data) loads into tables that keep every invariant.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board/hal.hpp"
#include "board/regs.hpp"
#include "board/serial.hpp"
#include "compiler/dictionary.hpp"
#include "core/config.hpp"
#include "core/console.hpp"
#include "core/outer.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"
#include "debug/maintain.hpp"
#include "sim/host/host.hpp"
#include "store/flash_store.hpp"
#include "words/io/io_calc.hpp"
#include "words/io/io_words.hpp"

namespace {

constexpr uint32_t kStoreOffset = cfg::kStoreAddr - cfg::kFlashBase;
constexpr uint32_t kSlot1Offset = cfg::kSlot1Addr - cfg::kFlashBase;
constexpr uint32_t kSlot2Offset = cfg::kSlot2Addr - cfg::kFlashBase;
constexpr uint32_t kSlotSize = 3072;

model::Chip& chip() { return hostChip(); }
uint8_t* flashBytes() { return chip().flash(); }

// Evaluates one line as if it had been typed at the prompt.
void evalLine(const std::string& text) {
  std::memcpy(gfTib, text.data(), text.size());
  gfTib[text.size()] = ' ';
  gfTib[text.size() + 1] = 0;
  gfTibMax = static_cast<uint32_t>(text.size());
  eval();
}

void typeLine(const std::string& text) {
  ASSERT_LT(text.size(), cfg::kTibLineMax);
  evalLine(text);
  ASSERT_EQ(gfErrors, 0u) << text;
}

// A line that may fail; its errors are dropped as the prompt would.
void tryLine(const std::string& text) {
  evalLine(text);
  abortState();
}

// A key for the confirmation, straight into the receive ring.
void queueKey(uint8_t c) {
  volatile uint8_t* head = gUSART_RXHEAD;
  *head++ = c;
  if (head >= gUSART_RXBUFTOP) head = gUSART_RXBUF;
  gUSART_RXHEAD = head;
}

void save(int32_t project) {
  queueKey('Y');
  push(project);
  op_SAVEFLASH();
}

void restore(uint32_t project) {
  gProject = project;
  popFlashProject();
}

std::vector<uint8_t> ramImage() {
  std::vector<uint8_t> image(sizeof gfUserHeader + sizeof gfTCode);
  std::memcpy(image.data(), gfUserHeader, sizeof gfUserHeader);
  std::memcpy(image.data() + sizeof gfUserHeader, gfTCode, sizeof gfTCode);
  return image;
}

uint16_t flashHalf(uint32_t offset) {
  return static_cast<uint16_t>(flashBytes()[offset] | (flashBytes()[offset + 1] << 8));
}

// The invariants every later word relies on, whatever the slot held: empty
// when they hold, else what is wrong.
std::string tableProblem() {
  auto at = [](const char* what, uint32_t i) { return std::string(what) + " " + std::to_string(i); };
  if (gfNextNameCompi < 5 || gfNextNameCompi > cfg::kUserEntries) return "entry count";
  if (gfCodeIndex > cfg::kCodeSize) return "code index";
  for (uint32_t i = 0; i < gfNextNameCompi; ++i) {
    const UserHeader& e = gfUserHeader[i];
    if (e.name[0] == 0 || std::memchr(e.name, 0, 8) == nullptr) return at("name of entry", i);
    // A VARCON may record a start behind the used code (FORGET, then ABORT).
    if (startIndexOf(i) > (isVarcon(i) ? cfg::kCodeSize : gfCodeIndex)) return at("start of entry", i);
    if (isVarcon(i)) continue;
    uint32_t index = static_cast<uint32_t>(e.codeAddr) - cfg::kCodeAddr;
    if (index >= gfCodeIndex) return at("code address of entry", i);
  }
  const uint8_t* rest = reinterpret_cast<const uint8_t*>(&gfUserHeader[gfNextNameCompi]);
  for (uint32_t b = 0; b < (cfg::kUserEntries - gfNextNameCompi) * 16; ++b)
    if (rest[b] != 0) return at("byte above the dictionary", b);
  for (uint32_t i = gfCodeIndex; i < cfg::kCodeSize; ++i)
    if (gfTCode[i] != 0) return at("free code byte", i);
  if (gfAuto > gfNextNameCompi) return "auto-start index";
  if (gfNumBase != 10 && gfNumBase != 16) return "number base";
  if (gfSpiBits < hw::kSpiBitsMin || gfSpiBits > hw::kSpiBitsMax) return "SPI bits";
  auto pwmOk = [](int32_t v) { return v >= hw::kPwmOff && v <= hw::kPwmMax; };
  if (!pwmOk(gfPWM1) || !pwmOk(gfPWM2)) return "PWM value";
  return "";
}

class StoreFlash : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool started = false;
    if (!started) {
      // What the start-up does before the store is used: the tick (msDelay) and the console.
      mmio::write32(reg::SYST_RVR, cfg::kCoreClock / 1000 - 1);
      mmio::write32(reg::SYST_CVR, 0);
      mmio::write32(reg::SYST_CSR, 7);
      initUsart2();
      started = true;
    }
    // PA9 low: no restore here starts an auto-start word (a damaged slot may
    // name one whose code loops for ever, as a sound one may).
    chip().holdPin(9, 0);
    std::memset(flashBytes() + kStoreOffset, 0xFF, cfg::kStoreSize);
    chip().cutPowerAfter(-1);
    gfNumBase = 10;
    emptyForth();
  }
  void TearDown() override {
    chip().holdPin(9, -1);
    emptyForth();
  }

  // A project with every kind of code byte, settings away from their defaults.
  void buildProject() {
    typeLine(": SQ DUP * ; 77 VARCON LIM");
    typeLine(": T 1 5 1 FOR I SQ . LOOP 0 IF .\" no\\07\" ELSE LIM THEN ;");
    typeLine(": W9 -300 W LIM DO 1+ DUP 3 < UNTIL ;");
    typeLine("AUTOEXE T HX");
    gfSpiMode = 2;
    gfSpiBits = 12;
    gfSpiClock = 65535;
    gfFreq = 49;
    gfPWM1 = 0;
    gfPWM2 = 2000;
  }
};

TEST_F(StoreFlash, SaveProgramsTheLayout) {
  buildProject();
  std::vector<uint8_t> ram = ramImage();
  save(1);
  ASSERT_EQ(gfErrors, 0u);

  // Settings page: complemented base and project, the rest left erased.
  EXPECT_EQ(flashHalf(kStoreOffset), static_cast<uint16_t>(~16u));
  EXPECT_EQ(flashHalf(kStoreOffset + 2), static_cast<uint16_t>(~1u));
  for (uint32_t i = 4; i < 1024; ++i) ASSERT_EQ(flashBytes()[kStoreOffset + i], 0xFF) << i;

  // Header: tags, then the complemented configuration half-word (base 16, SPI
  // mode 2, 12 bits), SPI clock, auto-start index, FREQ, PWM1, PWM2.
  const uint16_t header[8] = {0xFFFD,
                              0x0000,
                              static_cast<uint16_t>(~(1u | 2u << 9 | 8u << 11)),
                              static_cast<uint16_t>(~65535u),
                              static_cast<uint16_t>(~8u),
                              static_cast<uint16_t>(~49u),
                              static_cast<uint16_t>(~0u),
                              static_cast<uint16_t>(~2000u)};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(flashHalf(kSlot1Offset + 2 * i), header[i]) << i;
  EXPECT_EQ(gfAuto, 8u);  // T is entry 7

  // Records 0..94 from offset 16, code 0..1535 from offset 1536, every byte complemented.
  for (uint32_t i = 0; i < ram.size(); ++i)
    ASSERT_EQ(flashBytes()[kSlot1Offset + 16 + i], static_cast<uint8_t>(~ram[i])) << i;
  for (uint32_t i = 0; i < kSlotSize; ++i) ASSERT_EQ(flashBytes()[kSlot2Offset + i], 0xFF) << i;

  // The controller is left locked with no operation selected.
  uint32_t cr = chip().peek(reg::FLASH_CR);
  EXPECT_TRUE(cr & reg::FLASH_CR_LOCK);
  EXPECT_FALSE(cr & (reg::FLASH_CR_PG | reg::FLASH_CR_PER));
}

TEST_F(StoreFlash, ProjectComesBackWhole) {
  buildProject();
  gfAuto = 0;  // keep T from running here
  std::vector<uint8_t> ram = ramImage();
  save(2);
  emptyForth();
  gfNumBase = 10;
  restore(2);
  ASSERT_EQ(gfErrors, 0u);
  EXPECT_EQ(ramImage(), ram);
  EXPECT_EQ(gProject, 2u);
  EXPECT_EQ(gfNumBase, 16u);
  EXPECT_EQ(gfSpiMode, 2u);
  EXPECT_EQ(gfSpiBits, 12u);
  EXPECT_EQ(gfSpiClock, 65535u);
  EXPECT_EQ(gfFreq, 49);
  EXPECT_EQ(gfPWM1, 0);
  EXPECT_EQ(gfPWM2, 2000);
  EXPECT_EQ(gfNextNameCompi, 9u);
}

// The model keeps the power off once it has been cut, so each cut runs in a
// child process of its own.
TEST_F(StoreFlash, SaveCutShortLoadsConsistently) {
  // An older project in the slot (78 records, 900 code bytes: into pages B and
  // C), then a different one whose SAVE loses power after n erase or program
  // steps: in the settings page, between the slot's erases, in page A, at its
  // end, in page B and in page C.
  for (long n : {2L, 4L, 9L, 40L, 511L, 521L, 700L, 1030L, 1031L, 1400L, 1540L}) {
    EXPECT_EXIT(
        {
          typeLine(": OLD1 DO AGAIN ; : OLD2 0 IF 1 THEN ; 5 VARCON OLDV");
          for (int i = 0; i < 70; ++i) typeLine(": O" + std::to_string(i) + " 1 2 + DROP 1000 DROP ;");
          save(1);
          emptyForth();
          buildProject();
          chip().cutPowerAfter(n);
          save(1);
          std::memset(gfUserHeader, 0x5A, sizeof gfUserHeader);
          restore(1);
          std::string problem = tableProblem();
          std::fprintf(stderr, "%s", problem.c_str());
          std::exit(chip().powerCut() && problem.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "cut after " << n;
  }
}

TEST_F(StoreFlash, FlippedBitsAndForeignDataLoadConsistently) {
  buildProject();
  gfAuto = 0;
  save(1);
  std::vector<uint8_t> good(flashBytes() + kSlot1Offset, flashBytes() + kSlot1Offset + kSlotSize);
  std::mt19937 rnd(42);
  for (int round = 0; round < 300; ++round) {
    uint8_t* slot = flashBytes() + kSlot1Offset;
    std::memcpy(slot, good.data(), kSlotSize);
    if (round % 3 == 2) {
      for (uint32_t i = 4; i < kSlotSize; ++i) slot[i] = static_cast<uint8_t>(rnd());
    } else {
      for (int flips = 1 + round % 4; flips > 0; --flips) {
        uint32_t bit = rnd() % (kSlotSize * 8);
        slot[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      }
    }
    restore(1);
    ASSERT_EQ(tableProblem(), "") << "round " << round;
    // Every word lists within the tables, whatever its code holds.
    for (uint32_t k = 0; k < gfNextNameCompi; ++k)
      tryLine("SEE " + std::string(gfUserHeader[k].name, strnlen(gfUserHeader[k].name, 8)));
  }
}

// A slot whose records 0..4 are not the predefined words is no project at all.
TEST_F(StoreFlash, SlotWithoutPredefinedWordsGivesTheEmptyProject) {
  buildProject();
  gfAuto = 0;
  save(1);
  flashBytes()[kSlot1Offset + 16 + 4 * 16] ^= 0x01;  // the first letter of NSTP
  restore(1);
  EXPECT_EQ(gProject, 0u);
  EXPECT_EQ(gfNextNameCompi, 5u);
  EXPECT_EQ(gfCodeIndex, 0u);
  EXPECT_EQ(gfFreq, 0);
}

}  // namespace
