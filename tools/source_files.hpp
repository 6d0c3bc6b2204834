// Source files read from disk for an upload (tools/upload.hpp), as `vxterm`
// and `vantix FILE...` read them.
#pragma once
#include "tools/upload.hpp"

namespace upload {

// Reads a file whole; its identity is its real path.
Reader fileReader();

}  // namespace upload
