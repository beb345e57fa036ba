/*
 * Creates, checks and clears the folders that updates are prepared in. Workspaces sit below one
 * per-user root, which WorkspaceRoot accepts only after lstat shows a real directory owned by the
 * effective user. CreateWorkspace then claims a free name there with mkdir, and
 * RemoveStaleWorkspaces deletes old entries judged by name, owner and age.
 */
#include "update/update_workspace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "qlx/update/staging.h"

namespace qlx::update {

namespace {

namespace fs = std::filesystem;

constexpr auto kStaleAge = std::chrono::hours(24);

// Expects info from lstat: with stat, a link to one of the user's folders would pass as the folder
// itself.
bool IsOwnRealFolder(const struct stat& info) { return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid(); }

}  // namespace

WorkspaceGuard::~WorkspaceGuard() {
  if (!armed || path.empty()) return;
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

fs::path WorkspaceRootPath() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec || temp.empty()) return {};
  return temp / ("qlx-updates-" + std::to_string(::geteuid()));
}

std::optional<fs::path> WorkspaceRoot(bool create, std::string* error) {
  auto fail = [&](const char* text) -> std::optional<fs::path> {
    if (error != nullptr) *error = text;
    return std::nullopt;
  };
  const fs::path root = WorkspaceRootPath();
  if (root.empty()) return fail("Cannot find a temporary folder for the update.");
  // EEXIST is no failure here, because whatever already holds the name is judged by the lstat
  // below.
  if (create && ::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("Cannot create the update workspace.");
  }
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0) {
    return fail(create ? "Cannot create the update workspace." : "There is no update workspace folder.");
  }
  // Anyone else's folder, or a link planted in the shared temporary folder, is never used.
  if (!IsOwnRealFolder(info)) return fail("The update workspace folder is not this user's own.");
  // A root at 0755 gives 055 under this mask and is narrowed to 0700; one already at 0700 skips
  // the chmod.
  if ((info.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0) {
    return fail("The update workspace folder is not this user's own.");
  }
  return root;
}

NewWorkspace CreateWorkspace(const fs::path& install_dir, long pid, long long milliseconds) {
  NewWorkspace made;
  auto inside_installation = [&](const fs::path& folder) {
    return IsInsideFolder(folder, install_dir) || IsInsideFolder(install_dir, folder);
  };
  const fs::path root_path = WorkspaceRootPath();
  if (root_path.empty()) {
    made.error = "Cannot find a temporary folder for the update.";
    return made;
  }
  // Tested on the path alone, before WorkspaceRoot(true) could create a folder inside the
  // installation.
  if (inside_installation(root_path)) {
    made.error = "The update workspace cannot be inside the installation.";
    return made;
  }
  const std::optional<fs::path> root = WorkspaceRoot(true, &made.error);
  if (!root) return made;
  const std::string base = kWorkspacePrefix + std::to_string(pid) + "-" + std::to_string(milliseconds);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // With pid 812 and 5000 ms the names run from qlx-update-812-5000 through
    // qlx-update-812-5000-1 up to the suffix -999.
    const fs::path candidate = *root / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
    struct stat info {};
    // Only ENOENT marks a name as free; a dangling link counts as taken because lstat finds the
    // link itself.
    if (::lstat(candidate.c_str(), &info) == 0 || errno != ENOENT) continue;
    if (inside_installation(candidate)) {
      made.error = "The update workspace cannot be inside the installation.";
      return made;
    }
    if (::mkdir(candidate.c_str(), 0700) != 0) {
      // Another process can take the name between the lstat and the mkdir, so the next suffix is
      // tried.
      if (errno == EEXIST) continue;
      made.error = "Cannot create the update workspace.";
      return made;
    }
    if (::mkdir((candidate / "staging").c_str(), 0700) != 0 || ::mkdir((candidate / "backup").c_str(), 0700) != 0) {
      std::error_code ignored;
      fs::remove_all(candidate, ignored);
      made.error = "Cannot create the update workspace.";
      return made;
    }
    made.dir = candidate;
    made.error.clear();
    return made;
  }
  made.error = "Cannot find a free temporary folder for the update.";
  return made;
}

bool IsStaleWorkspace(const fs::path& entry, std::chrono::system_clock::time_point now) {
  const std::string name = entry.filename().string();
  if (name.size() < 11 || name.rfind(kWorkspacePrefix, 0) != 0) return false;
  struct stat info {};
  if (::lstat(entry.c_str(), &info) != 0 || !IsOwnRealFolder(info)) return false;
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  // A folder written exactly 24 hours ago stays, and so does one dated in the future, whose age is
  // negative.
  return now - written > kStaleAge;
}

void RemoveStaleWorkspaces() {
  const std::optional<fs::path> root = WorkspaceRoot(false, nullptr);
  if (!root) return;
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(*root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!IsStaleWorkspace(it->path(), now)) continue;
    // Kept apart from ec, which ends the loop, so a folder that cannot be removed does not stop
    // the others.
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace qlx::update
