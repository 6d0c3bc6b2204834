// Static cycle estimates of ARMv6-M (Thumb) instructions on a Cortex-M0 with
// the single-cycle multiplier and no flash wait states: the emulator's clock
// adds them up per translated block. Header-only so unit tests need no
// emulator library.
#pragma once
#include <cstdint>

namespace thumb {

struct Insn {
  uint8_t length;   // 2 or 4 bytes
  uint8_t cycles;   // cost when it does not branch, or always for unconditional branches
  bool condBranch;  // B<cond>: 2 more cycles when taken
  bool lowersSp = false;  // may move SP down: PUSH, SUB SP, ADD/MOV SP, Rm, MSR
};

constexpr uint8_t kTakenExtra = 2;

constexpr bool isWide(uint16_t first) { return (first & 0xF800u) >= 0xE800u; }

constexpr uint8_t bitCount(uint32_t v) {
  uint8_t n = 0;
  for (; v; v &= v - 1) ++n;
  return n;
}

// `first` is the halfword at the instruction's address.
constexpr Insn decode(uint16_t first) {
  if (isWide(first)) {
    // BL, MSR, MRS, DMB, DSB, ISB: all 4 cycles. MSR (to MSP or PSP among
    // others) shares its first halfword with some BLs: both count as writing SP.
    return {4, 4, false, (first & 0xFFF0u) == 0xF380u};
  }
  switch (first >> 12) {
    case 0x4:
      if ((first & 0xF800u) == 0x4800u) return {2, 2, false};  // LDR literal
      if ((first & 0xFF00u) == 0x4700u) return {2, 3, false};  // BX, BLX
      if ((first & 0xFC00u) == 0x4400u) {
        // ADD, MOV with high registers: writing PC is a branch.
        uint32_t rd = (first & 0x80u) >> 4 | (first & 7u);
        bool writes = (first & 0x0300u) != 0x0100u;  // ADD or MOV, not CMP
        return {2, static_cast<uint8_t>(writes && rd == 15 ? 3 : 1), false, writes && rd == 13};
      }
      return {2, 1, false};  // data processing
    case 0x5:
    case 0x6:
    case 0x7:
    case 0x8:
    case 0x9:
      return {2, 2, false};  // loads and stores
    case 0xB:
      if ((first & 0x0600u) == 0x0400u) {  // PUSH, POP
        bool pop = first & 0x0800u;
        bool extra = first & 0x0100u;  // LR pushed or PC popped
        uint8_t n = static_cast<uint8_t>(bitCount(first & 0xFFu) + (extra ? 1 : 0));
        return {2, static_cast<uint8_t>(1 + n + (pop && extra ? 2 : 0)), false, !pop};
      }
      if ((first & 0xFF80u) == 0xB080u) return {2, 1, false, true};  // SUB SP, #imm
      if ((first & 0xFF00u) == 0xBF00u && (first & 0xFFu) == 0x30u) return {2, 2, false};  // WFI
      return {2, 1, false};
    case 0xC:
      return {2, static_cast<uint8_t>(1 + bitCount(first & 0xFFu)), false};  // LDM, STM
    case 0xD:
      if ((first & 0x0E00u) == 0x0E00u) return {2, 1, false};  // UDF, SVC
      return {2, 1, true};
    case 0xE:
      return {2, 3, false};  // B
    default:
      return {2, 1, false};  // shifts, add/sub/mov/cmp immediate, ADR, ADD SP
  }
}

// Cycles and instructions of the straight-line code from `code[0]` on, over
// `bytes` bytes (a translated block); whether it ends in a conditional branch.
struct Block {
  uint32_t insns = 0;
  uint32_t cycles = 0;
  bool endsInCondBranch = false;
  bool lowersSp = false;  // the stack bound needs checking after it
};

constexpr Block decodeBlock(const uint16_t* code, uint32_t bytes) {
  Block b;
  uint32_t halves = bytes / 2;
  for (uint32_t i = 0; i < halves;) {
    Insn insn = decode(code[i]);
    ++b.insns;
    b.cycles += insn.cycles;
    b.endsInCondBranch = insn.condBranch;
    b.lowersSp = b.lowersSp || insn.lowersSp;
    i += insn.length / 2;
  }
  return b;
}

}  // namespace thumb
