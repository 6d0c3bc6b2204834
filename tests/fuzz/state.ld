/* Linked into the programs of the fuzz harness (INSERT keeps the default
   script): the variables of the firmware and of the host side of the board
   seam, gathered between two symbols, so that the harness can put them back as
   they were before the first start-up, as the chip's reset handler leaves its
   variables at every power-up. Constants (.data.rel.ro) stay where they are. */
SECTIONS
{
  /* Data, then the zero-initialised variables in a section of their own right
     behind it (one section of both would have the linker turn the zeroes into
     file contents, and warn). */
  .vx_state : ALIGN(64)
  {
    vx_state_start = .;
    *libvx_firmware.a:*(.data .data.rel .data.rel.local .data.rel.local.*)
    *libvxf_firmware.a:*(.data .data.rel .data.rel.local .data.rel.local.*)
    *libvx_host.a:hal_host.cpp.o(.data .data.rel .data.rel.local .data.rel.local.*)
    *libvx_host.a:sram_host.cpp.o(.data .data.rel .data.rel.local .data.rel.local.*)
    *libvxf_host.a:*(.data .data.rel .data.rel.local .data.rel.local.*)
  }
  .vx_state_bss :
  {
    *libvx_firmware.a:*(.bss .bss.* COMMON)
    *libvxf_firmware.a:*(.bss .bss.* COMMON)
    *libvx_host.a:hal_host.cpp.o(.bss .bss.* COMMON)
    *libvx_host.a:sram_host.cpp.o(.bss .bss.* COMMON)
    *libvxf_host.a:*(.bss .bss.* COMMON)
    vx_state_end = .;
  }
}
INSERT BEFORE .data;
