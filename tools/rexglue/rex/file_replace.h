#pragma once

// Replacing a small file of the kit's (the achievement store) that several programs may save at
// the same moment: the writers take turns through an advisory lock beside the file, and the one
// holding it writes a temporary file that is renamed over the target only when it is whole.

#include <filesystem>
#include <string>
#include <string_view>

namespace rex {

// The lock file's name beside a file: "<name>.lock". It is never removed, so every writer
// locks the same file.
std::filesystem::path LockFileFor(const std::filesystem::path& target);

// Holds an exclusive flock on the lock file beside `target` from construction to destruction.
// Waits while another process holds it. `error()` is non-empty when the lock could not be
// taken (a read-only folder); the caller decides whether to go on without it.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& target);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

// Writes all of `text` to `fd`, going on where a short or an interrupted write stopped; false
// at the first error (errno says why). Async-signal-safe (write and errno only): the crash
// handler writes the log's pending records with it.
bool WriteAll(int fd, std::string_view text);

// Writes `text` to "<name>.tmp" beside `target`, syncs it, renames it over `target` and syncs
// the folder; the replaced file keeps its permissions. The caller holds the FileLock of
// `target`, so no other save writes the same temporary file. Empty once the target holds the
// text (the folder's sync is tried, not answered for), else what failed; no temporary file is
// left behind either way. The kit links nothing of qlx/, so it keeps this small writer of its
// own.
std::string ReplaceLockedFileOrError(const std::filesystem::path& target, std::string_view text);

}  // namespace rex
