# The playground: `vantix` (the firmware sources, the chip model, the runner of
# sim/host and the upload rules of tools/) compiled to WebAssembly with the
# page's side of the board (web/playground.cpp), and the static site around it
# in build/web. Configured through emcmake (make web). Under Node the same
# vantix.js and vantix.wasm run as `vantix` does (web/tests/vantix-node.js).
set(VX_SITE_DIR ${CMAKE_SOURCE_DIR}/build/web)

# Debian's emscripten finds its JavaScript modules (acorn, for the link's
# optimiser) only there.
if(EXISTS /usr/share/nodejs AND NOT DEFINED ENV{NODE_PATH})
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
endif()

file(GLOB VX_MODEL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/model/*.cpp)
file(GLOB VX_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/host/*.cpp)
set_source_files_properties(${VX_FIRMWARE_SOURCES} PROPERTIES COMPILE_OPTIONS "${VX_FIRMWARE_FLAGS}")

include(${CMAKE_SOURCE_DIR}/tools/sources.cmake)
add_executable(vantix_web ${VX_FIRMWARE_SOURCES} ${VX_MODEL_SOURCES} ${VX_HOST_SOURCES}
               ${VX_RUNNER_TOOL_SOURCES} ${CMAKE_SOURCE_DIR}/web/playground.cpp)
target_include_directories(vantix_web PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(vantix_web PRIVATE -O2)
# MODULARIZE: one factory, createVantix, for the page's <script> and Node's
# require. Asyncify lets the firmware's blocking waits sleep in the browser's
# event loop. The page calls main itself, after it has set up the store file.
target_link_options(vantix_web PRIVATE
  -O2
  -sMODULARIZE=1 -sEXPORT_NAME=createVantix -sENVIRONMENT=web,node -sINVOKE_RUN=0
  -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536
  -sEXPORTED_RUNTIME_METHODS=callMain,FS
  -lnodefs.js)
set_target_properties(vantix_web PROPERTIES OUTPUT_NAME vantix SUFFIX .js
                      RUNTIME_OUTPUT_DIRECTORY ${VX_SITE_DIR})

# The page's own files and the terminal from npm (web/node_modules, `npm ci`).
set(VX_XTERM ${CMAKE_SOURCE_DIR}/web/node_modules/@xterm/xterm)
file(GLOB VX_SITE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/site/*)
set(VX_SITE_FILES ${VX_SITE_SOURCES} ${VX_XTERM}/lib/xterm.js ${VX_XTERM}/css/xterm.css)
set(VX_SITE_COPIES "")
foreach(source ${VX_SITE_FILES})
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${VX_SITE_DIR}/${name}
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${VX_SITE_DIR}/${name}
                     DEPENDS ${source} VERBATIM)
  list(APPEND VX_SITE_COPIES ${VX_SITE_DIR}/${name})
endforeach()
add_custom_target(site ALL DEPENDS ${VX_SITE_COPIES})
