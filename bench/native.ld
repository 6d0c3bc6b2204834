/* The native benchmark program (native.c): flash from 0x08000000, the stack
 * at the top of the 6 KB SRAM, as for the firmware image. */
ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 0x6400
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 6K
}

__stack_top = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
  .isr_vector ORIGIN(FLASH) : { KEEP(*(.isr_vector)) } > FLASH
  .text : { *(.text .text.*) *(.rodata .rodata.*) . = ALIGN(4); } > FLASH
  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .init_array* .fini_array*) }
  .data : ALIGN(4) { __data_start = .; *(.data .data.*) . = ALIGN(4); __data_end = .; } > RAM AT > FLASH
  __data_load = LOADADDR(.data);
  .bss (NOLOAD) : ALIGN(4) { __bss_start = .; *(.bss .bss.* COMMON) . = ALIGN(8); __bss_end = .; } > RAM
  /* The rest of SRAM is the stack; vantix-emu checks it against this. */
  __stack_bottom = __bss_end;
  .emu_marks 0 : { KEEP(*(.emu_marks)) }
}
