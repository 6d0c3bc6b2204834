# Host build: the firmware sources against the chip model, the emulator, the
# terminal and the tests.
option(VX_SANITIZE "AddressSanitizer and UndefinedBehaviorSanitizer" ON)
if(VX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
add_compile_options(-g)

file(GLOB VX_MODEL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/model/*.cpp)
add_library(vx_model STATIC ${VX_MODEL_SOURCES})
target_include_directories(vx_model PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(vx_model PRIVATE -Wall -Wextra)

add_library(vx_firmware STATIC ${VX_FIRMWARE_SOURCES})
target_include_directories(vx_firmware PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(vx_firmware PRIVATE ${VX_FIRMWARE_FLAGS})

# The host side of the board seam and the runner of `vantix` (all but main).
file(GLOB VX_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/host/*.cpp)
list(FILTER VX_HOST_SOURCES EXCLUDE REGEX ".*/main\\.cpp$")
add_library(vx_host STATIC ${VX_HOST_SOURCES})
target_include_directories(vx_host PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vx_host PUBLIC vx_model)
target_compile_options(vx_host PRIVATE -Wall -Wextra)

# The firmware and the host seam call each other: link them as one group.
add_library(vx_system INTERFACE)
target_link_libraries(vx_system INTERFACE "-Wl,--start-group" vx_firmware vx_host vx_model "-Wl,--end-group")

add_executable(vantix ${CMAKE_SOURCE_DIR}/sim/host/main.cpp)
target_link_libraries(vantix PRIVATE vx_system)
# The firmware's data in one section, which a reset gives its start-up values again.
target_link_options(vantix PRIVATE -Wl,-T,${CMAKE_SOURCE_DIR}/sim/host/firmware_data.ld)
set_target_properties(vantix PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/sim/host/firmware_data.ld)

if(EXISTS ${CMAKE_SOURCE_DIR}/sim/emu/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/sim/emu ${CMAKE_BINARY_DIR}/emu)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tools ${CMAKE_BINARY_DIR}/tools)
endif()

enable_testing()
find_package(GTest REQUIRED)
file(GLOB VX_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
add_executable(unit_tests ${VX_UNIT_TESTS})
target_link_libraries(unit_tests PRIVATE vx_system GTest::gtest GTest::gtest_main)
include(GoogleTest)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)

add_test(NAME transcripts_host
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/run_transcripts.py --vantix $<TARGET_FILE:vantix>
          ${CMAKE_SOURCE_DIR}/tests/transcripts ${CMAKE_SOURCE_DIR}/tests/reset)

add_test(NAME kernel_op_index COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/check_op_index.py)
# The firmware's include graph: drivers below the words, no circle but the interpreter's.
add_test(NAME include_graph COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/check_includes.py)
find_program(VX_SIGROK sigrok-cli)
if(VX_SIGROK)
  add_test(NAME vcd_decoded COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/vcd_test.py $<TARGET_FILE:vantix>)
endif()

# The command line of both runners (vantix-emu where it is built).
set(VX_CLI_EMU "")
if(TARGET vantix-emu)
  set(VX_CLI_EMU $<TARGET_FILE:vantix-emu>)
endif()
add_test(NAME vantix_cli COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli_test.sh $<TARGET_FILE:vantix> ${VX_CLI_EMU})

# The fuzz harness: corpus replay everywhere, the libFuzzer target with clang.
include(${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz.cmake OPTIONAL)
