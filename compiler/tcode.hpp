// The T-code format in one place: bounded access to code bytes, the decoder
// that SEE, the tracer and the compiler's structure checks share, and the
// two helpers through which every branch operand is laid down and patched.
#pragma once
#include <cstdint>

#include "compiler/dictionary.hpp"
#include "core/config.hpp"
#include "core/kernel_ops.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"

namespace tcode {

// Code index of a code address; kCodeSize or more when it lies outside the area.
inline uint32_t indexOf(uint32_t addr) { return addr - cfg::kCodeAddr; }
inline bool inArea(uint32_t addr) { return indexOf(addr) < cfg::kCodeSize; }
// Whether the fetch loop cannot go on from `addr`, the byte before the next
// instruction: it lies outside the code area, on its last byte, or is 0 (the
// program's end).
inline bool lastOrOutside(uint32_t addr) { return indexOf(addr) >= cfg::kCodeSize - 1; }

// A code byte by index or address; outside the area: 0 (ERROR) and "_Invalid Code access".
uint8_t byteAt(uint32_t index);
inline uint8_t byteAtAddr(uint32_t addr) { return byteAt(indexOf(addr)); }

// Operand bytes behind the instruction at gfIP, leaving gfIP on the last one read.
// Past the end of the code area they read as 0 with "_Invalid Code access".
// Operands that end on the area's last byte or beyond ask for the fetch loop's
// attention, which refuses to go on from there (operandsNearEnd, out of line).
// Inlined: only run-time ops read operands.
const uint8_t* operandsNearEnd(uint32_t n);
[[gnu::always_inline]] inline const uint8_t* operandBytes(uint32_t n) {  // n <= 4
  uint32_t ip = gfIP;
  if (indexOf(ip) + 1 >= cfg::kCodeSize - n) return operandsNearEnd(n);
  gfIP = ip + n;
  return codeByteAt(ip + 1);
}
[[gnu::always_inline]] inline uint8_t nextByte() { return operandBytes(1)[0]; }
// The one operand byte of the instruction at gfIP (doLIT8, doWVA), leaving
// gfIP on it. A run-time op lies in the area and before its two ERROR bytes
// (cfg::kCodeLimit), so the byte is inside and the next instruction too.
[[gnu::always_inline]] inline uint8_t operandByte() {
  uint32_t ip = gfIP + 1;
  gfIP = ip;
  return *codeByteAt(ip);
}
inline uint32_t nextBranch() {  // two bytes, high first
  const uint8_t* b = operandBytes(2);
  return (static_cast<uint32_t>(b[0]) << 8) | b[1];
}

// Puts gfIP on `addr`, the byte before the next instruction: a jump, a return,
// a loop's exit. The fetch loop advances without a test, so that a place
// outside the code area, on its last byte, or 0 (the program's end) asks for
// its attention; it then ends the program or refuses to go on.
[[gnu::always_inline]] inline void continueAt(uint32_t addr) {
  gfIP = addr;
  if (lastOrOutside(addr)) needAttention();
}

// gfIP `n` bytes on, over operands of the instruction at gfIP that it does not
// read. A run-time op's gfIP lies in the code area, so one bound test does.
[[gnu::always_inline]] inline void stepOver(uint32_t n) { continueAt(gfIP + n); }

// The run-time action of ; and RETURN: on to the return address on top of
// the return stack, or, at its base, the program's end. (When the tracer waits
// for a word to return, the loop notices the return before it runs, see
// stepOutAtReturn in compiler/inner.cpp.)
inline void returnFromWord() {
  if (gfRP > returnFloor()) {
    uint32_t addr = rtop();
    rdrop(1);
    if (gfNestLevel != 0) --gfNestLevel;
    continueAt(addr);
  } else {
    continueAt(0);
  }
}

// The user entry a reference byte names (byte AND 0x7F); kUserEntries when out of range.
inline uint32_t userIndexOf(uint8_t b) {
  uint32_t k = b & 0x7Fu;
  return k < cfg::kUserEntries ? k : cfg::kUserEntries;
}

// One decoded instruction.
struct Instr {
  uint8_t op;          // first byte
  bool userRef;        // a byte above 122: a reference to user entry `value`
  Operand operand;     // kind of operand (NONE for user references)
  uint32_t length;     // bytes covered, operand included
  int32_t value;       // literal value, VARCON index, branch operand, string count
  uint32_t textIndex;  // doSTR: code index of the first text byte
};
// Decodes the instruction at `index`. False when it does not fit in the code area.
bool decode(uint32_t index, Instr& out);

// Whether the branch instruction `op` jumps when it runs now, read from the
// stack as its run-time op will find it. doDO and doFOR never jump there;
// doELSE, doAGAIN and doLOOP count as jumping on every pass (the tracer shows
// doLOOP's target also on the pass that leaves the loop).
bool branchJumps(uint8_t op);

// One past the highest byte 100 (;) in the code area, 0 when there is none: where
// ABORT puts the end of the used code, also after a project has been loaded.
uint32_t usedCodeEnd();

// Compiler helpers. emitBranch appends the op byte and the placeholder 0xFF 0xFF
// and returns the mark (code index of the operand). patchBranch fills an operand
// with the low 16 bits of a code address, only where the mark is an open operand
// of one of the given ops inside the definition being compiled.
constexpr uint16_t kPlaceholder = 0xFFFF;
uint32_t emitBranch(uint8_t op);
void appendBranchOperand(uint32_t addr);
bool isOpenOperand(uint32_t mark, const uint8_t* ops, uint32_t count);
void patchBranch(uint32_t mark, uint32_t addr);
// True when a branch operand of the open definition still holds the placeholder.
bool definitionHasOpenOperand();

}  // namespace tcode
