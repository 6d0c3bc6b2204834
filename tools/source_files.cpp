// Source files from disk, named by their real path.
#include "tools/source_files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace upload {
namespace {

// Returns false in each case, so a caller can refuse with a single return statement. `why` is an
// errno value passed by value, so it survives the string building here.
bool cannotRead(const std::string& path, int why, std::string* error) {
  *error = "cannot read " + path + ": " + std::strerror(why);
  return false;
}

}  // namespace

bool checkReadable(const std::string& path, std::string* error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return cannotRead(path, errno, error);
  // A directory opens and reads as nothing on some systems: it would pass for
  // an empty file.
  if (S_ISDIR(st.st_mode)) return cannotRead(path, EISDIR, error);
  if (access(path.c_str(), R_OK) != 0) return cannotRead(path, errno, error);
  return true;
}

Reader fileReader() {
  return [](const std::string& path, Source* out, std::string* error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return cannotRead(path, errno, error);
    struct stat st {};
    // Asked of the open descriptor, so the answer is about the file that gets read, even if the
    // path changes meanwhile.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(fd);
      return cannotRead(path, EISDIR, error);
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    // Zero means end of file. A read cut short by a signal (EINTR) is tried again.
    while ((n = read(fd, buf, sizeof buf)) != 0) {
      if (n > 0) {
        text.append(buf, static_cast<size_t>(n));
      } else if (errno != EINTR) {
        // Kept before close, which may change errno.
        int why = errno;
        close(fd);
        return cannotRead(path, why, error);
      }
    }
    close(fd);
    out->text = std::move(text);
    char real[PATH_MAX];
    // Two paths to one file, through a link or "..", get one identity.
    out->identity = realpath(path.c_str(), real) ? real : path;
    return true;
  };
}

}  // namespace upload
