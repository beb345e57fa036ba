#include "update/update_workspace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qlx::update {

namespace {

namespace fs = std::filesystem;

constexpr auto kStaleAge = std::chrono::hours(24);

bool IsOwnRealFolder(const struct stat& info) { return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid(); }

}  // namespace

WorkspaceGuard::~WorkspaceGuard() {
  if (!armed || path.empty()) return;
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::optional<fs::path> WorkspaceRoot(bool create, std::string* error) {
  auto fail = [&](const char* text) -> std::optional<fs::path> {
    if (error != nullptr) *error = text;
    return std::nullopt;
  };
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec || temp.empty()) return fail("Cannot find a temporary folder for the update.");
  const fs::path root = temp / ("qlx-updates-" + std::to_string(::geteuid()));
  if (create && ::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("Cannot create the update workspace.");
  }
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0) {
    return fail(create ? "Cannot create the update workspace." : "There is no update workspace folder.");
  }
  // Anyone else's folder, or a link planted in the shared temporary folder, is never used.
  if (!IsOwnRealFolder(info)) return fail("The update workspace folder is not this user's own.");
  if ((info.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0) {
    return fail("The update workspace folder is not this user's own.");
  }
  return root;
}

bool IsStaleWorkspace(const fs::path& entry, std::chrono::system_clock::time_point now) {
  const std::string name = entry.filename().string();
  if (name.size() < 11 || name.rfind(kWorkspacePrefix, 0) != 0) return false;
  struct stat info {};
  if (::lstat(entry.c_str(), &info) != 0 || !IsOwnRealFolder(info)) return false;
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  return now - written > kStaleAge;
}

void RemoveStaleWorkspaces() {
  const std::optional<fs::path> root = WorkspaceRoot(false, nullptr);
  if (!root) return;
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(*root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!IsStaleWorkspace(it->path(), now)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace qlx::update
