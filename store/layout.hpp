// The byte layout of the flash project store, as pure functions: what each
// stored half-word holds and how a header reads back. The check a loaded
// project must pass is store/slot_check.hpp's, the register sequences that
// write it are in board/flash.cpp, the words that use it in store/flash_store.cpp.
#pragma once
#include <cstdint>

#include "core/config.hpp"

namespace store {

// Every stored value is the complement of the RAM value, so erased flash reads as 0.
constexpr uint32_t kSlotSize = 3u * cfg::kFlashPage;
constexpr uint32_t kHeaderSize = 16u;
constexpr uint32_t kDictOffset = kHeaderSize;
constexpr uint32_t kDictSize = cfg::kUserEntries * cfg::kUserRecordSize;
constexpr uint32_t kCodeOffset = kDictOffset + kDictSize;
static_assert(kCodeOffset == 1536u, "code image begins in the middle of page B");
static_assert(kCodeOffset + cfg::kCodeSize == kSlotSize, "a project fills its three pages");
static_assert(cfg::kSettingsAddr + cfg::kFlashPage == cfg::kSlot1Addr, "settings, then slot 1");

// The two slot tags, stored as they are.
constexpr uint16_t kTag0 = 0xFFFDu;
constexpr uint16_t kTag1 = 0x0000u;

// Settings kept in a project header, as they are in RAM.
struct Settings {
  uint32_t numBase;  // 10 or 16
  uint32_t spiMode;
  uint32_t spiBits;
  uint32_t spiClock;
  uint32_t autoIndex;  // gfAuto
  uint32_t freq;
  int32_t pwm1;
  int32_t pwm2;
};

// Start address of project slot 1 or 2; 0 for any other number.
uint32_t slotAddr(uint32_t project);

// The configuration half-word before complementing.
uint16_t configWord(const Settings& s);
// The half-word stored at `offset` (even, below kSlotSize) of a slot that holds
// these settings and these RAM images of the dictionary and the code area.
uint16_t slotHalf(uint32_t offset, const Settings& s, const uint8_t* dict, const uint8_t* code);
// Reads the eight stored header half-words back. Values outside what the words
// accept are brought into range: SPI bits above 32 become 32, PWM values below
// 0 become -1 (off) and above 2000 become 2000.
Settings decodeHeader(const uint16_t stored[8]);

// The settings page: the half-word stored at offset 0 or 2; and reading it back
// from its first 32-bit word (false when the page is blank). A base other than
// 16 reads as 10, a project number above 2 as 0.
uint16_t settingsHalf(uint32_t offset, uint32_t numBase, uint32_t project);
bool decodeSettingsPage(uint32_t word0, uint32_t* numBase, uint32_t* project);

// A slot is empty when both its first and its second 32-bit word are erased.
inline bool slotEmpty(uint32_t word0, uint32_t word1) { return (word0 & word1) == 0xFFFFFFFFu; }

}  // namespace store
