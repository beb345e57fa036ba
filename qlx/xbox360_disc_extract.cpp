// Copying a disc image's file system into a folder. One thread walks the disc's folders and
// creates them; a few writer threads copy the files, so reading the image and writing the
// copies overlap. Everything below the target is created relative to open folder descriptors,
// never through a path, so a symbolic link inside the target is never followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qlx/file_util.h"
#include "qlx/task.h"
#include "qlx/xbox360_disc.h"
#include "rex/thread_start.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyChunk = 0x100000;
// A sound image lists each byte once; reading or writing more than this many times the
// image's size means its folders repeat themselves.
constexpr std::uint64_t kMaxExpansion = 2;
// Enough writers to keep the disk busy while one of them waits on a watched file's sink.
constexpr unsigned kWriterThreads = 4;
// Files handed to the writers ahead of them; bounds the folder descriptors held open.
constexpr std::size_t kQueuedFiles = 64;
// Chunks of a watched file in flight between its writer and its sink: enough that the sink
// still has work while a busy machine is slow to wake the writer.
constexpr std::size_t kSinkChunks = 16;

constexpr char kNotADiscImage[] = "That file is not an Xbox 360 disc image.";
constexpr char kCancelled[] = "Cancelled.";
constexpr char kRootFolderName[] = "the root folder";

std::string CannotWrite(std::string_view name) {
  return "Cannot write " + std::string(name) + ". Is the disk full or the folder read-only?";
}

std::string EndedEarly(std::string_view name) {
  return "The disc image ended early while reading " + std::string(name) + ".";
}

std::string TooMuchListed() {
  return "The disc image is damaged: its folders list far more data than the image holds.";
}

// `folder` is the folder's path on the disc, empty for the root.
std::string DuplicateName(std::string_view folder, std::string_view name) {
  const std::string where = folder.empty() ? "the root folder" : "the folder " + std::string(folder);
  return "The disc image is damaged: " + where + " holds two entries named " + std::string(name) + ".";
}

std::string PathTooLong(std::string_view name) {
  return "Cannot write " + std::string(name) + ". Its path is longer than the system allows.";
}

// `path` is below the target folder.
std::string LinkInTheWay(std::string_view path) {
  return "Cannot write " + std::string(path) +
         ". The target folder holds a symbolic link in its place, which is not followed.";
}

std::string ChildPath(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : std::string(folder) + "/" + std::string(name);
}

// The system refuses whole paths of PATH_MAX bytes or more, and the copy is later moved,
// checked and removed through its paths.
bool PathFits(std::size_t length) { return length < PATH_MAX; }

// Bytes of a file's data that lie inside the image.
std::uint64_t ReadableBytes(const XdvdfsVolume& volume, const XdvdfsEntry& entry) {
  const std::uint64_t start = XdvdfsSectorOffset(volume, entry.sector);
  const std::uint64_t end = volume.stream.size();
  if (start >= end) return 0;
  return std::min<std::uint64_t>(entry.size, end - start);
}

bool WriteAll(int fd, const unsigned char* data, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    count -= std::size_t(n);
  }
  return true;
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// An output folder; -1 when it could not be made, so that what lies below fails to be
// created and names itself.
using Folder = std::shared_ptr<const Descriptor>;

enum class Made { kOpened, kLink, kTooLong, kFailed };

struct MadeEntry {
  Made outcome = Made::kFailed;
  int fd = -1;
};

bool IsLinkAt(int folder, const char* name) {
  struct stat info {};
  return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

MadeEntry Failure(int error) { return {error == ENAMETOOLONG ? Made::kTooLong : Made::kFailed, -1}; }

// Creates the folder `name` in `parent` when it is missing and opens it, refusing a link.
MadeEntry MakeFolderAt(int parent, const std::string& name) {
  if (parent < 0) return {};
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return Failure(errno);
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return {Made::kOpened, fd};
  const int error = errno;
  return IsLinkAt(parent, name.c_str()) ? MadeEntry{Made::kLink, -1} : Failure(error);
}

// Creates the file `name` in `folder` afresh. A file of that name is replaced, never written
// into, so a second name of a file elsewhere keeps that file's bytes; a link is refused.
MadeEntry CreateFileAt(int folder, const std::string& name) {
  if (folder < 0) return {};
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd =
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return {Made::kOpened, fd};
    if (errno != EEXIST) return Failure(errno);
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISLNK(info.st_mode)) return {Made::kLink, -1};
    if (!S_ISREG(info.st_mode) || ::unlinkat(folder, name.c_str(), 0) != 0) return {};
  }
  return {};
}

#ifdef CVN_TEST_SEAMS
std::atomic<bool> g_force_buffered_copy{false};
bool KernelCopyAllowed() { return !g_force_buffered_copy.load(); }
#else
constexpr bool KernelCopyAllowed() { return true; }
#endif

enum class ChunkResult { kCopied, kShortRead, kWriteFailed };

// Walk state shared by the size pass and the copy pass, so both make the same choices.
struct WalkGuard {
  std::unordered_set<std::uint32_t> visited_directories;
  std::uint64_t listed_bytes = 0;
  std::uint64_t budget = 0;

  // False for a directory reached before: its subtree was already walked.
  bool Enter(const XdvdfsEntry& directory) {
    if (directory.size == 0) return true;
    return visited_directories.insert(directory.sector).second;
  }
  bool Spend(std::uint64_t bytes) {
    listed_bytes += bytes;
    return listed_bytes <= budget;
  }
};

WalkGuard MakeWalkGuard(const XdvdfsVolume& volume) {
  WalkGuard guard;
  guard.budget = kMaxExpansion * volume.stream.size();
  if (volume.root_size != 0) guard.visited_directories.insert(volume.root_sector);
  return guard;
}

// One file for a writer.
struct FileJob {
  Folder folder;
  XdvdfsEntry entry;
  std::string path;  // below the target
  XdvdfsByteSink sink;
};

// Files waiting for a writer; the walker waits while it is full.
class FileQueue {
 public:
  // A watched file goes first: its sink is the slowest part of the copy, so it should start
  // while the other writers still have files to copy beside it. True when no writer was
  // waiting for it.
  bool Push(FileJob job) {
    std::unique_lock<std::mutex> lock(mutex_);
    not_full_.wait(lock, [&] { return jobs_.size() < kQueuedFiles; });
    if (job.sink) {
      jobs_.push_front(std::move(job));
    } else {
      jobs_.push_back(std::move(job));
    }
    not_empty_.notify_one();
    return waiting_ < jobs_.size();
  }
  // None once the queue is closed and empty.
  std::optional<FileJob> Pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    not_empty_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
    --waiting_;
    if (jobs_.empty()) return std::nullopt;
    FileJob job = std::move(jobs_.front());
    jobs_.pop_front();
    not_full_.notify_one();
    return job;
  }
  void Close() {
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    not_empty_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable not_empty_, not_full_;
  std::deque<FileJob> jobs_;
  std::size_t waiting_ = 0;
  bool closed_ = false;
};

// Hands a watched file's chunks to its sink on a thread of its own, so that the sink's work
// (hashing) overlaps the copy instead of lengthening it.
class SinkPipe {
 public:
  explicit SinkPipe(const XdvdfsByteSink& sink)
      : sink_(sink), thread_(rex::threading::StartThread("DiscSink", [this] { Drain(); })) {
    for (auto& chunk : chunks_) chunk.reset(new unsigned char[kCopyChunk]);
  }
  ~SinkPipe() { Join(); }
  SinkPipe(const SinkPipe&) = delete;
  SinkPipe& operator=(const SinkPipe&) = delete;

  // A chunk the sink no longer reads; waits for one.
  unsigned char* NextChunk() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return handed_ - seen_ < kSinkChunks; });
    return chunks_[handed_ % kSinkChunks].get();
  }
  // The chunk from NextChunk holds `size` bytes for the sink.
  void Hand(std::size_t size) {
    const std::lock_guard<std::mutex> lock(mutex_);
    sizes_[handed_ % kSinkChunks] = size;
    ++handed_;
    changed_.notify_all();
  }
  // Waits until the sink has seen every chunk handed; rethrows what the sink threw.
  void Finish() {
    Join();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  void Join() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  void Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closed_ || seen_ < handed_; });
      if (seen_ == handed_) return;
      const std::size_t slot = seen_ % kSinkChunks;
      lock.unlock();
      try {
        if (!error_) sink_(chunks_[slot].get(), sizes_[slot]);
      } catch (...) {
        error_ = std::current_exception();
      }
      lock.lock();
      ++seen_;
      changed_.notify_all();
    }
  }

  const XdvdfsByteSink& sink_;
  std::unique_ptr<unsigned char[]> chunks_[kSinkChunks];
  std::size_t sizes_[kSinkChunks] = {};
  std::size_t handed_ = 0, seen_ = 0;
  bool closed_ = false;
  std::exception_ptr error_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

class DiscExtractor {
 public:
  DiscExtractor(const XdvdfsVolume& volume, const XdvdfsExtractControl& control)
      : volume_(volume), control_(control) {}

  std::string Run(const fs::path& target) {
    std::uint64_t total = 0;
    WalkGuard sizes = MakeWalkGuard(volume_);
    const std::string damage = MeasureDirectory(volume_.root_sector, volume_.root_size, {}, 0, sizes, total);
    if (!damage.empty()) return damage;
    total_ = std::int64_t(total);
    control_.done.store(0);
    control_.total.store(total_);
    guard_ = MakeWalkGuard(volume_);

    // The target itself is the caller's choice, links included.
    std::error_code created;
    fs::create_directories(target, created);
    if (created == std::errc::filename_too_long) return PathTooLong(kRootFolderName);
    const Folder root =
        std::make_shared<const Descriptor>(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    {
      Writers writers(*this);
      writers_ = &writers;
      CopyDirectory(volume_.root_sector, volume_.root_size, kRootFolderName, root, {},
                    target.native().size(), 0);
    }
    if (error_) std::rethrow_exception(error_);
    return result_;
  }

 private:
  // The writer threads, ended and joined however the walk ends. They start as the files come:
  // a small image needs one, and starting threads it does not need costs more than its copy.
  class Writers {
   public:
    explicit Writers(DiscExtractor& extractor) : extractor_(extractor) {}
    void Hand(FileJob job) {
      const bool none_free = extractor_.queue_.Push(std::move(job));
      if (none_free && threads_.size() < kWriterThreads)
        threads_.push_back(rex::threading::StartThread("DiscWriter", [this] { extractor_.Write(); }));
    }
    ~Writers() {
      // A walk that ended by an exception leaves the queued files unwritten.
      if (std::uncaught_exceptions() > 0) extractor_.stopped_.store(true);
      extractor_.queue_.Close();
      for (std::thread& thread : threads_) thread.join();
    }

   private:
    DiscExtractor& extractor_;
    std::vector<std::thread> threads_;
  };

  // Adds up the bytes the copy pass will write, making its choices. Empty, or why the image
  // is refused: the tree lists more bytes than the guard allows, or a folder holds one name
  // twice (the second would overwrite the first).
  std::string MeasureDirectory(std::uint32_t sector, std::uint32_t size, const std::string& path,
                               int depth, WalkGuard& guard, std::uint64_t& total) {
    if (depth > kXdvdfsMaxDepth) return {};
    std::vector<XdvdfsEntry> entries;
    if (ListXdvdfsDirectory(volume_, sector, size, entries) == XdvdfsListing::kListed &&
        !guard.Spend(size)) {
      return TooMuchListed();
    }
    std::unordered_set<std::string_view> names;
    for (const XdvdfsEntry& entry : entries) {
      if (entry.is_directory && (depth + 1 > kXdvdfsMaxDepth || !guard.Enter(entry))) continue;
      if (!guard.Spend(entry.is_directory ? 0 : ReadableBytes(volume_, entry))) return TooMuchListed();
      if (!IsExtractableXdvdfsName(entry.name)) continue;
      if (!names.insert(entry.name).second) return DuplicateName(path, entry.name);
      if (entry.is_directory) {
        std::string damage =
            MeasureDirectory(entry.sector, entry.size, ChildPath(path, entry.name), depth + 1, guard, total);
        if (!damage.empty()) return damage;
      } else {
        total += entry.size;
      }
    }
    return {};
  }

  void CountSkipped() {
    if (control_.skipped != nullptr) control_.skipped->fetch_add(1);
  }

  // The first failure ends the extraction; later ones are not reported.
  void Fail(std::string message) {
    const std::lock_guard<std::mutex> lock(result_mutex_);
    if (result_.empty()) result_ = std::move(message);
    stopped_.store(true);
  }
  bool Stopped() const { return stopped_.load(); }
  bool CancelSeen() {
    if (!control_.cancel.load()) return false;
    Fail(kCancelled);
    return true;
  }

  // `name` names the folder in messages; `path` is its path below the target and
  // `path_length` the length of its whole path.
  void CopyDirectory(std::uint32_t sector, std::uint32_t size, std::string_view name, const Folder& folder,
                     const std::string& path, std::size_t path_length, int depth) {
    std::vector<XdvdfsEntry> entries;
    if (ListXdvdfsDirectory(volume_, sector, size, entries) == XdvdfsListing::kUnreadable) {
      Fail(EndedEarly(name));
      return;
    }
    for (XdvdfsEntry& entry : entries) {
      if (Stopped() || CancelSeen()) return;
      if (entry.is_directory && depth + 1 > kXdvdfsMaxDepth) {
        CountSkipped();
        continue;
      }
      // The guard sees every directory, named well or not, as the size pass did.
      if (entry.is_directory && !guard_.Enter(entry)) continue;
      if (!IsExtractableXdvdfsName(entry.name)) {
        CountSkipped();
        continue;
      }
      const std::size_t child_length = path_length + 1 + entry.name.size();
      if (!PathFits(child_length)) {
        Fail(PathTooLong(entry.name));
        return;
      }
      std::string child_path = ChildPath(path, entry.name);
      if (entry.is_directory) {
        const MadeEntry made = MakeFolderAt(folder->get(), entry.name);
        if (made.outcome == Made::kLink) return Fail(LinkInTheWay(child_path));
        if (made.outcome == Made::kTooLong) return Fail(PathTooLong(entry.name));
        const Folder child = std::make_shared<const Descriptor>(made.fd);
        CopyDirectory(entry.sector, entry.size, entry.name, child, child_path, child_length, depth + 1);
      } else {
        XdvdfsByteSink sink = control_.watch ? control_.watch(child_path) : XdvdfsByteSink();
        writers_->Hand(FileJob{folder, std::move(entry), std::move(child_path), std::move(sink)});
      }
    }
  }

  // A writer thread: copies the queued files until the walk has ended.
  void Write() {
    Writer writer{nullptr, KernelCopyAllowed()};
    while (std::optional<FileJob> job = queue_.Pop()) {
      if (Stopped() || CancelSeen()) continue;  // drained, so the walker is not left waiting
      try {
        CopyFile(writer, *job);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(result_mutex_);
        if (!error_) error_ = std::current_exception();
        stopped_.store(true);
      }
    }
  }

  struct Writer {
    std::unique_ptr<unsigned char[]> buffer;  // made when the kernel cannot copy
    bool use_kernel_copy;
  };

  void CopyFile(Writer& writer, const FileJob& job) {
    const XdvdfsEntry& entry = job.entry;
    const MadeEntry made = CreateFileAt(job.folder->get(), entry.name);
    if (made.outcome == Made::kLink) return Fail(LinkInTheWay(job.path));
    if (made.outcome == Made::kTooLong) return Fail(PathTooLong(entry.name));
    if (made.outcome != Made::kOpened) return Fail(CannotWrite(entry.name));
    Descriptor out(made.fd);
    std::optional<SinkPipe> pipe;
    if (job.sink) pipe.emplace(job.sink);
    std::uint64_t position = XdvdfsSectorOffset(volume_, entry.sector);
    std::uint64_t remaining = entry.size;
    while (remaining != 0) {
      const std::size_t chunk = std::size_t(std::min<std::uint64_t>(kCopyChunk, remaining));
      const ChunkResult copied =
          pipe ? CopyWatchedChunk(*pipe, position, chunk, out.get()) : CopyChunk(writer, position, chunk, out.get());
      if (copied == ChunkResult::kShortRead) return Fail(EndedEarly(entry.name));
      if (copied == ChunkResult::kWriteFailed) return Fail(CannotWrite(entry.name));
      control_.done.fetch_add(std::int64_t(chunk));
      control_.total.store(total_);
      position += chunk;
      remaining -= chunk;
      if (CancelSeen() || Stopped()) return;
    }
    if (pipe) pipe->Finish();
    if (!out.Close()) Fail(CannotWrite(entry.name));
  }

  // Through a chunk of the sink's, which it reads while the next chunk is copied.
  ChunkResult CopyWatchedChunk(SinkPipe& pipe, std::uint64_t position, std::size_t chunk, int out_fd) {
    unsigned char* bytes = pipe.NextChunk();
    if (volume_.stream.ReadAt(position, bytes, chunk) != chunk) return ChunkResult::kShortRead;
    if (!WriteAll(out_fd, bytes, chunk)) return ChunkResult::kWriteFailed;
    pipe.Hand(chunk);
    return ChunkResult::kCopied;
  }

  ChunkResult CopyChunk(Writer& writer, std::uint64_t position, std::size_t chunk, int out_fd) {
    if (writer.use_kernel_copy) {
      const std::optional<ChunkResult> copied = KernelCopyChunk(writer, position, chunk, out_fd);
      if (copied) return *copied;
    }
    if (!writer.buffer) writer.buffer.reset(new unsigned char[kCopyChunk]);
    if (volume_.stream.ReadAt(position, writer.buffer.get(), chunk) != chunk) {
      return ChunkResult::kShortRead;
    }
    return WriteAll(out_fd, writer.buffer.get(), chunk) ? ChunkResult::kCopied : ChunkResult::kWriteFailed;
  }

  // copy_file_range keeps the data in the kernel. Empty when it could not settle the chunk;
  // the buffered copy then redoes it, which also tells a read fault from a write fault.
  std::optional<ChunkResult> KernelCopyChunk(Writer& writer, std::uint64_t position, std::size_t chunk,
                                             int out_fd) {
    const off_t start_out = ::lseek(out_fd, 0, SEEK_CUR);
    loff_t in = loff_t(position);
    std::size_t left = chunk;
    while (left > 0) {
      const ssize_t n = ::copy_file_range(volume_.stream.fd(), &in, out_fd, nullptr, left, 0);
      if (n > 0) {
        left -= std::size_t(n);
        continue;
      }
      if (n == 0) {
        // The chunk is not kept in part, as with a buffered read that came up short.
        if (start_out < 0 || ::ftruncate(out_fd, start_out) != 0 || ::lseek(out_fd, start_out, SEEK_SET) < 0) {
          return ChunkResult::kWriteFailed;
        }
        return ChunkResult::kShortRead;
      }
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
        writer.use_kernel_copy = false;
      }
      if (start_out < 0 || ::lseek(out_fd, start_out, SEEK_SET) < 0) return ChunkResult::kWriteFailed;
      return std::nullopt;
    }
    return ChunkResult::kCopied;
  }

  const XdvdfsVolume& volume_;
  const XdvdfsExtractControl& control_;
  WalkGuard guard_;
  FileQueue queue_;
  Writers* writers_ = nullptr;
  std::int64_t total_ = 0;
  std::mutex result_mutex_;
  std::string result_;
  std::exception_ptr error_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

#ifdef CVN_TEST_SEAMS
void testing::ForceBufferedDiscCopy(bool on) { g_force_buffered_copy.store(on); }
#endif

std::string ExtractXbox360Disc(const XdvdfsExtractControl& control, std::string_view utf8_image_path,
                               std::string_view utf8_target) {
  XdvdfsVolume volume;
  if (!OpenXdvdfsVolume(volume, utf8_image_path)) return kNotADiscImage;
  const fs::path target = PathFromUtf8(utf8_target);
  return DiscExtractor(volume, control).Run(target);
}

std::string ExtractXbox360Disc(Task& task, std::string_view utf8_image_path, std::string_view utf8_target) {
  const XdvdfsExtractControl control{task.cancel, task.done, task.total};
  return ExtractXbox360Disc(control, utf8_image_path, utf8_target);
}

}  // namespace qlx
