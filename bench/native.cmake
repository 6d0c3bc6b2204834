# The benchmarks' native program (included by board/chip/chip.cmake): the same
# algorithms in C at -Os, run on vantix-emu beside the T-code programs.
add_executable(bench_native.elf ${CMAKE_SOURCE_DIR}/bench/native.c)
target_compile_options(bench_native.elf PRIVATE -std=c11 -Wall -Wextra)
target_link_options(bench_native.elf PRIVATE -T${CMAKE_SOURCE_DIR}/bench/native.ld)
set_target_properties(bench_native.elf PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/bench/native.ld)
