// Where update workspaces live: a folder of this user's own under the temporary folder
// ("qlx-updates-<uid>", mode 0700, owned by the user, never a link), holding one
// "qlx-update-..." folder per download.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace qlx::update {

inline constexpr const char* kWorkspacePrefix = "qlx-update-";

// Removes its folder on destruction while armed (errors ignored).
struct WorkspaceGuard {
  std::filesystem::path path;
  bool armed = false;
  WorkspaceGuard() = default;
  WorkspaceGuard(const WorkspaceGuard&) = delete;
  WorkspaceGuard& operator=(const WorkspaceGuard&) = delete;
  ~WorkspaceGuard();
};

// This user's workspace root below the temporary folder. With `create` it is made when absent.
// Nothing when the temporary folder is unknown, or the root is not a real folder of this user
// (a link, a file, another owner): `error` then says why.
std::optional<std::filesystem::path> WorkspaceRoot(bool create, std::string* error);

// The root's path for the current temporary folder, without touching the file system; empty
// when the temporary folder is unknown.
std::filesystem::path WorkspaceRootPath();

struct NewWorkspace {
  std::filesystem::path dir;  // empty on failure
  std::string error;
};
// Creates "qlx-update-<pid>-<ms>[-<i>]" (mode 0700, with "staging" and "backup") in the root,
// trying up to 1000 names, never inside `install_dir` nor around it.
NewWorkspace CreateWorkspace(const std::filesystem::path& install_dir, long pid, long long milliseconds);

// Whether a folder entry is an abandoned workspace: a real folder (not a link) of this user
// named "qlx-update-..." and last written more than 24 hours before `now`.
bool IsStaleWorkspace(const std::filesystem::path& entry, std::chrono::system_clock::time_point now);

// Removes the stale workspaces in the root; errors on single entries are ignored.
void RemoveStaleWorkspaces();

}  // namespace qlx::update
