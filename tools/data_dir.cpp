// The user's data directory (tools/data_dir.hpp).
#include "tools/data_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tools {

// Takes a base directory from the environment and creates each missing level below it, left to
// right; *dir is written only once all of them exist.
bool dataDirectory(std::string* dir, std::string* error) {
  std::string base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !home[0]) {
      *error = "no HOME for the user's data directory";
      return false;
    }
    base = std::string(home) + "/.local/share";
  }
  std::string path = base + "/vantix";
  // Starting at 1 skips the leading slash: "/a/b" yields "/a", then "/a/b" when i reaches the
  // size.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "cannot create " + part + ": " + std::strerror(errno);
      return false;
    }
  }
  *dir = path;
  return true;
}

}  // namespace tools
