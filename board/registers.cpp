// The read-modify-write helper of board/hal.hpp, on the seam's own accesses.
#include "board/hal.hpp"

namespace mmio {
__attribute__((noinline)) void modify32(uint32_t addr, uint32_t clear, uint32_t set) {
  write32(addr, (read32(addr) & ~clear) | set);
}
__attribute__((noinline)) void set32(uint32_t addr, uint32_t bits) { write32(addr, read32(addr) | bits); }
__attribute__((noinline)) void clear32(uint32_t addr, uint32_t bits) { write32(addr, read32(addr) & ~bits); }
}  // namespace mmio
