# Prints the flash the image takes: the size of vantix.bin is every byte from
# 0x08000000 to the end of the initialised-data image.
file(SIZE ${BIN} used)
math(EXPR kb "${BUDGET} / 1024")
message("vantix.elf: ${used} bytes of flash used of ${BUDGET} (${kb} KB budget)")
