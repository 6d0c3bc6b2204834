// Static cycle estimates of ARMv6-M (Thumb) instructions on a Cortex-M0 with
// the single-cycle multiplier, as if every fetch took no wait state: the
// emulator's clock adds them up per translated block and adds the flash wait
// state itself (kFlashWait, machine.cpp), which depends on where the code
// jumps and what it reads. Header-only so unit tests need no emulator library.
#pragma once
#include <cstdint>

namespace thumb {

struct Insn {
  uint8_t length;         // 2 or 4 bytes
  uint8_t cycles;         // cost when it does not branch, or always for unconditional branches
  bool condBranch;        // B<cond>: 2 more cycles when taken
  bool lowersSp = false;  // may move SP down: PUSH, SUB SP, ADD/MOV SP, Rm, MSR
  bool jumps = false;     // always writes PC: B, BL, BX, BLX, POP {PC}, ADD/MOV PC
};

constexpr uint8_t kTakenExtra = 2;

// The flash as the firmware sets it up (FLASH_ACR = 0x11: one wait state, the
// prefetch buffer on). The prefetch hides the wait state of every fetch that
// follows on from the instruction before; a fetch anywhere else (a taken
// branch, any write to PC, exception entry and return) and every data read
// from the flash (literal pools, tables kept in flash) costs one more cycle.
// Fetches and reads of SRAM and peripherals take none.
constexpr uint8_t kFlashWait = 1;

constexpr bool isWide(uint16_t first) { return (first & 0xF800u) >= 0xE800u; }

constexpr uint8_t bitCount(uint32_t v) {
  uint8_t n = 0;
  for (; v; v &= v - 1) ++n;
  return n;
}

// `first` is the halfword at the instruction's address, `second` the one after
// it (only looked at for a 32-bit instruction).
constexpr Insn decode(uint16_t first, uint16_t second = 0) {
  if (isWide(first)) {
    // BL, MSR, MRS, DMB, DSB, ISB: all 4 cycles. MSR (to MSP or PSP among
    // others) shares its first halfword with some BLs: both count as writing SP.
    // The second halfword tells BL (bits 15:14 and 12 set) from the others.
    bool bl = (second & 0xD000u) == 0xD000u;
    return {4, 4, false, (first & 0xFFF0u) == 0xF380u, bl};
  }
  switch (first >> 12) {
    case 0x4:
      if ((first & 0xF800u) == 0x4800u) return {2, 2, false};               // LDR literal
      if ((first & 0xFF00u) == 0x4700u) return {2, 3, false, false, true};  // BX, BLX
      if ((first & 0xFC00u) == 0x4400u) {
        // ADD, MOV with high registers: writing PC is a branch.
        uint32_t rd = (first & 0x80u) >> 4 | (first & 7u);
        bool writes = (first & 0x0300u) != 0x0100u;  // ADD or MOV, not CMP
        return {2, static_cast<uint8_t>(writes && rd == 15 ? 3 : 1), false, writes && rd == 13,
                writes && rd == 15};
      }
      return {2, 1, false};  // data processing
    case 0x5:
    case 0x6:
    case 0x7:
    case 0x8:
    case 0x9: return {2, 2, false};  // loads and stores
    case 0xB:
      if ((first & 0x0600u) == 0x0400u) {  // PUSH, POP
        bool pop = first & 0x0800u;
        bool extra = first & 0x0100u;  // LR pushed or PC popped
        uint8_t n = static_cast<uint8_t>(bitCount(first & 0xFFu) + (extra ? 1 : 0));
        return {2, static_cast<uint8_t>(1 + n + (pop && extra ? 2 : 0)), false, !pop, pop && extra};
      }
      if ((first & 0xFF80u) == 0xB080u) return {2, 1, false, true};                        // SUB SP, #imm
      if ((first & 0xFF00u) == 0xBF00u && (first & 0xFFu) == 0x30u) return {2, 2, false};  // WFI
      return {2, 1, false};
    case 0xC: return {2, static_cast<uint8_t>(1 + bitCount(first & 0xFFu)), false};  // LDM, STM
    case 0xD:
      if ((first & 0x0E00u) == 0x0E00u) return {2, 1, false};  // UDF, SVC
      return {2, 1, true};
    case 0xE: return {2, 3, false, false, true};  // B
    default: return {2, 1, false};                // shifts, add/sub/mov/cmp immediate, ADR, ADD SP
  }
}

// Cycles and instructions of the straight-line code from `code[0]` on, over
// `bytes` bytes (a translated block); whether it ends in a conditional branch.
struct Block {
  uint32_t insns = 0;
  uint32_t cycles = 0;
  bool endsInCondBranch = false;
  bool endsInJump = false;  // its last instruction always writes PC
  bool lowersSp = false;    // the stack bound needs checking after it
};

// A block that is a countdown loop on its own, `SUBS Rd, #1` then `BNE` back
// to the SUBS (the shape of hal::busyWait): it touches nothing but Rd and the
// flags, so that its passes can be run in one step. Rd (0..7), or -1.
constexpr int countdownRegister(const uint16_t* code, uint32_t bytes) {
  constexpr uint16_t kSubsOne = 0x3801;  // SUBS Rd, #1 (T1), Rd in bits 10:8
  constexpr uint16_t kBneBack = 0xD1FD;  // BNE to the halfword before it
  if (bytes != 4 || (code[0] & 0xF8FFu) != kSubsOne || code[1] != kBneBack) return -1;
  return (code[0] >> 8) & 7;
}

constexpr Block decodeBlock(const uint16_t* code, uint32_t bytes) {
  Block b;
  uint32_t halves = bytes / 2;
  for (uint32_t i = 0; i < halves;) {
    Insn insn = decode(code[i], i + 1 < halves ? code[i + 1] : 0);
    ++b.insns;
    b.cycles += insn.cycles;
    b.endsInCondBranch = insn.condBranch;
    b.endsInJump = insn.jumps;
    b.lowersSp = b.lowersSp || insn.lowersSp;
    i += insn.length / 2;
  }
  return b;
}

}  // namespace thumb
