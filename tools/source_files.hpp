// Source files read from disk for an upload (tools/upload.hpp), as `vxterm`
// and `vantix FILE...` read them.
#pragma once
#include <string>

#include "tools/upload.hpp"

namespace upload {

// Reads a file whole; its identity is its real path. A directory is refused
// as a file that cannot be read.
Reader fileReader();

// Whether `path` names something to read as a source file, before any of it
// is sent: false with "cannot read PATH: why" for a missing or unreadable file
// and for a directory. Opens nothing, so that a named pipe keeps its text.
bool checkReadable(const std::string& path, std::string* error);

}  // namespace upload
