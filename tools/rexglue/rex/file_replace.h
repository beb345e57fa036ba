#pragma once

// Replacing a small file that several programs may save at the same moment: the writers take
// turns through an advisory lock beside the file, and each writes a temporary file of its own
// that is renamed over the target only when it is whole.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace rex {

// The lock file's name beside a file: "<name>.lock". It is never removed, so every writer
// locks the same file.
std::filesystem::path LockFileFor(const std::filesystem::path& target);

// The file a save must replace: `path` itself, or, when it is a symbolic link (through any
// chain of links), the file it leads to, so the link stays a link. Empty, with the reason in
// `error`, when a link leads nowhere (a dangling link is not replaced by a plain file) or
// loops.
std::filesystem::path ResolveSaveTarget(const std::filesystem::path& path, std::string* error);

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

// A new file beside `target` whose name no other writer holds ("<name>.tmp.<pid>.<n>", made
// with O_CREAT|O_EXCL). Returns its descriptor (close-on-exec) with its path in `created`, or
// -1 with the reason in `error`. The descriptor holds an exclusive flock on the file: while it
// is open, no save takes the file for a leftover, whatever PID namespace either process is in.
int CreateUniqueTemporaryFile(const std::filesystem::path& target, std::filesystem::path& created,
                              std::string* error);

// The process id in `candidate` when it is the name of a temporary file of a save of the file
// named `target_name` ("<name>.tmp.<pid>.<n>", both numbers decimal); nothing otherwise.
std::optional<long long> TemporaryFileOwner(std::string_view target_name, std::string_view candidate);

// Writes `text` to a unique temporary file beside `target`, syncs it, renames it over `target`
// and syncs the folder. Empty on success, else what failed; no temporary file is left behind
// either way. First it removes the temporary files of saves of `target` whose writer has ended
// (killed before its rename): only names of that pattern, only when the lock their writer
// held can be taken at once (the name's process id is not asked: it may be another
// namespace's), and only the file that was locked.
std::string ReplaceFileWith(const std::filesystem::path& target, std::string_view text);

#if defined(CVN_TEST_SEAMS)
namespace testing {
// Told each step of ReplaceFileWith that makes the new file durable, after the step ran: "sync"
// (the temporary file), "rename" (its path; then the target) and "sync folder" (the folder);
// and "create" (its path), when a temporary file is made, before its lock is taken.
// An empty function stops the telling.
using ReplaceStepObserver = std::function<void(std::string_view step, const std::filesystem::path& path)>;
void SetReplaceStepObserver(ReplaceStepObserver observer);
// Names this process's temporary files with `id` in place of its own process id, as a process
// of another PID namespace names them; 0 goes back to its own.
void SetTemporaryFileProcessId(long long id);
}  // namespace testing
#endif

}  // namespace rex
