/*
 * Replaces a file's content as a whole: the new text goes into a sibling ".tmp" file, is synced,
 * and is then renamed over the target, so the old content stays in place until the new one is
 * complete. FileLock serialises cooperating processes through flock on a separate file.
 * ReplaceLockedFileOrError takes no lock itself, so the caller holds one around it. It returns an
 * empty string on success and a message otherwise.
 */
#include "rex/file_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace rex {
namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// Writes, syncs and closes the temporary file; a failed close fails it too.
bool WriteAndClose(int fd, std::string_view text) {
  const bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  // close() may overwrite errno, which the caller turns into its message.
  const int failure = errno;
  if (::close(fd) != 0) return false;
  errno = failure;
  return ok;
}

}  // namespace

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so the caller gets one for its message.
      if (n == 0) errno = EIO;
      return false;
    }
    text.remove_prefix(size_t(n));
  }
  return true;
}

std::filesystem::path LockFileFor(const std::filesystem::path& target) {
  std::filesystem::path lock = target;
  // The target cannot carry the lock: rename gives it a new inode, and a flock on the old inode
  // would not hold off a process that opens the new one.
  lock += ".lock";
  return lock;
}

FileLock::FileLock(const std::filesystem::path& target) {
  const std::filesystem::path lock = LockFileFor(target);
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd_ < 0) {
    error_ = fmt::format("Cannot open {}: {}", lock.string(), ErrnoText(errno));
    return;
  }
  int result = 0;
  while ((result = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    error_ = fmt::format("Cannot lock {}: {}", lock.string(), ErrnoText(errno));
    ::close(fd_);
    fd_ = -1;
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::string ReplaceLockedFileOrError(const std::filesystem::path& target, std::string_view text) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fmt::format("{} could not be created: {}", temporary.string(), ErrnoText(errno));
  struct stat st {};
  // Carries over the old file's permission bits, which the rename would otherwise drop.
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
  const char* failed = !WriteAndClose(fd, text) ? "written" : ::rename(temporary.c_str(), target.c_str()) != 0 ? "replaced" : nullptr;
  if (failed != nullptr) {
    // Saved before unlink can change it.
    const int error = errno;
    ::unlink(temporary.c_str());
    return fmt::format("{} could not be {}: {}", target.string(), failed, ErrnoText(error));
  }
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace rex
