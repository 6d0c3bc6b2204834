// The interpreter's state block, held to the layout the chip's fetch loop
// reads it by.
#include "core/state.hpp"

#include "board/hal.hpp"
#include "board/regs.hpp"
#include "core/config.hpp"
#include "core/loop_layout.h"

#include <cstddef>

// Zero-initialised; the start-up sets what needs a value (the ABORT at
// start-up the stack pointers and bounds, firmwareMain the number base).
InterpreterState interpreterState;

void needAttentionFromInterrupt() {
  needAttention();
  mmio::write32(reg::SCB_ICSR, reg::SCB_ICSR_PENDSVSET);
}

// The chip's fetch loop (board/chip/fetch_loop.S) reaches these by the
// offsets and addresses of core/loop_layout.h (offsets of the 32-bit layout).
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(InterpreterState, attention) == VX_ST_ATTENTION, "loop layout");
static_assert(offsetof(InterpreterState, ip) == VX_ST_IP, "loop layout");
static_assert(offsetof(InterpreterState, sp) == VX_ST_SP, "loop layout");
static_assert(offsetof(InterpreterState, rp) == VX_ST_RP, "loop layout");
static_assert(offsetof(InterpreterState, errors) == VX_ST_ERRORS, "loop layout");
static_assert(offsetof(InterpreterState, nestLevel) == VX_ST_NEST, "loop layout");
static_assert(offsetof(InterpreterState, stackEscaped) == VX_ST_ESCAPED, "loop layout");
static_assert(offsetof(InterpreterState, compiState) == VX_ST_COMPILING, "loop layout");
#endif
static_assert(VX_SRAM == cfg::kSramBase && VX_CODE == cfg::kCodeAddr &&
                  VX_CODE_LAST == cfg::kCodeAddr + cfg::kCodeSize - 1 && VX_USER == cfg::kUserAddr &&
                  VX_USER_ENTRIES == cfg::kUserEntries && VX_ARRAY == cfg::kArrayAddr &&
                  VX_ARRAY_CELLS == cfg::kArrayCells && VX_KERNEL_OPS == cfg::kKernelOps,
              "loop layout: the fixed map");
static_assert(VX_DSTACK_EMPTY == 4 * cfg::kStackEmpty && VX_DSTACK_DUP == 4 * (cfg::kStackOverflow - 1) &&
                  VX_DSTACK_TOP == 4 * (cfg::kStackCells - 1) &&
                  VX_RSTACK == cfg::kReturnStackAddr - cfg::kSramBase &&
                  VX_RSTACK_TOP == VX_RSTACK + 4 * (cfg::kReturnCells - 1) &&
                  cfg::kDataStackAddr == cfg::kSramBase,
              "loop layout: the stacks");
// doLOOP finds a FOR frame's four cells by bit 7 of gfRP: set from
// gfReturnStack[4] on, as the return stack ends below 0x20000100.
static_assert(VX_RSTACK + 16 == 0x80 && VX_RSTACK_TOP < 0x100, "loop layout: the FOR frame's test");
static_assert(VX_ERR_STACK == err::STACK && VX_ERR_CODE == err::CODE_ACCESS && VX_ERR_RANGE == err::RANGE &&
                  VX_ERR_DIV_ZERO == err::DIV_ZERO,
              "loop layout: error bits");
