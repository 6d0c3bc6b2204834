# The firmware image: vantix.elf, vantix.bin and vantix.hex with a map file and
# a size report. Included by the top CMakeLists.txt when VX_TARGET=chip.
set(VX_CHIP_DIR ${CMAKE_SOURCE_DIR}/board/chip)
set(VX_LINKER_SCRIPT ${VX_CHIP_DIR}/vantix.ld)
set(VX_FLASH_BUDGET 25600)  # pages 0..24; the store begins at 0x08006400
file(GLOB VX_CHIP_SOURCES CONFIGURE_DEPENDS ${VX_CHIP_DIR}/*.cpp)
# The fetch loop and the hot ops' handlers in assembly (fetch_loop.S); the
# reference image below is built without it, on their C++ references.
set(VX_CHIP_LOOP ${VX_CHIP_DIR}/fetch_loop.S)

# Size levers, each measured with arm-none-eabi-size on the whole image:
# link-time optimisation (-1.6 KB), no jump tables (-72 B: a switch becomes a
# compare chain, smaller than the table and its dispatch helper), no loop
# optimisations of the tree passes (-176 B; the benchmarks run no slower),
# variables together in their sections instead of one section each (-976 B:
# the compiler then reaches the globals of a function through one shared base
# address, a section anchor, instead of a literal per variable), none of the
# "expensive" optimisations and no loop-invariant motion (-152 B; the
# benchmarks within 1 %: the fetch loop keeps its invariants in registers
# itself); r7 reserved everywhere for the address of the interpreter state
# (-668 B: no function loads that address from a literal of its own,
# core/state.hpp); no dominator optimisations of the tree passes and no
# modref analysis (-68 B together); r8 to r11 left to the fetch loop, which
# keeps its return stack and code area in them (no C++ used them anyway). They
# go to the link as well, where LTO generates the code.
set(VX_CHIP_OPT -ffixed-r7 -ffixed-r8 -ffixed-r9 -ffixed-r10 -ffixed-r11 -flto -fno-jump-tables -fno-tree-loop-optimize -fno-data-sections
    -fno-expensive-optimizations -fno-move-loop-invariants -fno-tree-dominator-opts -fno-ipa-modref)
# LTO would make the fixed-address tables local to the program, and the linker
# script's checks of their addresses need them global.
set(VX_CHIP_KEEP -Wl,-u,gfTCode,-u,gfUserHeader,-u,array)

# The firmware image `name` from `sources`.
function(vx_firmware_image name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${VX_FIRMWARE_FLAGS};${VX_CHIP_OPT}>" -g)
  # The linker script places the code area at its code address, and r7 holds
  # the interpreter state's address (core/state.hpp).
  target_compile_definitions(${name} PRIVATE VX_CODE_IN_PLACE VX_GLOBAL_REGISTERS)
  target_link_options(${name} PRIVATE
    ${VX_CHIP_OPT} ${VX_CHIP_KEEP}
    # Input sections by alignment, so that padding between them is rare (-24 B).
    -Wl,--sort-section=alignment
    -T${VX_LINKER_SCRIPT}
    -Wl,-Map=${CMAKE_BINARY_DIR}/${name}.map,--cref)
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${VX_LINKER_SCRIPT})
endfunction()

vx_firmware_image(vantix.elf ${VX_FIRMWARE_SOURCES} ${VX_CHIP_SOURCES} ${VX_CHIP_LOOP})
target_link_options(vantix.elf PRIVATE -Wl,--print-memory-usage)
# The same firmware on the C++ references of the loop and the hot ops, for
# the test that holds the assembly to them on the emulated core.
vx_firmware_image(vantix_ref.elf ${VX_FIRMWARE_SOURCES} ${VX_CHIP_SOURCES})

add_custom_command(TARGET vantix.elf POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:vantix.elf> ${CMAKE_BINARY_DIR}/vantix.bin
  COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:vantix.elf> ${CMAKE_BINARY_DIR}/vantix.hex
  COMMAND ${CMAKE_SIZE} $<TARGET_FILE:vantix.elf>
  COMMAND ${CMAKE_COMMAND} -DBIN=${CMAKE_BINARY_DIR}/vantix.bin -DBUDGET=${VX_FLASH_BUDGET}
          -P ${VX_CHIP_DIR}/size_report.cmake
  BYPRODUCTS ${CMAKE_BINARY_DIR}/vantix.bin ${CMAKE_BINARY_DIR}/vantix.hex
  VERBATIM)

include(${CMAKE_SOURCE_DIR}/bench/native.cmake OPTIONAL)
