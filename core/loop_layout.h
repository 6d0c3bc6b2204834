/* What the chip's fetch loop (board/chip/fetch_loop.S) builds on, as plain
 * defines that the assembler reads too: the offsets of the fields of
 * InterpreterState it reaches through r7 and the fixed addresses it compares
 * with. core/state.cpp holds each to its C++ definition (core/state.hpp,
 * core/config.hpp). */
#ifndef VX_CORE_LOOP_LAYOUT_H
#define VX_CORE_LOOP_LAYOUT_H

/* InterpreterState: byte offsets. */
#define VX_ST_ATTENTION 0
#define VX_ST_IP 4
#define VX_ST_SP 8
#define VX_ST_RP 12
#define VX_ST_ERRORS 16
#define VX_ST_NEST 20
#define VX_ST_ESCAPED 24
#define VX_ST_COMPILING 56

/* The SRAM, the code area and the dictionary. */
#define VX_SRAM 0x20000000
#define VX_CODE 0x200001F4      /* code index 0 */
#define VX_CODE_LAST 0x200007F3 /* code index 1535: from here on the loop stops */
#define VX_USER 0x200007F4      /* user entry 0 */
#define VX_USER_ENTRIES 95
#define VX_ARRAY 0x20000DE4 /* ARRAY cell 1 */
#define VX_ARRAY_CELLS 200
#define VX_KERNEL_OPS 123
/* The ops below VARCON are the data stack's own (stack, arithmetic, logic,
 * comparison): no handler of theirs touches gfIP, the return stack or the
 * nest level. */
#define VX_STACK_OPS 37

/* Byte offsets from the SRAM's start (the stacks lie at its bottom). */
#define VX_DSTACK_EMPTY 12 /* gfDataStack[3] */
#define VX_DSTACK_DUP 92   /* gfDataStack[23]: from here on DUP copies nothing */
#define VX_DSTACK_TOP 108  /* gfDataStack[27] */
#define VX_RSTACK 112      /* gfReturnStack[0] */
#define VX_RSTACK_TOP 220  /* gfReturnStack[27] */

/* Error bits. */
#define VX_ERR_STACK 0x004
#define VX_ERR_CODE 0x020
#define VX_ERR_RANGE 0x400
#define VX_ERR_DIV_ZERO 0x800

#endif
