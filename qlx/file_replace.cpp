#include "qlx/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "qlx/file_io.h"
#include "qlx/flock_util.h"

namespace qlx {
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

#if defined(CVN_TEST_SEAMS)
std::atomic<long long> g_named_process_id{0};
#endif

// The process id a temporary file's name carries.
long long NamedProcessId() {
#if defined(CVN_TEST_SEAMS)
  if (const long long id = g_named_process_id.load(); id > 0) return id;
#endif
  return ::getpid();
}

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  NoteStep("rename", from);
  return true;
}

bool SyncFolderOf(const std::filesystem::path& target) {
  const std::filesystem::path folder = FolderOf(target);
  if (!SyncFolder(folder)) return false;
  NoteStep("sync folder", folder);
  return true;
}

bool SyncFile(int fd, const std::filesystem::path& path) {
  if (::fsync(fd) != 0) return false;
  NoteStep("sync", path);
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

enum class LockTaken { kYes, kHeldByAnother, kNotOffered };

// kNotOffered: the file system keeps no such locks, so nothing can tell a writer's file from
// a leftover there.
LockTaken LockAtOnce(int fd) {
  if (detail::LockExclusive(fd, false) == 0) return LockTaken::kYes;
  return errno == EWOULDBLOCK ? LockTaken::kHeldByAnother : LockTaken::kNotOffered;
}

// A descriptor of the regular file at `path` that a lock can be taken through; -1 otherwise.
// Opening neither blocks (a FIFO) nor follows a link.
int OpenToLock(const std::filesystem::path& path) {
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(path.c_str(), O_RDONLY | kFlags);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kFlags);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A writer holds the lock on its temporary file from its creation to its rename, so a file of
// this pattern whose lock can be had at once is one whose writer has ended. Its process id says
// nothing here: a writer in another PID namespace has an id that no process here has.
void RemoveIfUnlocked(const std::filesystem::path& path) {
  const int fd = OpenToLock(path);
  if (fd < 0) return;
  if (LockAtOnce(fd) == LockTaken::kYes && detail::StillAtPath(fd, path)) ::unlink(path.c_str());
  ::close(fd);
}

// The temporary files of saves of `target` that a killed process left: they are never renamed,
// and nothing else removes them. Only names of this file's own pattern that no writer holds.
void RemoveTemporaryFilesOfEndedSaves(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(FolderOf(target), ec), end; !ec && it != end; it.increment(ec)) {
    if (TemporaryFileOwner(name, it->path().filename().string())) RemoveIfUnlocked(it->path());
  }
}

bool SetMode(int fd, const std::filesystem::path& target, const ReplaceOptions& options) {
  if (options.mode) return ::fchmod(fd, *options.mode) == 0;
  if (options.keep_target_mode) TakeModeOf(target, fd);
  return true;
}

ReplaceResult Failed(ReplaceResult::Step step, int error) {
  ReplaceResult result;
  result.failed = step;
  result.error = error != 0 ? error : EIO;
  return result;
}

// The temporary file a replacement writes: a unique one (with the leftovers of ended saves
// removed first) or the options' own path. -1 with the failure in `result`.
int CreateTemporaryFile(const std::filesystem::path& target, const ReplaceOptions& options,
                        std::filesystem::path& temporary, ReplaceResult& result) {
  if (options.temporary.empty()) {
    RemoveTemporaryFilesOfEndedSaves(target);
    const int fd = CreateUniqueTemporaryFile(target, temporary, &result.create_error);
    if (fd < 0) result.failed = ReplaceResult::Step::kCreate;
    return fd;
  }
  temporary = options.temporary;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, options.create_mode);
  if (fd < 0) result = Failed(ReplaceResult::Step::kCreate, errno);
  return fd;
}

}  // namespace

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

int CreateUniqueTemporaryFile(const std::filesystem::path& target, std::filesystem::path& created,
                              std::string* error) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = target;
    candidate += fmt::format(".tmp.{}.{}", NamedProcessId(), counter.fetch_add(1));
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      NoteStep("create", candidate);
      const LockTaken lock = LockAtOnce(fd);
      if (lock == LockTaken::kNotOffered || (lock == LockTaken::kYes && detail::StillAtPath(fd, candidate))) {
        created = std::move(candidate);
        return fd;
      }
      // A cleaner took the new file for a leftover before the lock was ours; it removes it.
      ::close(fd);
      continue;
    }
    if (errno != EEXIST) {
      if (error) *error = fmt::format("{} could not be created: {}", candidate.string(), ErrnoText(errno));
      return -1;
    }
  }
  if (error) *error = fmt::format("No temporary file could be created beside {}", target.string());
  return -1;
}

ReplaceResult ReplaceFileDurably(const std::filesystem::path& target, std::string_view bytes,
                                 const ReplaceOptions& options) {
  std::filesystem::path temporary;
  ReplaceResult result;
  const int fd = CreateTemporaryFile(target, options, temporary, result);
  if (fd < 0) return result;
  // `fd` and its duplicate `held` share a unique temporary file's lock: `held` stays open until
  // the rename, so that no other save takes the file for a leftover while it is still this
  // one's, and `fd` is closed before it, so that a failed close still fails the replacement.
  const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  bool ok = held >= 0 && SetMode(fd, target, options) && WriteAll(fd, bytes.data(), bytes.size()) &&
            SyncFile(fd, temporary);
  int failure = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (ok && !RenameOver(temporary, target)) {
    failure = errno;
    ::unlink(temporary.c_str());
    ::close(held);
    return Failed(ReplaceResult::Step::kRename, failure);
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    if (held >= 0) ::close(held);
    return Failed(ReplaceResult::Step::kWrite, failure);
  }
  ::close(held);
  if (!SyncFolderOf(target)) return Failed(ReplaceResult::Step::kSyncFolder, errno);
  return result;
}

bool RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!RenameOver(from, to)) return false;
  SyncFolderOf(to);
  return true;
}

std::string ReplaceFileOrError(const std::filesystem::path& target, std::string_view text) {
  ReplaceOptions options;
  options.keep_target_mode = true;
  const ReplaceResult result = ReplaceFileDurably(target, text, options);
  switch (result.failed) {
    case ReplaceResult::Step::kNone:
    case ReplaceResult::Step::kSyncFolder:
      return {};
    case ReplaceResult::Step::kCreate:
      return result.create_error;
    case ReplaceResult::Step::kRename:
      return fmt::format("{} could not be replaced: {}", target.string(), ErrnoText(result.error));
    case ReplaceResult::Step::kWrite:
      break;
  }
  return fmt::format("{} could not be written: {}", target.string(), ErrnoText(result.error));
}

#if defined(CVN_TEST_SEAMS)
namespace testing {
void SetTemporaryFileProcessId(long long id) { g_named_process_id.store(id); }

void SetReplaceStepObserver(ReplaceStepObserver observer) {
  std::lock_guard<std::mutex> guard(g_observer_lock);
  g_observer = std::move(observer);
}
}  // namespace testing
#endif

}  // namespace qlx
