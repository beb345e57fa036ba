#pragma once

#include <filesystem>

namespace rex::filesystem {

// The folder holding the running program (from /proc/self/exe).
std::filesystem::path GetExecutableFolder();
// $XDG_DATA_HOME, else ~/.local/share; the folder the kit keeps per-user data in.
std::filesystem::path GetUserFolder();

}  // namespace rex::filesystem
