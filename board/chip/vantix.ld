/* The firmware image of the NucleoF042 (STM32F042K6: 32 KB flash, 6 KB SRAM).
 *
 * Flash: the program takes pages 0..24; pages 25..31 (0x08006400..) are the
 * project store, so the FLASH region ends there and an image that would reach
 * into the store does not link.
 *
 * SRAM, from the bottom: the stacks and text buffers of the interpreter
 * (.lowram, 500 bytes), the code area, the dictionary and the ARRAY store at
 * their fixed addresses (part of the stored format and of what MEM shows),
 * then .data and .bss, and the main stack above them up to the end of SRAM.
 */

ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 0x6400
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 6K
}

__stack_top = ORIGIN(RAM) + LENGTH(RAM);   /* 0x20001800, the initial SP */
__stack_min = 0x200;                       /* the least stack the link accepts */

SECTIONS
{
  .isr_vector ORIGIN(FLASH) :
  {
    KEEP(*(.isr_vector))
  } > FLASH
  ASSERT(SIZEOF(.isr_vector) == 48 * 4, "the vector table has 48 words")

  /* The fetch loop's assembly last: its handlers lie above every table and
   * every function compiled from C++ (board/chip/fetch_loop.S); the
   * PendSV knows its range (board/chip/interrupt_entry.cpp). */
  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __vx_loop_start = .;
    *(.vx_loop)
    __vx_loop_end = .;
    . = ALIGN(4);
  } > FLASH

  /* Static constructors are not allowed: every table is constant-initialised. */
  .init_array :
  {
    KEEP(*(.preinit_array*))
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    KEEP(*(.ctors*))
  } > FLASH
  ASSERT(SIZEOF(.init_array) == 0, "static constructors in the firmware (.init_array is not empty)")

  /DISCARD/ :
  {
    *(.ARM.exidx* .ARM.extab* .gnu.linkonce.armexidx.* .eh_frame*)
    *(.fini_array* .dtors*)
  }

  /* Interpreter stacks and text buffers at the addresses core/config.hpp names. */
  .lowram ORIGIN(RAM) (NOLOAD) :
  {
    __lowram_start = .;
    KEEP(*(.lowram.dstack))
    KEEP(*(.lowram.rstack))
    KEEP(*(.lowram.tib))
    KEEP(*(.lowram.token))
    *(.lowram .lowram.*)
    __lowram_end = .;
  } > RAM
  ASSERT(__lowram_end <= 0x200001F4, ".lowram runs into the code area at 0x200001F4")

  .fixed 0x200001F4 (NOLOAD) :
  {
    KEEP(*(.fixed.tcode))
    . = 0x200007F4 - 0x200001F4;
    KEEP(*(.fixed.dict))
    . = 0x20000DE4 - 0x200001F4;
    KEEP(*(.fixed.array))
    __fixed_end = .;
  } > RAM
  ASSERT(gfTCode == 0x200001F4, "the code area must sit at 0x200001F4")
  ASSERT(gfUserHeader == 0x200007F4, "the dictionary must sit at 0x200007F4")
  ASSERT(array == 0x20000DE4, "the ARRAY store must sit at 0x20000DE4")

  .data : ALIGN(8)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
    __bss_end = .;
  } > RAM

  /* Everything from here to the top of SRAM is the main stack. */
  __stack_bottom = __bss_end;
  ASSERT(__stack_top - __stack_bottom >= __stack_min, "less than 512 bytes of SRAM left for the stack")

  /* The program's last flash byte, data image included: pages 0..24 only. */
  __flash_end = __data_load + SIZEOF(.data);
  ASSERT(__flash_end <= 0x08006400, "the program reaches into the store pages 25..31")

  /* No heap: a pulled-in allocator is a link error. */
  ASSERT(!DEFINED(malloc) && !DEFINED(_sbrk) && !DEFINED(_malloc_r), "the heap is not allowed in the firmware")

  /* Not loaded: the points of the code that vantix-emu counts (its marks). */
  .emu_marks 0 : { KEEP(*(.emu_marks)) }
  .emu_careful 0 : { KEEP(*(.emu_careful)) }
  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
  .comment 0 : { *(.comment) }
  .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
  .debug_frame 0 : { *(.debug_frame) }
  .debug_str 0 : { *(.debug_str) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_line_str 0 : { *(.debug_line_str) }
}
