// The name, attribute, handler and operand tables, all generated from one list.
#include "core/kernel_ops.hpp"

#include "core/config.hpp"
#include "core/loop_layout.h"

namespace {
using namespace attr;
}  // namespace

// The handlers, defined in the files the list names.
#define OP(index, handler, name, attribute, operand, stack) void handler();
#include "core/kernel_ops.def"
#undef OP

#define OP(index, handler, name, attribute, operand, stack) name "\0"
const char kKernelNameList[] =
#include "core/kernel_ops.def"
    ;
#undef OP

#define OP(index, handler, name, attribute, operand, stack) \
  static_cast<uint8_t>((attribute) >> 16 | static_cast<uint32_t>(Operand::operand) << 4),
const uint8_t kKernelInfo[cfg::kKernelOps] = {
#include "core/kernel_ops.def"
};
#undef OP

#define OP(index, handler, name, attribute, operand, stack) handler,
const KernelHandler gfKernelOps[cfg::kKernelOps] = {
#include "core/kernel_ops.def"
};
#undef OP

// The list must be complete and in index order: count the entries and check that
// each index equals its position.
namespace {
#define OP(index, handler, name, attribute, operand, stack) index,
constexpr uint8_t kIndices[] = {
#include "core/kernel_ops.def"
};
#undef OP
constexpr bool inOrder() {
  for (uint32_t i = 0; i < sizeof kIndices; ++i)
    if (kIndices[i] != i) return false;
  return true;
}
static_assert(sizeof kIndices == cfg::kKernelOps, "123 kernel ops");
#define OP(index, handler, name, attribute, operand, stack) \
  static_assert(sizeof(name) >= 2 && sizeof(name) <= 8, "names of 1 to 7 characters");
#include "core/kernel_ops.def"
#undef OP
// Every attribute fits the byte it is kept in.
#define OP(index, handler, name, attribute, operand, stack) \
  static_assert(((attribute) & ~0xF0000u) == 0, "attribute bits 16..19 only");
#include "core/kernel_ops.def"
#undef OP
static_assert(static_cast<uint32_t>(Operand::STR) < 16, "operand kinds fit in four bits");
static_assert(inOrder(), "kernel_ops.def is in index order");
}  // namespace

// The fetch loop enters the C++ handlers of the ops below VARCON, the data
// stack's own, by the short write-back (board/chip/fetch_loop.S).
static_assert(VX_STACK_OPS == op::op_VARCON_, "loop layout: the data stack's ops");
