// The byte layout of the flash project store, as pure functions: what each
// stored half-word holds and how a header reads back; and the consistency test
// a loaded project must pass. The register sequences that write it are in
// board/flash.cpp; the words that use it in store/flash_store.cpp.
#pragma once
#include <cstdint>

#include "core/config.hpp"
#include "core/forth.hpp"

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

// One past the highest code byte 100 (;), 0 when there is none: where ABORT
// puts the end of the used code.
uint32_t codeEnd(const uint8_t* code);

// Checks on the tables in RAM after a slot has been copied in.
// Keeps the leading run of records that a project can hold and clears every
// record from the first other one on. A record must have a name NUL-terminated
// within 8 bytes, no stray attribute bits and a start code index inside the
// used code, not before the record before it (nor, for a colon word, before
// the end of the colon word before it); a colon word's code, walked with the
// shared decoder from its start, must be instructions the compiler lays down,
// ending at a ';' inside the used code, with branch targets on instructions
// inside the word, references only to entries up to its own and W only on an
// earlier VARCON. When records are dropped, the code behind the kept words
// (theirs) is cleared too. A colon word whose code address (changed by REPLACE)
// names no later kept word runs its own code again. Returns the number of
// records kept.
uint32_t trimDictionary();
// True when records 0..4 are the predefined VARCONs V1..V4 and NSTP.
bool predefinedIntact();

}  // namespace store
