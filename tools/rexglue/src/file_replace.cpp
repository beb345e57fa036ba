#include "rex/file_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace rex {
namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

#if defined(CVN_TEST_SEAMS)
std::mutex g_observer_lock;
testing::ReplaceStepObserver g_observer;
#endif

// Tells a test which durability step just ran; nothing in a build without seams.
void NoteStep([[maybe_unused]] std::string_view step, [[maybe_unused]] const std::filesystem::path& path) {
#if defined(CVN_TEST_SEAMS)
  testing::ReplaceStepObserver observer;
  {
    std::lock_guard<std::mutex> guard(g_observer_lock);
    observer = g_observer;
  }
  if (observer) observer(step, path);
#endif
}

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

void SyncFolder(const std::filesystem::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  const bool synced = ::fsync(dir) == 0;
  ::close(dir);
  if (synced) NoteStep("sync folder", folder);
}

bool SyncFile(int fd, const std::filesystem::path& path) {
  if (::fsync(fd) != 0) return false;
  NoteStep("sync", path);
  return true;
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  NoteStep("rename", from);
  return true;
}

// The replaced file keeps the permissions the user gave it.
void TakeModeOf(const std::filesystem::path& target, int fd) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
}

bool IsDecimal(std::string_view text) {
  return !text.empty() && text.size() <= 19 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ProcessIsGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The temporary files of saves of `target` that a killed process left: they are never renamed,
// and nothing else removes them. Only names of this file's own pattern whose process has ended.
void RemoveTemporaryFilesOfEndedSaves(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(FolderOf(target), ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<long long> owner = TemporaryFileOwner(name, it->path().filename().string());
    if (!owner || *owner == ::getpid() || !ProcessIsGone(static_cast<pid_t>(*owner))) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
  }
}

}  // namespace

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    text.remove_prefix(size_t(n));
  }
  return true;
}

std::optional<long long> TemporaryFileOwner(std::string_view target_name, std::string_view candidate) {
  const std::string prefix = std::string(target_name) + ".tmp.";
  if (target_name.empty() || !candidate.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = candidate.substr(prefix.size());
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view pid = rest.substr(0, dot);
  if (!IsDecimal(pid) || !IsDecimal(rest.substr(dot + 1)) || pid.size() > 9) return std::nullopt;
  const long long value = std::stoll(std::string(pid));
  if (value <= 0) return std::nullopt;
  return value;
}

std::filesystem::path LockFileFor(const std::filesystem::path& target) {
  std::filesystem::path lock = target;
  lock += ".lock";
  return lock;
}

std::filesystem::path ResolveSaveTarget(const std::filesystem::path& path, std::string* error) {
  constexpr int kMaxLinks = 40;
  std::filesystem::path current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT && hops > 0) {
        if (error) *error = fmt::format("{} is a link to {}, which does not exist", path.string(), current.string());
        return {};
      }
      return current;  // a new file, or an error the write itself reports
    }
    if (!S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(current, ec);
    if (ec) {
      if (error) *error = fmt::format("{} is a link that cannot be read: {}", path.string(), ec.message());
      return {};
    }
    current = next.is_absolute() ? next : FolderOf(current) / next;
  }
  if (error) *error = fmt::format("{} is a link that leads round in a circle", path.string());
  return {};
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

int CreateUniqueTemporaryFile(const std::filesystem::path& target, std::filesystem::path& created,
                              std::string* error) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = target;
    candidate += fmt::format(".tmp.{}.{}", ::getpid(), counter.fetch_add(1));
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      created = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) {
      if (error) *error = fmt::format("{} could not be created: {}", candidate.string(), ErrnoText(errno));
      return -1;
    }
  }
  if (error) *error = fmt::format("No temporary file could be created beside {}", target.string());
  return -1;
}

std::string ReplaceFileWith(const std::filesystem::path& target, std::string_view text) {
  RemoveTemporaryFilesOfEndedSaves(target);
  std::filesystem::path temporary;
  std::string error;
  const int fd = CreateUniqueTemporaryFile(target, temporary, &error);
  if (fd < 0) return error;
  TakeModeOf(target, fd);
  bool ok = WriteAll(fd, text) && SyncFile(fd, temporary);
  int failure = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (ok && !RenameOver(temporary, target)) {
    ::unlink(temporary.c_str());
    return fmt::format("{} could not be replaced: {}", target.string(), ErrnoText(errno));
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return fmt::format("{} could not be written: {}", target.string(), ErrnoText(failure));
  }
  SyncFolder(FolderOf(target));
  return {};
}

#if defined(CVN_TEST_SEAMS)
namespace testing {
void SetReplaceStepObserver(ReplaceStepObserver observer) {
  std::lock_guard<std::mutex> guard(g_observer_lock);
  g_observer = std::move(observer);
}
}  // namespace testing
#endif

}  // namespace rex
