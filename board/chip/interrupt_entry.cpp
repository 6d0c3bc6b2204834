// PendSV passes on an attention that an interrupt's handler asked for
// (needAttentionFromInterrupt) to the fetch loop (board/chip/fetch_loop.S, from
// __vx_loop_start to __vx_loop_end): the loop tests r12 instead of the
// attention word on each dispatch, so PendSV sets the r12 stacked on its entry
// to 0, and the loop stops after the instruction that was running, as it does
// for an attention asked for by an instruction. PendSV has the lowest
// priority, SysTick's: it runs when every other handler is done, as the last
// before the thread goes on, so the frame on the stack is the thread's
// however the handlers nested. The image without the loop's assembly has an
// empty range.

#include "board/chip/interrupt_entry.hpp"

extern "C" __attribute__((naked, used)) void PendSV_Handler() {
  __asm__ volatile(
      ".syntax unified\n"
      "  mov r0, sp\n"
      "  ldr r1, [r0, #24]\n"  // the stacked pc
      "  ldr r2, 2f\n"
      "  cmp r1, r2\n"
      "  blo 1f\n"
      "  ldr r2, 3f\n"
      "  cmp r1, r2\n"
      "  bhs 1f\n"
      "  movs r1, #0\n"
      "  str r1, [r0, #16]\n"  // the stacked r12
      "1: bx lr\n"
      "  .p2align 2\n"
      "2: .word __vx_loop_start\n"
      "3: .word __vx_loop_end\n"
      ".syntax divided\n");
}
