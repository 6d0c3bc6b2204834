# The pieces of tools/ that the runners of sim/host use (the upload rules, files
# read from disk, the user's data directory): one list for the host build and
# the web page's.
set(VX_RUNNER_TOOL_SOURCES
  ${CMAKE_SOURCE_DIR}/tools/upload.cpp ${CMAKE_SOURCE_DIR}/tools/source_files.cpp
  ${CMAKE_SOURCE_DIR}/tools/data_dir.cpp)
