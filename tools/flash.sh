#!/usr/bin/env bash
# Writes the firmware image to a NucleoF042 on USB: with st-flash (Debian
# package stlink-tools) or openocd when one is installed, otherwise it says
# how to copy the image onto the board's USB drive. Both tools write only the
# pages of the image, so the saved projects (pages 25..31) stay.
# Vantix makes the debug pins PA13/PA14 plain inputs at its start, so a
# programmer reaches a board that runs it only while it holds the chip in
# reset: both tools connect under reset.
# usage: flash.sh vantix.bin vantix.elf
set -euo pipefail
BIN=${1:?usage: flash.sh vantix.bin vantix.elf}
ELF=${2:?usage: flash.sh vantix.bin vantix.elf}

failed() {
  cat >&2 <<EOT
make flash: writing the image failed. If the board is plugged in, hold its
reset button, start make flash again and let the button go when it begins.
EOT
  exit 1
}

if command -v st-flash >/dev/null 2>&1; then
  st-flash --connect-under-reset --reset write "$BIN" 0x08000000 || failed
  exit 0
fi
if command -v openocd >/dev/null 2>&1; then
  openocd -f interface/stlink.cfg -f target/stm32f0x.cfg \
    -c "reset_config srst_only srst_nogate connect_assert_srst" \
    -c "program $ELF verify reset exit" || failed
  exit 0
fi
cat >&2 <<EOT
make flash: neither st-flash nor openocd is installed, so nothing was written.
Either install one (apt-get install stlink-tools) and run make flash again, or
copy the image onto the drive the board shows when it is plugged in
(NODE_F042K6), for example:

    cp $BIN /media/\$USER/NODE_F042K6/

The board then programs itself and starts Vantix. Copying may erase the whole
flash, saved projects included: keep them first (with stlink-tools) with
    st-flash --connect-under-reset read project.bin 0x08006400 7168
EOT
exit 1
