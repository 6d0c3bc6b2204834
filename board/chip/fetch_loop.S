/* The chip's fetch loop and the handlers of the ops T-code runs most, in
 * assembly: fetchUntilAttention and runKernelOp replace their C++ references
 * (compiler/inner.cpp), and each handler the C++ handler of the same name
 * (VX_REPLACEABLE), whose behaviour it has to the cell. What a handler may
 * assume and must keep is written at the top of compiler/inner.cpp; here the
 * loop's state lives in registers while it runs:
 *
 *   r4  gfIP: the byte being run (a handler is entered on its instruction's
 *       first byte and leaves it on the last one it takes)
 *   r5  gfSP: the top cell's address
 *   r6  the top cell's value; the cell itself is written when the loop
 *       leaves for C++
 *   r7  the interpreter state (kept so by the whole program, core/state.hpp)
 *   r8  gfRP, r9 gfNestLevel
 *   r3  vxDispatch: the handler of each byte below 128, the table below
 *   r10 VX_CODE and r11 VX_CODE_LAST: the code area, and its last byte, set
 *       once at start-up (prepareFetchLoop); the C++ is compiled with r8 to
 *       r11 fixed, so nothing else uses them and the loop saves none
 *   r12 the address of gfDataStack[23], from where on a push takes the slow
 *       path (vx_push) and DUP copies nothing; 0 once attention is asked for
 *       (taken by C++ calls, so set again after them)
 *   r0-r2, lr: free in a handler; one that takes r3 puts it back
 *
 * A handler ends in NEXT, the dispatch of the next instruction: the test of
 * r12 for attention (on attention the loop writes its state back and
 * returns), the byte, then a user reference (vx_userRef) or the op's handler
 * through the table, where a C++ handler is reached through vx_cold, which
 * writes the state back before the call and reads it again after, or, for
 * the data stack's own ops, vx_warm, which does so for gfSP and the top
 * alone.
 *
 * The attention word and r12: whatever asks for attention sets the word
 * (needAttention, core/state.hpp); a handler here also clears r12
 * (ATTENTION, vx_raise), and an interrupt that asked for it pends PendSV
 * (needAttentionFromInterrupt, core/state.cpp), which clears the r12 of the
 * loop it interrupted (board/chip/interrupt_entry.cpp). So r12 is 0 from the
 * attention on, with one exception: where r12 is set to the address again
 * (on the entry, after a C++ call), the word is read after that, by the next
 * dispatch (NEXT's mem variant) or at once.
 *
 * Every instruction dispatched passes one mark (MARK), which vantix-emu
 * counts; the first code byte read after it is the op's, and an op whose cost the host's clock takes from its
 * operands (sim/host/cost_table.py: the divisions, ARRAY) reads the top from
 * its cell first, as its C++ reference does.
 *
 * Every handler keeps the clamps of the stack layer (core/stack.hpp): gfSP
 * never leaves gfDataStack, and a move past either end stays on the end cell
 * and sets stackEscaped. And the cells hold what the stack layer leaves in
 * them, the top's aside: a push stores the top before it moves up, a pop
 * before it moves down (MEM shows the cells above the top). The stacks lie
 * at the start of the SRAM, so a stack cell's offset in it is its address's
 * low byte. */
    .syntax unified
    .cpu cortex-m0
    .thumb

#include "core/loop_layout.h"

    .section .vx_loop, "ax", %progbits

    /* A point vantix-emu counts: one T-code instruction dispatched. */
    .macro MARK
.Lmark\@:
    .pushsection .emu_marks, "", %progbits
    .4byte .Lmark\@
    .popsection
    .endm

    /* The instruction at r4, now: a byte of 128 or more is a user reference,
     * any other goes through the dispatch table (r0 = the byte times 4). */
    .macro DISPATCH ref=92f
    MARK
    ldrb r0, [r4]
    lsls r0, r0, #25
    bcs \ref
    lsrs r0, r0, #23
    ldr r1, [r3, r0]
    bx r1
    .endm

    /* The instruction at r4 is done: the next one, unless something asks for
     * attention. The test is r12's: 0 once attention is asked for (see the
     * top), so that gfSP at gfDataStack[23] or above also goes the slow way,
     * vx_slow, which reads the attention word itself. After C++ ran (mem 1)
     * the attention word is read instead, and \att leaves at once. The far
     * targets go through the next ISLAND. An instruction whose operand the
     * handler has not stepped over passes its length as the step, and an
     * attention target that steps over it first. */
    .macro NEXT att=93f, ref=92f, step=1, mem=0
    .if \mem
    ldr r0, [r7, #VX_ST_ATTENTION]
    cmp r0, #0
    bne \att
    .else
    cmp r5, r12
    bhs \att
    .endif
    adds r4, #\step
    DISPATCH \ref
    .endm

    /* Branches within reach of the handlers around it: the way out (gfIP
     * outside the code area or on its last byte, or attention), a user
     * reference, NEXT's slow way and the slow push; where fewer are needed,
     * those are written out. */
    .macro ISLAND
91: b vx_attention
92: b vx_userRef
93: b vx_slow
94: b vx_push
    .endm

    /* A handler, under the C++ name of the op's handler (void op_X()). */
    .macro HANDLER name
    .global \name
    FUNCTION \name
    .endm

    /* A Thumb function's label, whose address (with bit 0 set) a table holds. */
    .macro FUNCTION name
    .type \name, %function
    .thumb_func
\name:
    .endm

    /* Attention asked for, through \reg: the attention word set, r12 0. */
    .macro ATTENTION reg
    movs \reg, #1
    str \reg, [r7, #VX_ST_ATTENTION]
    movs \reg, #0
    mov r12, \reg
    .endm

    /* The loop's state to its cells (r0 taken). */
    .macro WRITE_BACK
    str r4, [r7, #VX_ST_IP]
    str r5, [r7, #VX_ST_SP]
    str r6, [r5]
    mov r0, r8
    str r0, [r7, #VX_ST_RP]
    mov r0, r9
    str r0, [r7, #VX_ST_NEST]
    .endm

    /* The loop's state read again after C++ ran (r0 and r3 taken). */
    .macro RELOAD
    ldr r3, =vxDispatch
    ldr r4, [r7, #VX_ST_IP]
    ldr r5, [r7, #VX_ST_SP]
    ldr r6, [r5]
    ldr r0, [r7, #VX_ST_RP]
    mov r8, r0
    ldr r0, [r7, #VX_ST_NEST]
    mov r9, r0
    ldr r0, =VX_SRAM + VX_DSTACK_DUP
    mov r12, r0
    .endm

    /* The head of MOD and /: the divisor b in r1, read from its cell (see the
     * top); to \zero when it is 0 ("_Div.by Zero", the stack as it is), to
     * \first when the divisor is the array's first cell (its own dividend);
     * else gfSP one cell down, on the dividend. */
    .macro DIVISOR zero, first
    str r6, [r5]
    ldr r1, [r5]
    cmp r1, #0
    beq \zero
    lsls r0, r5, #25
    beq \first
    subs r5, #4
    .endm

    /* stackEscaped = 1, through \reg. */
    .macro ESCAPED reg=r0
    movs \reg, #1
    str \reg, [r7, #VX_ST_ESCAPED]
    .endm

    /* Pushes \value (not r0): the top to its cell, one cell up, \value the
     * top; from gfDataStack[23] on through \full, which goes to vx_push. */
    .macro PUSHT value, full
    cmp r5, r12
    bhs \full
    str r6, [r5]
    adds r5, #4
    mov r6, \value
    .endm

    /* r0 <- the cell below the top, gfSP one cell down, the top staying in
     * r6: the operands of a binary op. On the array's first cell \floor,
     * where the top is its own second. */
    .macro SECOND floor
    lsls r0, r5, #25
    beq \floor
    str r6, [r5]
    subs r5, #4
    ldr r0, [r5]
    .endm

    /* r0 <- the top, the cell below it the top; on the array's first cell
     * \floor, where the top stays. */
    .macro POPT floor
    movs r0, r6
    lsls r1, r5, #25
    beq \floor
    str r6, [r5]
    subs r5, #4
    ldr r6, [r5]
    .endm

    /* A step of the remainder r0 by r1: r1 << k taken off where r0 holds
     * it, then on to \past. */
    .macro STEP k, past
    lsrs r6, r0, #\k
    cmp r6, r1
    blo \past
    lsls r6, r1, #\k
    subs r0, r6
    .endm

    /* gfIP <- the target of the branch operand of the instruction at r4 (two
     * bytes, high first: the low half of the address of the byte before the
     * target); a target outside the code area or on its last byte leaves
     * through \out, which the C++ loop then refuses. */
    .macro JUMP out
    ldrb r0, [r4, #1]
    ldrb r1, [r4, #2]
    lsls r0, r0, #8
    adds r0, r1
    lsrs r1, r5, #8               @ VX_SRAM: gfSP lies in the SRAM's first 256 bytes
    lsls r1, r1, #8
    adds r4, r0, r1
    cmp r4, r10
    blo \out
    cmp r4, r11
    bhs \out
    .endm

/* ---------------------------------------------------------------------- */
/* The entries from C++ and the way back.                                 */

/* Once, at start-up: the code area's bounds in r10 and r11, which no other
 * code touches (the C++ is compiled with r8 to r11 fixed), and vxDispatch
 * from gfKernelOps: a handler of this file as it is, a C++ one through
 * vx_cold, or vx_warm for the data stack's own ops (below VX_STACK_OPS); the
 * bytes 123 to 127 name no entry. */
    .global prepareFetchLoop
    .type prepareFetchLoop, %function
    .thumb_func
prepareFetchLoop:
    ldr r0, =VX_CODE
    mov r10, r0
    ldr r0, =VX_CODE_LAST
    mov r11, r0
    ldr r3, =vxDispatch
    ldr r1, =gfKernelOps
    movs r2, #VX_KERNEL_OPS
    lsls r2, r2, #2
1:  subs r2, #4
    ldr r0, [r1, r2]
    cmp r0, r1
    bhs 2f
    ldr r0, =vx_cold
    cmp r2, #(VX_STACK_OPS * 4)
    bhs 2f
    ldr r0, =vx_warm
2:  str r0, [r3, r2]
    cmp r2, #0
    bne 1b
    ldr r0, =vx_noEntry
    movs r2, #VX_KERNEL_OPS
    lsls r2, r2, #2
    adds r2, r3
    str r0, [r2, #0]
    str r0, [r2, #4]
    str r0, [r2, #8]
    str r0, [r2, #12]
    str r0, [r2, #16]
    bx lr

/* Runs from gfIP on until an instruction asks for attention. */
    .global fetchUntilAttention
    .type fetchUntilAttention, %function
    .thumb_func
fetchUntilAttention:
    push {r4, r5, r6, lr}
    bl vx_reload
    ldr r0, [r7, #VX_ST_ATTENTION]
    cmp r0, #0
    beq 1f
    movs r0, #0                   @ asked for already: after the first instruction
    mov r12, r0
1:  b vx_dispatch

/* Runs kernel op r0 once: a C++ handler as a call, a handler of this file with
 * the loop's registers and with attention asked for, so that its NEXT comes
 * back here. Every function compiled from C++ lies below gfKernelOps, every
 * handler of this file above it (the linker script puts this file last). */
    .global runKernelOp
    .type runKernelOp, %function
    .thumb_func
runKernelOp:
    lsls r0, r0, #2
    ldr r2, =gfKernelOps
    ldr r1, [r2, r0]
    cmp r1, r2
    bhs 1f
    bx r1
1:  push {r4, r5, r6, lr}
    bl vx_reload
    ATTENTION r0
    bx r1

/* The loop's state read again after C++ ran (r0 and r3 taken, r1 and r2
 * kept). */
vx_reload:
    RELOAD
    bx lr

/* The loop's state to its cells (r0 taken). */
vx_writeBack:
    WRITE_BACK
    bx lr

/* As vx_cold (below), for a C++ handler that reaches the data stack alone,
 * through the stack layer: only gfSP and the top go to their cells and back.
 * gfIP, gfRP and the nest level stay in r4, r8 and r9 (kept by any C++
 * function) and stale in their cells meanwhile, which it does not read; an
 * error it raises leaves through vx_attention, which writes them. */
    FUNCTION vx_warm
    ldr r1, =gfKernelOps
    ldr r1, [r1, r0]
    str r5, [r7, #VX_ST_SP]
    str r6, [r5]
    blx r1
    ldr r3, =vxDispatch
    ldr r5, [r7, #VX_ST_SP]
    ldr r6, [r5]
    ldr r0, =VX_SRAM + VX_DSTACK_DUP
    mov r12, r0
    b vx_nextMem
    .ltorg


/* ---------------------------------------------------------------------- */
/* / and MOD: the quotient rounded toward zero, the remainder with the     */
/* dividend's sign (quotient and remainder in words/arith_words.cpp), of   */
/* the magnitudes n and d. MOD takes the remainder alone: by a divisor of  */
/* 1 to 15 from the fraction of n / d in 32 bits, n * ceil(2^32 / d) (its  */
/* low word), times d, exact for n below 2^28 + 2^8, so a larger n is      */
/* folded below that first (divide::remainderOfFraction, divide.hpp); by a */
/* larger divisor with a quotient below 256, by subtracting multiples of   */
/* the divisor; else by the rounds of the chip's division (vxDivideLarge). */
/* / goes through the division entry (divide.cpp). The host's clock knows  */
/* MOD's paths (divide::modPath).                                          */

HANDLER _Z6op_MODv
    DIVISOR 8f, 3f
1:  ldr r0, [r5]
    asrs r2, r1, #31              @ d = |b|
    eors r1, r2
    subs r1, r2
    asrs r2, r0, #31              @ n = |a|, r2 its sign
    eors r0, r2
    subs r0, r2
    cmp r1, #15
    bhi 4f
    ldr r6, =vxSmallInverse - 4   @ x = (2^32 - 1) / d
    mov lr, r2
    lsls r2, r1, #2
    ldr r2, [r6, r2]
    lsrs r6, r0, #28
    bne 6f                        @ n of 2^28 or more
5:  adds r2, #1                   @ ceil(2^32 / d); 0 for d = 1, whose remainder is 0
    muls r0, r2                   @ the fraction
    uxth r6, r0
    lsrs r0, r0, #16
    muls r6, r1
    muls r0, r1
    lsrs r6, r6, #16
    adds r0, r6
    lsrs r0, r0, #16              @ the remainder
    mov r2, lr
    eors r0, r2
    subs r6, r0, r2               @ with the dividend's sign
    NEXT
6:  push {r3}                     @ folded: n - (n >> 28) d (x >> 4), which
    lsrs r3, r2, #4               @ leaves n mod 2^28 + (n >> 28) (2^28 mod d
    muls r3, r6                   @ or d)
    muls r3, r1
    subs r0, r3
    pop {r3}
    b 5b
3:  ESCAPED
    b 1b
4:  lsrs r6, r0, #2               @ a quotient below 4 (most of Euclid's):
    cmp r6, r1                    @ the two lower steps of divide::bySteps,
    bhs 9f                        @ the quotient left out
12: STEP 1, 13f
13: cmp r0, r1
    blo 14f
    subs r0, r1
14: eors r0, r2
    subs r6, r0, r2
    NEXT
9:  lsrs r6, r0, #4               @ below 16: four steps
    cmp r6, r1
    bhs 15f
10: STEP 3, 11f
11: STEP 2, 12b
    b 12b
15: lsrs r6, r0, #8               @ below 256: eight
    cmp r6, r1
    bhs 7f
    STEP 7, 16f
16: STEP 6, 17f
17: STEP 5, 18f
18: STEP 4, 10b
    b 10b
7:  bl vxDivideLarge              @ the rounds: r1 the remainder
    ldr r3, =vxDispatch           @ what the call may have taken
    ldr r2, =VX_SRAM + VX_DSTACK_DUP
    mov r12, r2
    ldr r2, [r5]                  @ the dividend's sign again
    asrs r2, r2, #31
    eors r1, r2
    subs r6, r1, r2
    b vx_nextMem
8:  movs r0, #(VX_ERR_DIV_ZERO >> 8)
    lsls r0, r0, #8
    bl vx_raise
    b vx_next
    .ltorg

92: b vx_userRef
93: b vx_slow

HANDLER _Z6op_DIVv
    DIVISOR 8b, 7f
    ldr r0, [r5]
2:  movs r6, r0                   @ the quotient's sign, kept over the call
    eors r6, r1
    asrs r6, r6, #31
    push {r6}
    asrs r6, r0, #31              @ the magnitudes
    eors r0, r6
    subs r0, r6
    asrs r6, r1, #31
    eors r1, r6
    subs r1, r6
    bl __aeabi_uidivmod           @ the entry: r0 the quotient
    pop {r2}
    ldr r3, =vxDispatch           @ what the call may have taken
    ldr r1, =VX_SRAM + VX_DSTACK_DUP
    mov r12, r1
    eors r0, r2
    subs r6, r0, r2
    b vx_nextMem
7:  ESCAPED
    mov r0, r1
    b 2b
    .ltorg


/* n ARRAY reads cell n (1..200), x -n ARRAY writes x into it; anything else
 * is out of range. */
HANDLER _Z8op_ARRAYv
    str r6, [r5]                  @ the index read from its cell (see the top)
    ldr r0, [r5]
    ldr r1, =(VX_ARRAY - 4)
    subs r2, r0, #1
    cmp r2, #(VX_ARRAY_CELLS - 1)
    bhi 2f
    lsls r0, r0, #2
    ldr r6, [r1, r0]
    NEXT
2:  mvns r2, r0                   @ -n - 1: 0 to 199 for a write, where the
    cmp r2, #(VX_ARRAY_CELLS - 1) @ index and the value go
    bhi 6f
    adds r2, #1
    lsls r2, r2, #2               @ r1 + r2: the cell
    uxtb r0, r5
    cmp r0, #8
    blo 4f                        @ on the array's first two cells
    subs r5, #8
    ldr r0, [r5, #4]              @ the value
    str r0, [r1, r2]
    ldr r6, [r5]
    NEXT
4:  cmp r0, #0
    beq 5f
    subs r5, #4                   @ the value the first cell's, which stays
    ldr r6, [r5]
5:  str r6, [r1, r2]              @ on the first cell, the index its own value
    ESCAPED
    b vx_next
6:  movs r0, #(VX_ERR_RANGE >> 8)
    lsls r0, r0, #8
    bl vx_raise
    b vx_next
    .ltorg

    ISLAND

    .macro RARE name
HANDLER \name
    bl vx_second
    .endm

    RARE _Z6op_ANDv
    ands r6, r0
    b vx_next

    RARE _Z5op_ORv
    orrs r6, r0
    b vx_next

    RARE _Z6op_XORv
    eors r6, r0
    b vx_next

    RARE _Z5op_NEv
    subs r6, r0, r6
    subs r0, r6, #1               @ carry set for any difference but 0
    sbcs r6, r0
    b vx_next

    RARE _Z6op_ULTv
    cmp r0, r6                    @ carry clear: r0 below r6
    sbcs r6, r6
    rsbs r6, r6, #0
    b vx_next

/* The other signed comparisons: r6 <- 1 when the flags of cmp r0, r6 hold
 * the condition, r0 the condition's test of them (see the three below). */
    RARE _Z5op_GTv
    movs r1, #1
    cmp r0, r6
    bgt 1f
    b 2f
    RARE _Z5op_GEv
    movs r1, #1
    cmp r0, r6
    bge 1f
    b 2f
    RARE _Z5op_LEv
    movs r1, #1
    cmp r0, r6
    ble 1f
2:  movs r1, #0
1:  mov r6, r1
    b vx_next

HANDLER _Z6op_NOTv
    mvns r6, r6
    b vx_next

/* -2147483648 stays as it is. */
HANDLER _Z6op_ABSv
    asrs r0, r6, #31
    eors r6, r0
    subs r6, r0
    b vx_next


/* ---------------------------------------------------------------------- */
/* Stack ops.                                                             */

HANDLER _Z7op_DROPv
    uxtb r0, r5
    cmp r0, #VX_DSTACK_EMPTY
    bls 2f
1:  str r6, [r5]
    subs r5, #4
    ldr r6, [r5]
    b vx_next
2:  movs r0, #VX_ERR_STACK        @ empty: the pointer moves all the same,
    bl vx_raise
    lsls r0, r5, #25
    bne 1b
    ESCAPED                       @ but not off the array
    b vx_next

/* The copy is stored only below the overflow cell; the pointer moves on
 * anyway. */
HANDLER _Z6op_DUPv
    cmp r5, r12
    bhs 2f
1:  str r6, [r5]
    adds r5, #4
    NEXT
2:  uxtb r0, r5
    cmp r0, #VX_DSTACK_DUP
    blo 1b                        @ r12 0: attention asked for
    cmp r0, #VX_DSTACK_TOP
    bhs 3f
    str r6, [r5]
    adds r5, #4
    ldr r6, [r5]
    b 4f
3:  ESCAPED
4:  movs r0, #VX_ERR_STACK
    bl vx_raise
    b vx_next

/* On the array's first cell nothing moves. */
HANDLER _Z7op_SWAPv
    lsls r0, r5, #25
    beq 2f
    subs r1, r5, #4
    ldr r0, [r1]
    str r6, [r1]
    mov r6, r0
    NEXT
2:  ESCAPED
    b vx_next

HANDLER _Z7op_OVERv
    lsls r0, r5, #25
    beq 2f
    subs r2, r5, #4
    ldr r2, [r2]
1:  PUSHT r2, 94f
    NEXT
2:  ESCAPED
    mov r2, r6
    b 1b

    ISLAND

/* ---------------------------------------------------------------------- */
/* Arithmetic, logic and comparison: r6 <- r0 op r6, r0 the cell below.   */

/* The binary ops' operands for the rarer ones, as a call: r0 the cell below
 * the top, gfSP one cell down (SECOND). */
vx_second:
    SECOND 1f
    bx lr
1:  ESCAPED
    mov r0, r6
    bx lr

    .macro BINARY name
HANDLER \name
    SECOND 2f
1:
    .endm
    .macro BINARY_END far=0
    .if \far
    b vx_next
    .else
    NEXT
    .endif
2:  bl vx_second
    b 1b
    .endm

    BINARY _Z7op_PLUSv
    adds r6, r0, r6
    BINARY_END

    BINARY _Z8op_MINUSv
    subs r6, r0, r6
    BINARY_END far=1

    BINARY _Z6op_MULv
    muls r6, r0, r6
    BINARY_END far=1


/* Flags 1 and 0, from the difference or the carry. */
    BINARY _Z5op_EQv
    subs r6, r0, r6
    rsbs r0, r6, #0               @ carry set for a difference of 0 only
    adcs r6, r0
    BINARY_END far=1

    BINARY _Z5op_LTv
    movs r1, #1
    cmp r0, r6
    blt 3f
    movs r1, #0
3:  mov r6, r1
    BINARY_END far=1

HANDLER _Z6op_INCv
    adds r6, #1
    NEXT

HANDLER _Z6op_DECv
    subs r6, #1
    b vx_next


HANDLER _Z9op_NEGATEv
    rsbs r6, r6, #0
    NEXT

HANDLER _Z6op_ZEQv
    rsbs r0, r6, #0               @ carry set for 0 only
    adcs r6, r0
    NEXT

    ISLAND

/* NEXT's slow way: attention, or gfSP high on the stack, where the next
 * instruction is dispatched all the same. */
vx_slow:
    ldr r0, [r7, #VX_ST_ATTENTION]
    cmp r0, #0
    bne vx_attention
    adds r4, #1
    b vx_dispatch

/* Something asks for attention after the instruction at r4: the state to its
 * cells, back to C++. */
vx_attention:
    bl vx_writeBack
    pop {r4, r5, r6, pc}

/* The op at r4, r0 = its byte times 4, by its C++ handler: the state to its
 * cells before, read again after (WRITE_BACK and RELOAD, as vx_writeBack and
 * vx_reload run them). */
    FUNCTION vx_cold
    ldr r1, =gfKernelOps
    ldr r1, [r1, r0]
    WRITE_BACK
    blx r1
    RELOAD
vx_nextMem:
    NEXT vx_attention, vx_userRef, 1, 1
vx_next:
    NEXT vx_slow, vx_userRef
    .ltorg

/* gfErrors |= r0, and attention (raise in core/state.hpp); r1 taken. */
vx_raise:
    ldr r1, [r7, #VX_ST_ERRORS]
    orrs r1, r0
    str r1, [r7, #VX_ST_ERRORS]
    ATTENTION r1
    bx lr

/* ---------------------------------------------------------------------- */
/* Calls, returns and loops, around the user reference.                   */

HANDLER _Z9op_doLOOPv
    mov r2, r8
    lsls r0, r2, #25              @ bit 7: gfRP at gfReturnStack[4] or above
    bcc 8f                        @ no FOR frame
    subs r2, #12
    ldm r2, {r0, r1, r2}          @ step, limit, index
    cmp r0, #0
    blt 5f
    cmp r2, r1
    bge 6f
4:  adds r2, r0                   @ the next pass
    mov r0, r8
    subs r0, #4
    str r2, [r0]
    JUMP vx_attention
    NEXT vx_slow, vx_userRef
5:  cmp r2, r1
    bgt 4b
6:  mov r0, r8                    @ done: the frame dropped, on past RP-4
    subs r0, #16
    mov r8, r0
    adds r4, #3
    cmp r4, r11
    bhs vx_attention
    b vx_next
8:  movs r0, #VX_ERR_CODE
    bl vx_raise
    b vx_next

/* ; and RETURN: on to the return address (the code address of the call), or,
 * at the return stack's base, to 0, the program's end. The C++ ; also sets
 * gfTempNumBase to gfNumBase, which it equals whenever no definition is being
 * compiled, that is whenever T-code runs; and ; ends a definition being
 * compiled, which it only meets at the prompt, where gfRP rests on its base. */
HANDLER _Z9op_RETURNv
    mov r1, r8
    uxtb r0, r1
    cmp r0, #VX_RSTACK
    bhi vx_return
    b vx_end
HANDLER _Z7op_SEMIv
    mov r1, r8
    uxtb r0, r1
    cmp r0, #VX_RSTACK
    bls 2f
vx_return:
    ldr r4, [r1]
    subs r1, #4
    mov r8, r1
    mov r0, r9
    subs r0, #1
    bcc 1f                        @ the level stays 0
    mov r9, r0
1:  cmp r4, r10
    blo 91f
    cmp r4, r11
    bhs 91f
    NEXT 93f, vx_userRef
2:  ldr r0, [r7, #VX_ST_COMPILING]
    cmp r0, #0
    beq vx_end
    bl vx_writeBack               @ the prompt's ;: the state is in its cells
    bl _Z15closeDefinitionv
    pop {r4, r5, r6, pc}
vx_end:
    movs r4, #0
91: b vx_attention
93: b vx_slow

/* A push (PUSHT) of r2 from gfDataStack[23] on: up to the array's last
 * cell, which stays there (the push's clamp). */
vx_push:
    uxtb r0, r5
    cmp r0, #VX_DSTACK_TOP
    bhs 1f
    str r6, [r5]
    adds r5, #4
    mov r6, r2
    b vx_next
1:  ESCAPED
    mov r6, r2
    b vx_next

/* A user reference, byte r0, at r4: a VARCON's value pushed, or the call of a
 * colon word, whose first instruction runs at once (nest and the loop in
 * compiler/inner.cpp). The call is made before its code address is tested,
 * and taken back (the return stack's cell as it was) where the test refuses:
 * so the last branch before the called word's first mark is the test, and
 * the call's cost is its own step's in the profile (cost_table.py cuts the
 * run where a block that holds a mark begins). */
vx_userRef:
    lsrs r0, r0, #25              @ the entry
    cmp r0, #(VX_USER_ENTRIES - 1)
    bhi 8f                        @ no entry there
    lsls r0, r0, #4
    add r0, r11
    adds r0, #(VX_USER - VX_CODE_LAST)
    ldr r2, [r0, #8]              @ the code address, or the VARCON's value
    ldr r1, [r0, #12]
    lsls r1, r1, #4               @ the kind: bits 26 and 27
    lsrs r1, r1, #30
    bne 5f
    mov r1, r8
    uxtb r0, r1
    cmp r0, #VX_RSTACK_TOP
    bhs 7f                        @ no room on the return stack
    adds r1, #4
    ldr r0, [r1]                  @ the cell, kept should the call be refused
    str r4, [r1]                  @ the return address
    mov r8, r1
    movs r1, #1
    add r9, r1
    cmp r2, r10
    blo 6f                        @ below the code area
    cmp r2, r11
    bhs 4f                        @ on its last byte or beyond
    mov r4, r2
vx_dispatch:
    DISPATCH vx_userRef
4:  bne 6f
    ATTENTION r1                  @ the last byte: its instruction, then attention
    mov r4, r2
    b vx_dispatch
5:  PUSHT r2, 94f
    b vx_next
    FUNCTION vx_noEntry           @ the bytes 123 to 127 (r0 = the byte times 4)
    b 8f
6:  mov r1, r8                    @ refused: the call taken back
    str r0, [r1]
    subs r1, #4
    mov r8, r1
    movs r1, #1
    rsbs r1, r1, #0
    add r9, r1
8:  movs r0, #VX_ERR_CODE
    bl vx_raise
    b vx_next
7:  cmp r2, r10                   @ full: the code address is tested first all the same
    blo 8b
    cmp r2, r11
    bhi 8b
    movs r0, #VX_ERR_STACK
    bl vx_raise
    b vx_next

/* The index of the innermost FOR loop: the cell below the top of the return
 * stack (0 with the stack on its base). */
HANDLER _Z4op_Iv
    mov r1, r8
    uxtb r0, r1
    cmp r0, #VX_RSTACK
    bls 2f
    subs r1, #4
    ldr r2, [r1]
1:  PUSHT r2, 94f
    NEXT 93f, vx_userRef
2:  movs r2, #0
    b 1b

HANDLER _Z9op_doLIT8v
    ldrb r2, [r4, #1]
    PUSHT r2, 95f
    NEXT 96f, vx_userRef, 2
95: adds r4, #1                   @ full: on the operand, as after the push
    b 94f
96: adds r4, #1                   @ attention: on the operand
    b vx_slow

94: b vx_push

/* ---------------------------------------------------------------------- */
/* Branches: on to the target (JUMP tests it), or on past the operand.    */

HANDLER _Z9op_doELSEv
HANDLER _Z10op_doAGAINv
vx_jump:
    JUMP 91f
    NEXT

/* On past the two operand bytes. */
vx_past2:
    adds r4, #2
    cmp r4, r11
    bhs 91f
    NEXT

/* The flag is tested as it is popped (POPT's clamp, the flags kept). */
HANDLER _Z7op_doIFv
    lsls r1, r5, #25
    beq 2f                        @ the array's first cell: the flag stays
    str r6, [r5]
    subs r5, #4
    cmp r6, #0
    ldr r6, [r5]
1:  beq vx_jump
    b vx_past2
2:  ESCAPED r1
    cmp r6, #0
    b 1b

/* The value goes, the selector stays. */
HANDLER _Z9op_doCASEv
    POPT 2f
1:  cmp r6, r0
    bne vx_jump
    b vx_past2
2:  ESCAPED r1
    b 1b

HANDLER _Z11op_doLTCASEv
    POPT 2f
1:  cmp r6, r0
    bge vx_jump
    b vx_past2
2:  ESCAPED r1
    b 1b

HANDLER _Z11op_doGTCASEv
    POPT 2f
1:  cmp r6, r0
    ble vx_jump
    b vx_past2
2:  ESCAPED r1
    b 1b

91: b vx_attention
92: b vx_userRef
93: b vx_slow

/* UNTIL and WHILE: back to the loop's start, or out of it past the closer's
 * RP-1, the DO frame dropped. */
HANDLER _Z10op_doWHILEv
    lsls r1, r5, #25
    beq 5f                        @ the array's first cell: the flag stays
    str r6, [r5]
    subs r5, #4
    cmp r6, #0
    ldr r6, [r5]
4:  bne 6f
    b 2f
5:  ESCAPED r1
    cmp r6, #0
    b 4b
HANDLER _Z10op_doUNTILv
    lsls r1, r5, #25
    beq 3f
    str r6, [r5]
    subs r5, #4
    cmp r6, #0
    ldr r6, [r5]
1:  bne 2f
6:  JUMP 91f
    NEXT
2:  mov r1, r8
    uxtb r0, r1
    cmp r0, #VX_RSTACK
    bls 4f
    subs r1, #4
    mov r8, r1
4:  adds r4, #3
    cmp r4, r11
    bhs 91f
    b vx_next
3:  ESCAPED r1
    cmp r6, #0
    b 1b


/* DO: its frame, the exit address. */
HANDLER _Z7op_doDOv
    ldrb r0, [r4, #1]
    ldrb r1, [r4, #2]
    lsls r0, r0, #8
    adds r0, r1
    lsrs r1, r5, #8               @ VX_SRAM
    lsls r1, r1, #8
    adds r2, r0, r1
    mov r1, r8
    uxtb r0, r1
    cmp r0, #VX_RSTACK_TOP
    bhs 2f
    adds r1, #4
    str r2, [r1]
    mov r8, r1
1:  adds r4, #2
    cmp r4, r11
    bhs 91f
    b vx_next
2:  movs r0, #VX_ERR_STACK
    bl vx_raise
    b 1b

/* BREAK: on to the innermost loop's exit address, the top of the return
 * stack. */
HANDLER _Z8op_BREAKv
    mov r1, r8
    ldr r4, [r1]
    cmp r4, r10
    blo 91f
    cmp r4, r11
    bhs 91f
    b vx_next

/* RP-1 and RP-4: as many cells dropped as there are above the base. */
HANDLER _Z6op_RP1v
    movs r2, #4
    b 1f
HANDLER _Z6op_RP4v
    movs r2, #16
1:  mov r1, r8
    uxtb r0, r1
    subs r0, #VX_RSTACK           @ the bytes above the base
    cmp r0, r2
    bhs 2f
    movs r2, r0
2:  subs r1, r1, r2
    mov r8, r1
    b vx_next

/* Four bytes, high first. Operands that run onto the area's last byte leave
 * after the push; beyond it they read as 0, with "_Invalid Code access"
 * (operandsNearEnd in compiler/tcode.cpp). */
HANDLER _Z8op_doLITv
    ldrb r2, [r4, #1]
    ldrb r0, [r4, #2]
    lsls r2, r2, #8
    orrs r2, r0
    ldrb r0, [r4, #3]
    lsls r2, r2, #8
    orrs r2, r0
    ldrb r0, [r4, #4]
    lsls r2, r2, #8
    orrs r2, r0
    adds r4, #4
    cmp r4, r11
    bhs 3f
1:  PUSHT r2, 94f
    b vx_next
3:  beq 4f
    movs r0, #VX_ERR_CODE
    bl vx_raise
    movs r2, #0
4:  ATTENTION r0                  @ the loop goes no further
    b 1b


    ISLAND

/* ---------------------------------------------------------------------- */

    .section .bss.vx_dispatch, "aw", %nobits
    .align 2
vxDispatch:
    .space 4 * 128
