// The path rules of update packages and the checks of the staging folder on disk: safe relative
// paths, names an update may never hold, containment, plain files, the staging validation and
// the manifest list.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::update {

// True when `entry` is a safe relative path; `normalized` then holds it with '/' separators,
// without "." segments and trailing slashes. Otherwise `reason` (when given) names the rule.
bool CheckRelativePath(std::string_view entry, std::string& normalized, std::string* reason);

// The user's data and the game's files (by name or extension) that an update never replaces.
bool IsProtectedPath(std::string_view normalized);

// The names the updater itself keeps in an installation while it works (its journal, its lock,
// its result note, "*.qlx-new" and "*.qlx-old" files), which no package may hold.
bool IsUpdaterOwnName(std::string_view normalized);

// Whether `path` is `folder` or lies below it, with links of the existing parts resolved. File
// names are compared exactly: this file system tells letter case apart.
bool IsInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

// An existing regular file that is no link.
bool IsPlainFile(const std::filesystem::path& path);

// The staging folder holds only regular files and folders (no links, no special files), at
// most 1 GiB, at least one file, safe unprotected paths, and every required file.
bool ValidateStagingFolder(const std::filesystem::path& staging, const std::vector<std::string>& required_files,
                           std::string& error);

// The staged regular files' normalised paths, sorted by bytes; empty with `error` on failure.
std::vector<std::string> ListStagingFiles(const std::filesystem::path& staging, std::string& error);

// The permission bits of a file an update stages and installs: a program of the installation
// runs, no other file is executable.
constexpr mode_t InstalledFileMode(bool program) { return program ? 0755 : 0644; }

// Whether a file's mode is exactly what the install gives it: a set-user-id, set-group-id or
// sticky bit on an installed file is as wrong as a missing execute bit.
constexpr bool HasInstalledFileMode(mode_t st_mode, bool program) {
  return (st_mode & 07777) == InstalledFileMode(program);
}

inline constexpr std::uint64_t kMaxStagedBytes = 0x40000000;

}  // namespace qlx::update
