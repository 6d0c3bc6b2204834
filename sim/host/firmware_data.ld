/* The firmware's writable data in `vantix` (.data and .bss of the firmware
 * library) in one output section between two symbols, so that a reset can
 * give it back its start-up values as the chip's reset code does
 * (sim/host/firmware_data.cpp). It augments the default script (INSERT) and
 * takes these input sections before it does. Read-only data after relocation
 * (.data.rel.ro) stays where it was. */
SECTIONS
{
  .vx_firmware_data :
  {
    vxFirmwareDataBegin = .;
    *libvx_firmware.a:*(.data .data.rel .data.rel.local .bss .bss.* COMMON)
    vxFirmwareDataEnd = .;
  }
}
INSERT AFTER .data;
