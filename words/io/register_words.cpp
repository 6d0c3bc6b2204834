// Raw register access: REGW and REGR.
#include "board/hal.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"
#include "words/io/io_calc.hpp"

// Holes of the window and unaligned addresses would fault the chip: refused,
// nothing accessed, nothing popped.
void op_REGWRITE() {
  uint32_t addr = static_cast<uint32_t>(top());
  if (!io::regAccessible(addr)) return raise(err::RANGE);
  pop();
  mmio::write32(addr, static_cast<uint32_t>(pop()));
}

void op_REGREAD() {
  uint32_t addr = static_cast<uint32_t>(top());
  if (!io::regAccessible(addr)) return raise(err::RANGE);
  top() = static_cast<int32_t>(mmio::read32(addr));
}
