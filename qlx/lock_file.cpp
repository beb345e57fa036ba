/*
 * Takes an exclusive flock on a file, creating it if missing, and returns an object that owns the
 * descriptor. Take opens, locks, then checks that the path still leads to the locked file,
 * starting over if not. That check pairs with Release, which unlinks before it closes.
 */
#include "qlx/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "qlx/flock_util.h"

namespace qlx {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kRetryDelay{20};
// Bounds the loop whatever the patience: 1000 sleeps of 20 ms end a non-blocking take as busy
// after about 20 s.
constexpr int kMaxAttempts = 1000;

}  // namespace

LockFile::Options LockFile::KeptBesideAFile() {
  Options options;
  options.wait_until_free = true;
  options.keep_file = true;
  options.create_mode = 0666;
  return options;
}

LockFile LockFile::Take(const std::filesystem::path& path, std::chrono::milliseconds patience) {
  Options options;
  options.patience = patience;
  return Take(path, options);
}

LockFile LockFile::Take(const std::filesystem::path& path, const Options& options) {
  LockFile lock;
  lock.path_ = path;
  lock.keep_file_ = options.keep_file;
  const Clock::time_point deadline = Clock::now() + options.patience;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // Not blocking in the open: a FIFO at the path must not hang the taker.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, options.create_mode);
    if (fd < 0) {
      lock.error_ = errno;
      lock.open_failed_ = true;
      return lock;
    }
    if (detail::LockExclusive(fd, options.wait_until_free) == 0) {
      // A waiter may have opened the file before its holder unlinked it. Such a lock would exclude
      // nobody, since the next taker creates a new file at the path.
      if (detail::StillAtPath(fd, path)) {
        lock.fd_ = fd;
        lock.state_ = State::kHeld;
        return lock;
      }
      ::close(fd);
      continue;
    }
    // Saved first, as close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) {
      lock.error_ = error;
      return lock;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kRetryDelay);
  }
  lock.state_ = State::kBusy;
  return lock;
}

LockFile::LockFile(LockFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      state_(std::exchange(other.state_, State::kFailed)),
      error_(other.error_),
      open_failed_(other.open_failed_),
      keep_file_(other.keep_file_) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    // The source is left without a descriptor, so its destructor neither closes nor unlinks what
    // now belongs here.
    fd_ = std::exchange(other.fd_, -1);
    state_ = std::exchange(other.state_, State::kFailed);
    error_ = other.error_;
    open_failed_ = other.open_failed_;
    keep_file_ = other.keep_file_;
  }
  return *this;
}

LockFile::~LockFile() { Release(); }

void LockFile::Release() {
  if (fd_ < 0) return;
  // Unlinked while still locked: after the close another taker could hold this very file, and the
  // unlink would take its name away.
  if (state_ == State::kHeld && !keep_file_) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  state_ = State::kFailed;
  error_ = 0;
}

std::filesystem::path LockFileFor(const std::filesystem::path& target) {
  std::filesystem::path lock = target;
  lock += ".lock";
  return lock;
}

std::string LockFile::ErrorText() const {
  return std::string(open_failed_ ? "Cannot open " : "Cannot lock ") + path_.string() + ": " + std::strerror(error_);
}

LockProbe ProbeLockFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? LockProbe::kFree : LockProbe::kUnknown;
  LockProbe result = LockProbe::kFree;
  // A shared lock conflicts with an exclusive holder but not with another probe, so simultaneous
  // probes do not report each other.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) result = errno == EWOULDBLOCK ? LockProbe::kHeld : LockProbe::kUnknown;
  ::close(fd);  // lets go of the shared lock too
  return result;
}

}  // namespace qlx
