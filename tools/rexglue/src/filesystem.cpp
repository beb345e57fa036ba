/*
 * Finds the program's folder through procfs, or the working directory if that fails, and the
 * per-user data folder through the environment.
 */
#include "rex/filesystem.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace rex::filesystem {

std::filesystem::path GetExecutableFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

std::filesystem::path GetUserFolder() {
  // A relative or empty value is ignored, and the home folder is used instead.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg);
  }
  const char* home = std::getenv("HOME");
  std::filesystem::path home_path;
  if (home && *home) {
    // The environment wins over the password database.
    home_path = home;
  } else if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) {
    home_path = entry->pw_dir;
  }
  return home_path / ".local" / "share";
}

}  // namespace rex::filesystem
