// The code area, the dictionary and the ARRAY store, and what lays down code
// in them (compiler/dictionary.cpp; the compiling half of ; in
// compiler/defining.cpp).
#pragma once
#include <cstdint>

#include "core/config.hpp"
#include "core/state.hpp"

// One user dictionary record (16 bytes, stored as it lies in RAM).
struct UserHeader {
  char name[8];        // upper case, NUL terminated; first byte 0 = empty entry
  int32_t codeAddr;    // colon word: code address; VARCON: the value
  uint32_t attribute;  // kind bits 26..27, start code index bits 0..11
};
static_assert(sizeof(UserHeader) == cfg::kUserRecordSize, "record layout is stored in flash");

namespace kind {
constexpr uint32_t COLON = 0;
constexpr uint32_t VARCON = 0x0C000000u;
constexpr uint32_t MASK = 0x0C000000u;
constexpr uint32_t START_MASK = 0xFFFu;
}  // namespace kind

// The predefined entries as the empty project writes them: VARCONs with start code index 0.
struct PredefinedEntry {
  char name[8];
  int32_t value;
};
// The values of NSTP that are no step count: DC motor mode (also its value in
// the empty project) and a stepper that steps without end.
namespace nstp {
constexpr int32_t DC_MOTOR = -1;
constexpr int32_t ENDLESS = -2;
}  // namespace nstp
inline constexpr PredefinedEntry kPredefined[cfg::kPredefinedEntries] = {
    {"V1", 0}, {"V2", 0}, {"V3", 0}, {"V4", 0}, {"NSTP", nstp::DC_MOTOR}};
static_assert(kPredefined[cfg::kNstpEntry].name[0] == 'N', "NSTP is entry 4");

// The three tables at their fixed RAM addresses (the fixed map:
// board/chip/fixed_ram.cpp on the chip, sim/host/sram_host.cpp inside the
// simulated chip's SRAM image).
extern uint8_t gfTCode[cfg::kCodeSize];
// The code byte at a code address of the area, unchecked: for the fetch loop
// and the run-time ops, whose gfIP lies in the area (see executeTCode);
// tcode::byteAt is the bounded read. The chip's linker script puts the area at
// its code address (VX_CODE_IN_PLACE), so there the address is the byte's
// pointer and no offset has to be loaded and added.
[[gnu::always_inline]] inline uint8_t* codeByteAt(uint32_t addr) {
#ifdef VX_CODE_IN_PLACE
  return reinterpret_cast<uint8_t*>(addr);
#else
  return &gfTCode[addr - cfg::kCodeAddr];
#endif
}
extern UserHeader gfUserHeader[cfg::kUserEntries];
extern int32_t array[cfg::kArrayCells];

// User entries from k on are being dropped or given to a new word: an
// auto-start choice among them must not pass to whatever takes the entry next.
inline void dropAutoFrom(uint32_t k) {
  if (gfAuto > k) gfAuto = 0;
}

void compileTCode(uint8_t byte);
void closeDefinition();  // the compiling half of ;
inline uint32_t codeAddrOf(uint32_t index) { return cfg::kCodeAddr + index; }
inline bool isVarcon(uint32_t k) { return (gfUserHeader[k].attribute & kind::MASK) != 0; }
inline uint32_t startIndexOf(uint32_t k) { return gfUserHeader[k].attribute & kind::START_MASK; }
