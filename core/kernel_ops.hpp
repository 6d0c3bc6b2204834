// The kernel op tables, generated from kernel_ops.def.
#pragma once
#include <cstdint>

#include "core/config.hpp"

namespace attr {
constexpr uint32_t IMM = 0x10000;  // runs at once, also while compiling
constexpr uint32_t CMP = 0x20000;  // compile-only
constexpr uint32_t BCK = 0x40000;  // allowed on the Back-Ctrl line
constexpr uint32_t RTO = 0x80000;  // runtime-only
}  // namespace attr

// What follows an op byte in T-code.
enum class Operand : uint8_t {
  NONE,    // nothing
  LIT8,    // one value byte
  LIT32,   // four value bytes, most significant first
  VAR,     // one user index of a VARCON
  BRANCH,  // two bytes: low 16 bits of the code address before the target
  STR,     // a count byte n, then n text bytes
};

using KernelHandler = void (*)();

// A C++ definition that the chip's assembly replaces (board/chip/fetch_loop.S:
// the fetch loop and the handlers of the ops T-code runs most): the reference
// that the host builds and that the assembly is held to. The assembly's
// definition, of the same name, is the one the chip's linker keeps.
#define VX_REPLACEABLE __attribute__((weak))

extern const KernelHandler gfKernelOps[cfg::kKernelOps];

// The names, at most 7 characters each, one after the other in op order, each
// ended by a NUL (573 bytes where fields of 8 bytes took 984).
extern const char kKernelNameList[];
// The text behind `text` in a list of NUL-ended texts (also the error messages).
inline const char* nextInList(const char* text) {
  while (*text++ != 0) {
  }
  return text;
}
// The one walk of the name list, op by op from op 0 (`name` is op `op`'s), in
// which the lookup, OPS and kernelName go.
struct KernelNameWalk {
  uint32_t op = 0;
  const char* name = kKernelNameList;
  bool more() const { return op < cfg::kKernelOps; }
  bool atLast() const { return op + 1 >= cfg::kKernelOps; }
  [[gnu::always_inline]] void next() {
    ++op;
    name = nextInList(name);
  }
};
// The name of op `op` (below kKernelOps): a walk of the list up to it, which
// only the listings need.
inline const char* kernelName(uint32_t op) {
  KernelNameWalk walk;
  while (walk.op != op) walk.next();
  return walk.name;
}

// The attribute word and the operand kind of each op share one byte: the
// attribute bits 16..19 in its low four bits, the operand kind in its high
// four (a fourth of the flash that 32-bit attribute words took). The two
// functions below read it; the attribute words they give are those of the op
// list.
extern const uint8_t kKernelInfo[cfg::kKernelOps];
inline uint32_t kernelAttributes(uint32_t op) { return uint32_t{kKernelInfo[op] & 0x0Fu} << 16; }
inline Operand kernelOperand(uint32_t op) { return static_cast<Operand>(kKernelInfo[op] >> 4); }

namespace op {
#define OP(index, handler, name, attribute, operand, stack) constexpr uint8_t handler##_ = index;
#include "core/kernel_ops.def"
#undef OP
}  // namespace op

// Op bytes the compiler and the decoder name directly.
namespace tc {
constexpr uint8_t ERROR = op::op_ERROR_;
constexpr uint8_t SEMI = op::op_SEMI_;
constexpr uint8_t RETURN = op::op_RETURN_;
constexpr uint8_t CONTI = op::op_CONTI_;
constexpr uint8_t BREAK = op::op_BREAK_;
constexpr uint8_t doSTR = op::op_doSTR_;
constexpr uint8_t doLIT8 = op::op_doLIT8_;
constexpr uint8_t doLIT = op::op_doLIT_;
constexpr uint8_t doWVA = op::op_doWVA_;
constexpr uint8_t doIF = op::op_doIF_;
constexpr uint8_t doCASE = op::op_doCASE_;
constexpr uint8_t doLTCASE = op::op_doLTCASE_;
constexpr uint8_t doGTCASE = op::op_doGTCASE_;
constexpr uint8_t doELSE = op::op_doELSE_;
constexpr uint8_t doDO = op::op_doDO_;
constexpr uint8_t doUNTIL = op::op_doUNTIL_;
constexpr uint8_t doWHILE = op::op_doWHILE_;
constexpr uint8_t doAGAIN = op::op_doAGAIN_;
constexpr uint8_t doFOR = op::op_doFOR_;
constexpr uint8_t doLOOP = op::op_doLOOP_;
constexpr uint8_t RP1 = op::op_RP1_;
constexpr uint8_t RP4 = op::op_RP4_;
static_assert(SEMI == 100 && doSTR == 101 && doLIT8 == 102 && doLIT == 103, "fixed T-code bytes");
static_assert(doIF == 105 && doELSE == 109 && doDO == 110 && doFOR == 114 && doLOOP == 115,
              "fixed branch bytes");
static_assert(RP1 == 116 && RP4 == 117, "loop closers");
}  // namespace tc
