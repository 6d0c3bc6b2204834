// Where vantix and vxterm keep the user's files between runs: the flash store
// of interactive sessions, vxterm's line history.
#pragma once
#include <string>

namespace tools {

// $XDG_DATA_HOME/vantix (or ~/.local/share/vantix), created with its parents.
// False with `error` when there is no home or it cannot be created.
bool dataDirectory(std::string* dir, std::string* error);

}  // namespace tools
