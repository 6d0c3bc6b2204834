// The chip's 6 KB SRAM image on the host. The firmware's buffers at fixed
// addresses (the two stacks, the input and token buffers, the code area, the
// dictionary and the ARRAY store) are defined here as symbols inside it, at
// their offsets on the chip, so MEM, SEE, USER and the store see the same bytes
// as on the board and the model's SRAM reads (MEM through mmio::read8) find
// what the firmware wrote.
#include <cstdint>

#include "compiler/dictionary.hpp"
#include "core/config.hpp"
#include "core/console.hpp"
#include "core/outer.hpp"
#include "core/stack.hpp"
#include "sim/host/host.hpp"

extern "C" {
alignas(16) __attribute__((used)) uint8_t vxHostSram[cfg::kSramSize];
}

#define VX_SRAM_ALIAS(sym, offset, size) \
  asm(".globl " #sym                     \
      "\n"                               \
      ".type " #sym                      \
      ", @object\n"                      \
      ".size " #sym ", " #size           \
      "\n"                               \
      ".set " #sym ", vxHostSram + " #offset "\n")

VX_SRAM_ALIAS(gfDataStack, 0x000, 112);
VX_SRAM_ALIAS(gfReturnStack, 0x070, 112);
VX_SRAM_ALIAS(gfTib, 0x0E0, 100);
VX_SRAM_ALIAS(gfTokenstr, 0x144, 80);
VX_SRAM_ALIAS(gfTCode, 0x1F4, 1536);
VX_SRAM_ALIAS(gfUserHeader, 0x7F4, 1520);
VX_SRAM_ALIAS(array, 0xDE4, 800);

static_assert(cfg::kDataStackAddr - cfg::kSramBase == 0x000, "gfDataStack alias offset");
static_assert(cfg::kReturnStackAddr - cfg::kSramBase == 0x070, "gfReturnStack alias offset");
static_assert(cfg::kTibAddr - cfg::kSramBase == 0x0E0, "gfTib alias offset");
static_assert(cfg::kTokenBufAddr - cfg::kSramBase == 0x144, "gfTokenstr alias offset");
static_assert(cfg::kCodeAddr - cfg::kSramBase == 0x1F4, "gfTCode alias offset");
static_assert(cfg::kUserAddr - cfg::kSramBase == 0x7F4, "gfUserHeader alias offset");
static_assert(cfg::kArrayAddr - cfg::kSramBase == 0xDE4, "array alias offset");
static_assert(sizeof(gfDataStack) == 112 && sizeof(gfReturnStack) == 112, "stack alias sizes");
static_assert(sizeof(gfTib) == 100 && sizeof(gfTokenstr) == 80, "text buffer alias sizes");
static_assert(sizeof(gfTCode) == 1536, "gfTCode alias size");
static_assert(sizeof(gfUserHeader) == 1520, "gfUserHeader alias size");
static_assert(sizeof(array) == 800, "array alias size");

namespace host {
uint8_t* sramBuffer() { return vxHostSram; }
}  // namespace host
