// Bounded code access, the instruction decoder and the branch helpers.
#include "compiler/tcode.hpp"

namespace tcode {

uint8_t byteAt(uint32_t index) {
  if (index < cfg::kCodeSize) return gfTCode[index];
  raise(err::CODE_ACCESS);
  return tc::ERROR;
}

__attribute__((noinline)) const uint8_t* operandsNearEnd(uint32_t n) {
  static const uint8_t kNone[4] = {};
  uint32_t first = indexOf(gfIP) + 1;
  gfIP += n;
  needAttention();
  if (first <= cfg::kCodeSize - n) return &gfTCode[first];
  raise(err::CODE_ACCESS);
  return kNone;
}

bool decode(uint32_t index, Instr& out) {
  if (index >= cfg::kCodeSize) return false;
  uint8_t b = gfTCode[index];
  out = Instr{b, b >= cfg::kKernelOps, Operand::NONE, 1, 0, 0};
  if (out.userRef) {
    out.value = static_cast<int32_t>(b & 0x7Fu);
    return true;
  }
  out.operand = gfKernelOperands[b];
  auto at = [index](uint32_t k) { return gfTCode[index + k]; };
  switch (out.operand) {
    case Operand::NONE: break;
    case Operand::LIT8:
    case Operand::VAR: out.length = 2; break;
    case Operand::BRANCH: out.length = 3; break;
    case Operand::LIT32: out.length = 5; break;
    case Operand::STR: out.length = 2; break;
  }
  if (index + out.length > cfg::kCodeSize) return false;
  switch (out.operand) {
    case Operand::NONE: break;
    case Operand::LIT8:
    case Operand::VAR: out.value = at(1); break;
    case Operand::BRANCH: out.value = static_cast<int32_t>((at(1) << 8) | at(2)); break;
    case Operand::LIT32:
      out.value = static_cast<int32_t>((static_cast<uint32_t>(at(1)) << 24) | (at(2) << 16) |
                                       (at(3) << 8) | at(4));
      break;
    case Operand::STR:
      out.value = at(1);
      out.textIndex = index + 2;
      out.length = 2 + at(1);
      if (index + out.length > cfg::kCodeSize) return false;
      break;
  }
  return true;
}

uint32_t usedCodeEnd() {
  for (uint32_t i = cfg::kCodeSize; i-- > 0;)
    if (gfTCode[i] == tc::SEMI) return i + 1;
  return 0;
}

uint32_t emitBranch(uint8_t op) {
  compileTCode(op);
  uint32_t mark = gfCodeIndex;
  compileTCode(0xFF);
  compileTCode(0xFF);
  return mark;
}

void appendBranchOperand(uint32_t addr) {
  compileTCode(static_cast<uint8_t>(addr >> 8));
  compileTCode(static_cast<uint8_t>(addr));
}

// Walks the open definition instruction by instruction, so that a mark can only
// name the operand of a real opener, never a byte inside a literal or text.
bool isOpenOperand(uint32_t mark, const uint8_t* ops, uint32_t count) {
  uint32_t end = gfCodeIndex < cfg::kCodeSize ? gfCodeIndex : cfg::kCodeSize;
  Instr in;
  for (uint32_t i = gfCodeStartIndex; i < end && decode(i, in); i += in.length) {
    if (i + 1 > mark) break;
    if (i + 1 != mark || i + 3 > end) continue;
    for (uint32_t k = 0; k < count; ++k)
      if (in.op == ops[k] && !in.userRef) return static_cast<uint32_t>(in.value) == kPlaceholder;
    return false;
  }
  return false;
}

void patchBranch(uint32_t mark, uint32_t addr) {
  if (mark + 1 >= cfg::kCodeLimit) return;  // the bytes behind the limit stay ERROR
  gfTCode[mark] = static_cast<uint8_t>(addr >> 8);
  gfTCode[mark + 1] = static_cast<uint8_t>(addr);
}

bool definitionHasOpenOperand() {
  uint32_t end = gfCodeIndex < cfg::kCodeSize ? gfCodeIndex : cfg::kCodeSize;
  Instr in;
  for (uint32_t i = gfCodeStartIndex; i < end && decode(i, in); i += in.length)
    if (in.operand == Operand::BRANCH && static_cast<uint32_t>(in.value) == kPlaceholder) return true;
  return false;
}

}  // namespace tcode
