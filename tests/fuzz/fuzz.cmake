# The fuzz harness (included from sim/host.cmake). In every host build:
# fuzz_replay, which runs the seed corpus as the ctest entry fuzz_corpus, and
# the harness's two sweeps, store_power_cuts and fuzz_budget_cuts. With
# clang (the `fuzz` preset): the libFuzzer target vantix_fuzz and the sweeps
# again as vantix_power_cuts and vantix_budget_cuts, built from their own
# copies of the firmware, model and seam libraries.
set(VX_FUZZ_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)
# REGW, REGR and XNOP reach the harness's stand-ins first (harness.cpp); the
# variables of the firmware and the board seam lie in one block (state.ld).
set(VX_FUZZ_WRAPS -Wl,--wrap=_Z11op_REGWRITEv -Wl,--wrap=_Z10op_REGREADv -Wl,--wrap=_Z7op_XNOPv
    -Wl,-T,${VX_FUZZ_DIR}/state.ld)

add_executable(fuzz_replay ${VX_FUZZ_DIR}/harness.cpp ${VX_FUZZ_DIR}/replay_main.cpp)
target_link_libraries(fuzz_replay PRIVATE vx_system)
target_compile_options(fuzz_replay PRIVATE -Wall -Wextra)
target_link_options(fuzz_replay PRIVATE ${VX_FUZZ_WRAPS})
add_test(NAME fuzz_corpus COMMAND fuzz_replay ${VX_FUZZ_DIR}/corpus)

add_executable(store_power_cuts ${VX_FUZZ_DIR}/harness.cpp ${VX_FUZZ_DIR}/power_cut_main.cpp)
target_link_libraries(store_power_cuts PRIVATE vx_system)
target_compile_options(store_power_cuts PRIVATE -Wall -Wextra)
target_link_options(store_power_cuts PRIVATE ${VX_FUZZ_WRAPS})
add_test(NAME store_power_cuts COMMAND store_power_cuts)

add_executable(fuzz_budget_cuts ${VX_FUZZ_DIR}/harness.cpp ${VX_FUZZ_DIR}/budget_cut_main.cpp)
target_link_libraries(fuzz_budget_cuts PRIVATE vx_system)
target_compile_options(fuzz_budget_cuts PRIVATE -Wall -Wextra)
target_link_options(fuzz_budget_cuts PRIVATE ${VX_FUZZ_WRAPS})
add_test(NAME fuzz_budget_cuts COMMAND fuzz_budget_cuts)

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(VX_FUZZ_SAN -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

  # Coverage for the firmware only; unwind tables so that the harness can leave
  # a run by an exception from the board seam through firmware frames.
  add_library(vxf_firmware STATIC ${VX_FIRMWARE_SOURCES})
  target_include_directories(vxf_firmware PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(vxf_firmware PRIVATE ${VX_FIRMWARE_FLAGS} -O1 -funwind-tables
                         ${VX_FUZZ_SAN} -fsanitize=fuzzer-no-link)

  # The model without AddressSanitizer: it reads the whole SRAM image (MEM, the
  # store), so that the harness can poison the parts no firmware table owns.
  add_library(vxf_model STATIC ${VX_MODEL_SOURCES})
  target_include_directories(vxf_model PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(vxf_model PRIVATE -O1 -fsanitize=undefined -fno-sanitize-recover=all)

  add_library(vxf_host STATIC ${CMAKE_SOURCE_DIR}/sim/host/hal_host.cpp
                              ${CMAKE_SOURCE_DIR}/sim/host/sram_host.cpp)
  target_include_directories(vxf_host PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(vxf_host PRIVATE -O1 ${VX_FUZZ_SAN})

  # A program of the harness on these libraries: `main` holds its entry point.
  function(vx_fuzz_program name main sanitizers)
    add_executable(${name} ${VX_FUZZ_DIR}/harness.cpp ${VX_FUZZ_DIR}/${main})
    target_compile_options(${name} PRIVATE -O1 ${VX_FUZZ_SAN})
    if(NOT VX_SANITIZE)
      target_compile_definitions(${name} PRIVATE VX_FUZZ_POISON)
    endif()
    target_link_libraries(${name} PRIVATE "-Wl,--start-group" vxf_firmware vxf_host vxf_model
                          "-Wl,--end-group")
    target_link_options(${name} PRIVATE -fsanitize=${sanitizers} ${VX_FUZZ_WRAPS})
  endfunction()
  vx_fuzz_program(vantix_fuzz fuzz_main.cpp fuzzer,address,undefined)
  # The two sweeps, where SRAM outside the tables is poisoned.
  vx_fuzz_program(vantix_power_cuts power_cut_main.cpp address,undefined)
  vx_fuzz_program(vantix_budget_cuts budget_cut_main.cpp address,undefined)
endif()
