// The flash of the chip model: unlock, page erase and half-word programming
// under NOR rules, the store pages' range, the stall of the CPU while the
// interface is busy, the backing file and the power cut.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/model/chip.hpp"

namespace {

using model::Chip;
using model::Fault;

// The masks on the next two lines go with CR and then SR. Bit 0 is PG in one and BSY in the other,
// so a mask means nothing without its register.
constexpr uint32_t kKeyr = 0x40022004, kSr = 0x4002200C, kCr = 0x40022010, kAr = 0x40022014;
constexpr uint32_t kPg = 1u << 0, kPer = 1u << 1, kStrt = 1u << 6, kLock = 1u << 7;
constexpr uint32_t kBsy = 1u << 0, kPgerr = 1u << 2, kEop = 1u << 5;
// Pages are 1 KiB from 0x08000000, so page 25 starts at 25 * 0x400 = 0x6400. It is the first page
// the model lets a program change.
constexpr uint32_t kPage25 = 0x08006400, kPage24 = 0x08006000;

// The order of the keys matters: the second key first, or a wrong value after the first, raises
// FLASH_KEY.
void unlock(Chip& chip) {
  chip.write(kKeyr, 0x45670123, 4);
  chip.write(kKeyr, 0xCDEF89AB, 4);
}

// AR must hold the page before STRT is set, because STRT starts the erase. The last write drops
// PER, so a later program() starts from a clear CR.
void erase(Chip& chip, uint32_t page) {
  chip.write(kCr, kPer, 4);
  chip.write(kAr, page, 4);
  chip.write(kCr, kPer | kStrt, 4);
  chip.write(kCr, 0, 4);
}

// PG is set just for this one half-word. The result is not checked here: EOP or PGERR stays in SR
// for the caller to read and clear.
void program(Chip& chip, uint32_t addr, uint16_t value) {
  chip.write(kCr, kPg, 4);
  chip.write(addr, value, 2);
  chip.write(kCr, 0, 4);
}

uint16_t half(Chip& chip, uint32_t addr) { return static_cast<uint16_t>(chip.read(addr, 2)); }

// A temporary store file path, removed at the end of the test.
struct TempFile {
  std::string path;
  TempFile() {
    char name[] = "/tmp/vx_model_storeXXXXXX";
    int fd = mkstemp(name);
    close(fd);
    path = name;
    // mkstemp creates the file to reserve a unique name. It is removed again so that
    // attachStoreFile meets a path with no file.
    std::remove(path.c_str());
  }
  ~TempFile() { std::remove(path.c_str()); }
  // Opens the file afresh on each call, so it shows what the chip has put on disk so far, even
  // while the chip is still alive.
  std::vector<uint8_t> bytes() const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST(ModelFlash, LockedUntilTheTwoKeysAndCrWritesRefusedMeanwhile) {
  Chip chip;
  EXPECT_EQ(chip.read(kCr, 4), kLock);
  chip.write(kCr, kPg, 4);
  EXPECT_EQ(chip.read(kCr, 4), kLock);
  unlock(chip);
  EXPECT_EQ(chip.read(kCr, 4), 0u);
  chip.write(kCr, kLock, 4);
  EXPECT_EQ(chip.read(kCr, 4), kLock);
  unlock(chip);  // relocked flash unlocks again
  EXPECT_EQ(chip.fault(), Fault::NONE);
}

TEST(ModelFlash, WrongKeySequenceFaults) {
  // The two bad second keys are an unrelated value and the first key repeated.
  for (uint32_t second : {0x12345678u, 0x45670123u}) {
    Chip chip;
    chip.write(kKeyr, 0x45670123, 4);
    chip.write(kKeyr, second, 4);
    EXPECT_EQ(chip.fault(), Fault::FLASH_KEY) << std::hex << second;
    EXPECT_EQ(chip.peek(kCr) & kLock, kLock);
  }
  Chip chip;
  chip.write(kKeyr, 0xCDEF89AB, 4);
  EXPECT_EQ(chip.fault(), Fault::FLASH_KEY);
}

TEST(ModelFlash, EraseSetsThePageToOnesAndStallsForTwentyMilliseconds) {
  Chip chip;
  unlock(chip);
  // Gives the erase some zero bits to turn back: offset 10 is the upper half of the word at offset
  // 8 read below.
  program(chip, kPage25 + 10, 0x1234);
  uint64_t before = chip.now();
  erase(chip, kPage25 + 0x123);  // any address in the page
  // At 48 MHz, 20 ms is 960000 cycles. The margin of 100 leaves room for the register writes in
  // erase() but not for a second stall.
  EXPECT_GE(chip.now() - before, 20u * 48000);
  EXPECT_LT(chip.now() - before, 20u * 48000 + 100);
  EXPECT_EQ(chip.read(kPage25 + 8, 4), 0xFFFFFFFFu);
  // The last word of the 1024-byte page, so the erase must reach its end.
  EXPECT_EQ(chip.read(kPage25 + 1020, 4), 0xFFFFFFFFu);
  uint32_t sr = chip.read(kSr, 4);
  EXPECT_EQ(sr & kBsy, 0u);
  EXPECT_EQ(sr & kEop, kEop);
  // A flag in SR is cleared by writing 1 to it.
  chip.write(kSr, kEop, 4);
  EXPECT_EQ(chip.read(kSr, 4), 0u);
  EXPECT_EQ(chip.fault(), Fault::NONE);
}

TEST(ModelFlash, ProgramsOnlyErasedHalfWordsExceptZero) {
  Chip chip;
  unlock(chip);
  uint64_t before = chip.now();
  program(chip, kPage25, 0xA55A);
  EXPECT_GE(chip.now() - before, 50u * 48);
  EXPECT_EQ(half(chip, kPage25), 0xA55A);
  EXPECT_EQ(chip.read(kSr, 4) & (kEop | kPgerr), kEop);
  // EOP has to go first, or the check after the refused half-word could not tell an old EOP from a
  // new one.
  chip.write(kSr, kEop, 4);

  program(chip, kPage25, 0x0FF0);  // not erased: skipped
  EXPECT_EQ(half(chip, kPage25), 0xA55A);
  EXPECT_EQ(chip.read(kSr, 4) & (kEop | kPgerr), kPgerr);
  chip.write(kSr, kPgerr, 4);

  program(chip, kPage25, 0x0000);  // always allowed
  EXPECT_EQ(half(chip, kPage25), 0x0000);
  EXPECT_EQ(chip.read(kSr, 4) & kPgerr, 0u);
  EXPECT_EQ(chip.fault(), Fault::NONE);
}

TEST(ModelFlash, RefusesPagesBelowTheStore) {
  {
    Chip chip;
    unlock(chip);
    erase(chip, kPage24);
    EXPECT_EQ(chip.fault(), Fault::FLASH_RANGE);
    EXPECT_NE(chip.faultText().find("0x08006000"), std::string::npos) << chip.faultText();
  }
  Chip chip;
  unlock(chip);
  // This is the last half-word of page 24. The value 0 may be programmed over anything, so the
  // range alone can be the reason for the refusal.
  program(chip, kPage25 - 2, 0);
  EXPECT_EQ(chip.fault(), Fault::FLASH_RANGE);
  EXPECT_NE(chip.faultText().find("0x080063FE"), std::string::npos) << chip.faultText();
  EXPECT_EQ(half(chip, kPage25 - 2), 0xFFFF);
}

TEST(ModelFlash, OtherWritesToFlashFault) {
  struct Case {
    bool pg;
    unsigned size;
  };
  // With PG set a half-word would be accepted, so each case breaks one condition: PG missing, a
  // word, or a byte.
  for (Case c : {Case{false, 2}, Case{true, 4}, Case{true, 1}}) {
    Chip chip;
    unlock(chip);
    if (c.pg) chip.write(kCr, kPg, 4);
    // Writing 0 makes a write that slipped through visible against the erased ones.
    chip.write(kPage25, 0, c.size);
    EXPECT_EQ(chip.fault(), Fault::FLASH_WRITE) << c.pg << " " << c.size;
    EXPECT_EQ(chip.peek(kPage25), 0xFFFFFFFFu);
  }
}

TEST(ModelFlash, EventsGoOnWhileTheCpuIsStalled) {
  Chip chip;
  chip.write(0x4000440C, 416, 4);
  chip.write(0x40004400, 0x2D, 4);  // console receiving
  // A reload of 47999 gives a tick every 48000 cycles, 1 ms, so about 20 ticks expire during the
  // erase.
  chip.write(0xE000E014, 47999, 4);
  chip.write(0xE000E018, 0, 4);
  chip.write(0xE000E010, 7, 4);
  chip.inputBytes("abcdef");
  unlock(chip);
  erase(chip, kPage25);  // 20 ms: all six bytes arrive, nobody reads
  // A ten-bit frame at 416 cycles per bit takes 4160 cycles, far less than the stall. The first
  // byte stays in RDR and the five after it overrun.
  EXPECT_EQ(chip.overruns(), 5u);
  EXPECT_EQ(chip.read(0x40004424, 4), uint32_t{'a'});
  // USART2 is not enabled in the NVIC here, so its waiting byte cannot compete with SysTick.
  EXPECT_EQ(chip.takeException(256), model::kExcSysTick);
  EXPECT_EQ(chip.takeException(256), 0) << "20 expiries, one pending bit";
}

TEST(ModelFlash, StoreFileIsCreatedErasedWrittenThroughAndReloaded) {
  TempFile file;
  {
    Chip chip;
    std::string error;
    ASSERT_TRUE(chip.attachStoreFile(file.path, &error)) << error;
    // Seven pages of 1024 bytes, 25 to 31, make 7168.
    EXPECT_EQ(file.bytes(), std::vector<uint8_t>(7168, 0xFF));
    unlock(chip);
    program(chip, kPage25 + 4, 0xBEEF);
    program(chip, 0x08007FFE, 0x1234);  // last half-word of page 31
    // Read while the chip still exists, so the data must reach the file when it is programmed, not
    // when the chip is destroyed.
    std::vector<uint8_t> bytes = file.bytes();
    // The file starts at page 25 and is little-endian: 0xBEEF at offset 4 gives EF, then BE.
    // Likewise 0x08007FFE - 0x08006400 = 7166.
    EXPECT_EQ(bytes[4], 0xEF);
    EXPECT_EQ(bytes[5], 0xBE);
    EXPECT_EQ(bytes[7166], 0x34);
    EXPECT_EQ(bytes[7167], 0x12);
  }
  Chip again;
  std::string error;
  ASSERT_TRUE(again.attachStoreFile(file.path, &error)) << error;
  EXPECT_EQ(half(again, kPage25 + 4), 0xBEEF);
  EXPECT_EQ(half(again, 0x08007FFE), 0x1234);
}

TEST(ModelFlash, StoreFileOfAnotherSizeIsRefused) {
  TempFile file;
  // The temporary stream closes at the end of the statement, so the five bytes are on disk before
  // the chip looks.
  std::ofstream(file.path) << "short";
  Chip chip;
  std::string error;
  EXPECT_FALSE(chip.attachStoreFile(file.path, &error));
  EXPECT_NE(error.find(file.path), std::string::npos) << error;
  EXPECT_NE(error.find("7168"), std::string::npos) << error;
}

TEST(ModelFlash, PowerCutStopsTheOperationAfterN) {
  TempFile file;
  Chip chip;
  std::string error;
  ASSERT_TRUE(chip.attachStoreFile(file.path, &error)) << error;
  unlock(chip);
  chip.cutPowerAfter(2);
  program(chip, kPage25, 0x1111);
  program(chip, kPage25 + 2, 0x2222);
  // Two complete operations use up the allowance without tripping the cut; the attempt at a third
  // does that and leaves its half-word erased.
  EXPECT_FALSE(chip.powerCut());
  program(chip, kPage25 + 4, 0x3333);
  EXPECT_TRUE(chip.powerCut());
  erase(chip, kPage25);  // nothing happens once the power is gone
  std::vector<uint8_t> bytes = file.bytes();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6),
            (std::vector<uint8_t>{0x11, 0x11, 0x22, 0x22, 0xFF, 0xFF}));
}

}  // namespace
