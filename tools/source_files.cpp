// Source files from disk, named by their real path.
#include "tools/source_files.hpp"

#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace upload {

Reader fileReader() {
  return [](const std::string& path, Source* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    std::stringstream all;
    all << in.rdbuf();
    out->text = all.str();
    char real[PATH_MAX];
    out->identity = realpath(path.c_str(), real) ? real : path;
    return true;
  };
}

}  // namespace upload
