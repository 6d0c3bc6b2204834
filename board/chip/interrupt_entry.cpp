// The entries of the two interrupts. Each runs its handler (tickInterrupt,
// receiveInterrupt) and then, when attention is asked for and what it
// interrupted is the fetch loop (board/chip/fetch_loop.S, from __vx_loop_start
// to __vx_loop_end), sets the r12 stacked on the entry to 0: the loop tests
// r12 instead of the attention word on each dispatch, and so stops after the
// instruction that was running, as it does for an attention asked for by an
// instruction. The receive interrupt can preempt the tick's; should it do so
// in the tick's last steps (vxTickTail on), where the tick's own test may
// have passed already, it takes the thread's frame, just above its own,
// itself. The image without the loop's assembly has an empty range.
#include "board/board.hpp"
#include "core/loop_layout.h"

static_assert(VX_ST_ATTENTION == 0, "the entries read the attention word at r7's address");

extern "C" __attribute__((naked, used)) void SysTick_Handler() {
  __asm__ volatile(
      ".syntax unified\n"
      "  push {r0, lr}\n"  // r0 for the stack's alignment only
      "  bl tickInterrupt\n"
      "  pop {r0, r1}\n"
      "  mov lr, r1\n"
      "vxTickTail:\n"  // sp: the frame of what the tick interrupted, the thread
      "  mov r0, sp\n"
      // r0: a frame stacked on an interrupt's entry; lr: EXC_RETURN.
      "vxPassAttention:\n"
      "  ldr r1, [r7]\n"
      "  cmp r1, #0\n"
      "  beq 1f\n"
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
      "vxTickTailEnd:\n"
      "  .p2align 2\n"
      "2: .word __vx_loop_start\n"
      "3: .word __vx_loop_end\n"
      ".syntax divided\n");
}

extern "C" __attribute__((naked, used)) void USART2_IRQHandler() {
  __asm__ volatile(
      ".syntax unified\n"
      "  push {r0, lr}\n"
      "  bl receiveInterrupt\n"
      "  pop {r0, r1}\n"
      "  mov lr, r1\n"
      "  mov r0, sp\n"
      "  ldr r1, [r0, #24]\n"  // what it interrupted: the tick's last steps?
      "  ldr r2, 2f\n"
      "  cmp r1, r2\n"
      "  blo 1f\n"
      "  ldr r2, 3f\n"
      "  cmp r1, r2\n"
      "  bhs 1f\n"
      "  adds r0, #32\n"  // the thread's frame, right above this one
      "1: b vxPassAttention\n"
      "  .p2align 2\n"
      "2: .word vxTickTail\n"
      "3: .word vxTickTailEnd\n"
      ".syntax divided\n");
}
