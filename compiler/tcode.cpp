// Bounded code access, the instruction decoder and the branch helpers.
#include "compiler/tcode.hpp"

#include "compiler/dictionary.hpp"
#include "core/config.hpp"
#include "core/kernel_ops.hpp"
#include "core/state.hpp"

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
  // Bytes covered by each operand kind: NONE, LIT8, LIT32, VAR, BRANCH, STR
  // (a text's count byte; its text follows).
  static constexpr uint8_t kLength[] = {1, 2, 5, 2, 3, 2};
  static_assert(static_cast<uint32_t>(Operand::STR) == 5, "the table follows the Operand kinds");
  out.operand = kernelOperand(b);
  uint32_t length = kLength[static_cast<uint32_t>(out.operand)];
  if (index + length > cfg::kCodeSize) return false;
  // The operand bytes, most significant first: the literal, VARCON index,
  // branch operand or text count.
  uint32_t value = 0;
  for (uint32_t k = 1; k < length; ++k) value = value << 8 | gfTCode[index + k];
  out.value = static_cast<int32_t>(value);
  out.length = length;
  if (out.operand == Operand::STR) {
    out.textIndex = index + 2;
    out.length = 2 + value;
    if (index + out.length > cfg::kCodeSize) return false;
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
