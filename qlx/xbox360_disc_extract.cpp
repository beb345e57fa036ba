// Copying a disc image's file system into a folder. One thread walks the disc's folders and
// creates them; a few writer threads copy the files, so reading the image and writing the
// copies overlap. Files go to the writers in batches of one folder each, and a writer takes a
// batch of a folder no other writer is filling when there is one: files created side by side in
// one folder wait on that folder's lock. Everything below the target is created relative to open
// folder descriptors, never through a path, so a symbolic link inside the target is never
// followed. The writer threads and a watched file's sink are in xbox360_disc_writers.cpp.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qlx/file_io.h"
#include "qlx/file_util.h"
#include "qlx/task.h"
#include "qlx/xbox360_disc.h"
#include "qlx/xbox360_disc_writers.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

using namespace disc_writers;

// A sound image lists each byte once; reading or writing more than this many times the
// image's size means its folders repeat themselves.
constexpr std::uint64_t kMaxExpansion = 2;

constexpr char kNotADiscImage[] = "That file is not an Xbox 360 disc image.";
constexpr char kCancelled[] = "Cancelled.";
constexpr char kRootFolderName[] = "the root folder";

// `path` is below the target folder.
std::string CannotWrite(std::string_view path) {
  return "Cannot write " + std::string(path) + ". Is the disk full or the folder read-only?";
}

std::string EndedEarly(std::string_view name) {
  return "The disc image ended early while reading " + std::string(name) + ".";
}

std::string TooMuchListed() {
  return "The disc image is damaged: its folders list far more data than the image holds.";
}

// `folder` is the folder's path on the disc, empty for the root.
std::string FolderWords(std::string_view folder) {
  return folder.empty() ? std::string(kRootFolderName) : "the folder " + std::string(folder);
}

std::string DuplicateName(std::string_view folder, std::string_view name) {
  return "The disc image is damaged: " + FolderWords(folder) + " holds two entries named " + std::string(name) + ".";
}

std::string FolderTooLarge(std::string_view folder, std::uint32_t size) {
  return "The disc image is damaged: " + FolderWords(folder) + " is listed as " + std::to_string(size) +
         " bytes long, more than a folder may hold (" + std::to_string(kXdvdfsMaxDirectorySize) + ").";
}

std::string PathTooLong(std::string_view name) {
  return "Cannot write " + std::string(name) + ". Its path is longer than the system allows.";
}

std::string OpenFileLimitText() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return "its limit";
  return std::to_string(limit.rlim_cur);
}

std::string TooManyOpenFiles(std::string_view path) {
  return "Cannot write " + std::string(path) + ". The program has as many files open as the system allows it (" +
         OpenFileLimitText() + ").";
}

std::string SystemTooManyOpenFiles(std::string_view path) {
  return "Cannot write " + std::string(path) + ". The system has as many files open as it allows.";
}

// `path` is below the target.
std::string LinkInTheWay(std::string_view path) {
  return "Cannot write " + std::string(path) +
         ". The target folder holds a symbolic link in its place, which is not followed.";
}

std::string CannotReadBack(std::string_view path) {
  return "Cannot read " + std::string(path) + " back after writing it. Is the disk failing?";
}

// Why an entry could not be created: `path` is below the target, `name` the entry's own.
std::string CannotCreate(int error, std::string_view path, std::string_view name) {
  switch (error) {
    case ENAMETOOLONG: return PathTooLong(name);
    case EMFILE: return TooManyOpenFiles(path);
    case ENFILE: return SystemTooManyOpenFiles(path);
    default: return CannotWrite(path);
  }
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

enum class Made { kOpened, kLink, kFailed };

struct MadeEntry {
  Made outcome = Made::kFailed;
  int fd = -1;
  int error = 0;  // kFailed: why
};

MadeEntry Failure(int error) { return {Made::kFailed, -1, error}; }

bool IsLinkAt(int folder, const char* name) {
  struct stat info {};
  return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Creates the folder `name` in `parent` when it is missing and opens it, refusing a link.
MadeEntry MakeFolderAt(const Descriptor& parent, const std::string& name) {
  if (parent.get() < 0) return Failure(parent.error());
  if (::mkdirat(parent.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return Failure(errno);
  const int fd = ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return {Made::kOpened, fd, 0};
  const int error = errno;
  return IsLinkAt(parent.get(), name.c_str()) ? MadeEntry{Made::kLink, -1, 0} : Failure(error);
}

// Creates the file `name` in `folder` afresh. A file of that name is replaced, never written
// into, so a second name of a file elsewhere keeps that file's bytes; a link is refused.
// `readable` opens it for reading back as well.
MadeEntry CreateFileAt(const Descriptor& folder, const std::string& name, bool readable) {
  if (folder.get() < 0) return Failure(folder.error());
  const int access = readable ? O_RDWR : O_WRONLY;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::openat(folder.get(), name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return {Made::kOpened, fd, 0};
    if (errno != EEXIST) return Failure(errno);
    struct stat info {};
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISLNK(info.st_mode)) return {Made::kLink, -1, 0};
    if (!S_ISREG(info.st_mode) || ::unlinkat(folder.get(), name.c_str(), 0) != 0) return Failure(EEXIST);
  }
  return Failure(EEXIST);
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

// A watched file whose copy has ended; its sink may still be reading it.
struct WatchedFile {
  std::unique_ptr<SinkPipe> pipe;
  std::string path;
};

class DiscExtractor {
 public:
  DiscExtractor(const XdvdfsVolume& volume, const XdvdfsExtractControl& control)
      : volume_(volume), control_(control) {}

  std::string Run(const fs::path& target) {
    Measured measured;
    WalkGuard sizes = MakeWalkGuard(volume_);
    const std::string damage = MeasureDirectory(volume_.root_sector, volume_.root_size, {}, 0, sizes, measured);
    if (!damage.empty()) return damage;
    total_ = std::int64_t(measured.total);
    control_.done.store(0);
    control_.total.store(total_);
    guard_ = MakeWalkGuard(volume_);

    // The target itself is the caller's choice, links included.
    std::error_code created;
    fs::create_directories(target, created);
    if (created == std::errc::filename_too_long) return PathTooLong(kRootFolderName);
    const int root_fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const Folder root = std::make_shared<const Descriptor>(root_fd, root_fd < 0 ? errno : 0);
    {
      WriterPool writers(QueuedBatchesForThisProcess(measured.depth), [this] { Write(); }, stopped_);
      writers_ = &writers;
      CopyDirectory(volume_.root_sector, volume_.root_size, kRootFolderName, root, {}, target.native().size(), 0);
    }
    FinishWatchedFiles();
    if (error_) std::rethrow_exception(error_);
    return result_;
  }

 private:
  struct Measured {
    std::uint64_t total = 0;  // bytes the copy pass writes
    int depth = 0;            // of the deepest folder it creates
  };

  // Adds up the bytes the copy pass will write, making its choices. Empty, or why the image
  // is refused: the tree lists more bytes than the guard allows, a folder is larger than a
  // folder may be, or a folder holds one name twice (the second would overwrite the first).
  std::string MeasureDirectory(std::uint32_t sector, std::uint32_t size, const std::string& path, int depth,
                               WalkGuard& guard, Measured& measured) {
    if (depth > kXdvdfsMaxDepth) return {};
    measured.depth = std::max(measured.depth, depth);
    std::vector<XdvdfsEntry> entries;
    const XdvdfsListing listing = ListXdvdfsDirectory(volume_, sector, size, entries);
    if (listing == XdvdfsListing::kTooLarge) return FolderTooLarge(path, size);
    if (listing == XdvdfsListing::kListed && !guard.Spend(size)) return TooMuchListed();
    std::unordered_set<std::string_view> names;
    for (const XdvdfsEntry& entry : entries) {
      if (entry.is_directory && (depth + 1 > kXdvdfsMaxDepth || !guard.Enter(entry))) continue;
      if (!guard.Spend(entry.is_directory ? 0 : ReadableBytes(volume_, entry))) return TooMuchListed();
      if (!IsExtractableXdvdfsName(entry.name)) continue;
      if (!names.insert(entry.name).second) return DuplicateName(path, entry.name);
      if (entry.is_directory) {
        std::string damage =
            MeasureDirectory(entry.sector, entry.size, ChildPath(path, entry.name), depth + 1, guard, measured);
        if (!damage.empty()) return damage;
      } else {
        measured.total += entry.size;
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
    const XdvdfsListing listing = ListXdvdfsDirectory(volume_, sector, size, entries);
    if (listing == XdvdfsListing::kTooLarge) return Fail(FolderTooLarge(path, size));
    if (listing == XdvdfsListing::kUnreadable) return Fail(EndedEarly(name));
    FolderFiles files(*writers_, folder);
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
      if (!PathFits(child_length)) return Fail(PathTooLong(entry.name));
      std::string child_path = ChildPath(path, entry.name);
      if (entry.is_directory) {
        const MadeEntry made = MakeFolderAt(*folder, entry.name);
        if (made.outcome == Made::kLink) return Fail(LinkInTheWay(child_path));
        if (made.error == ENAMETOOLONG) return Fail(PathTooLong(entry.name));
        const Folder child = std::make_shared<const Descriptor>(made.fd, made.error);
        CopyDirectory(entry.sector, entry.size, entry.name, child, child_path, child_length, depth + 1);
      } else {
        XdvdfsByteSink sink = control_.watch ? control_.watch(child_path) : XdvdfsByteSink();
        files.Add(FileJob{std::move(entry), std::move(child_path), std::move(sink)});
      }
    }
    if (!Stopped()) files.Flush();
  }

  // A writer thread: copies the queued batches until the walk has ended.
  void Write() {
    Writer writer{nullptr, KernelCopyAllowed()};
    std::optional<FileBatch> batch;
    while ((batch = writers_->Next(batch ? batch->folder.get() : nullptr))) {
      for (const FileJob& job : batch->files) {
        if (Stopped() || CancelSeen()) break;  // the rest drained, so the walker is not left waiting
        try {
          CopyFile(writer, *batch->folder, job);
        } catch (...) {
          const std::lock_guard<std::mutex> lock(result_mutex_);
          if (!error_) error_ = std::current_exception();
          stopped_.store(true);
        }
      }
    }
  }

  struct Writer {
    std::unique_ptr<unsigned char[]> buffer;  // made when the kernel cannot copy
    bool use_kernel_copy;
  };

  // The pipe of a watched file: reading back what the kernel copies through a second descriptor
  // of the file, or handed the buffered copy's chunks where there is none.
  std::unique_ptr<SinkPipe> MakeSinkPipe(const Writer& writer, const FileJob& job, int out_fd) {
    const int read_back = writer.use_kernel_copy ? ::fcntl(out_fd, F_DUPFD_CLOEXEC, 0) : -1;
    return std::make_unique<SinkPipe>(job.sink, Descriptor(read_back));
  }

  void CopyFile(Writer& writer, const Descriptor& folder, const FileJob& job) {
    const XdvdfsEntry& entry = job.entry;
    const MadeEntry made = CreateFileAt(folder, entry.name, /*readable=*/bool(job.sink));
    if (made.outcome == Made::kLink) return Fail(LinkInTheWay(job.path));
    if (made.outcome != Made::kOpened) return Fail(CannotCreate(made.error, job.path, entry.name));
    Descriptor out(made.fd);
    std::unique_ptr<SinkPipe> pipe = job.sink ? MakeSinkPipe(writer, job, out.get()) : nullptr;
    const std::uint64_t start = XdvdfsSectorOffset(volume_, entry.sector);
    for (std::uint64_t written = 0; written < entry.size;) {
      const std::size_t chunk = std::size_t(std::min<std::uint64_t>(kCopyChunk, entry.size - written));
      const ChunkResult copied = pipe ? CopyWatchedChunk(writer, *pipe, start + written, written, chunk, out.get())
                                      : CopyChunk(writer, start + written, written, chunk, out.get());
      if (copied == ChunkResult::kShortRead) return Fail(EndedEarly(entry.name));
      if (copied == ChunkResult::kWriteFailed) return Fail(CannotWrite(job.path));
      control_.done.fetch_add(std::int64_t(chunk));
      control_.total.store(total_);
      written += chunk;
      if (CancelSeen() || Stopped()) return;
    }
    if (!out.Close()) return Fail(CannotWrite(job.path));
    // The writer goes on with other files while the sink catches up.
    if (pipe) KeepWatched(WatchedFile{std::move(pipe), job.path});
  }

  // In the kernel when it can, the sink then reading the bytes back; else through a chunk of
  // the sink's, which it reads while the next chunk is copied.
  ChunkResult CopyWatchedChunk(Writer& writer, SinkPipe& pipe, std::uint64_t in, std::uint64_t out,
                               std::size_t chunk, int out_fd) {
    if (writer.use_kernel_copy && pipe.CanReadBack()) {
      const std::optional<ChunkResult> copied = KernelCopyChunk(writer, in, out, chunk, out_fd);
      if (copied == ChunkResult::kCopied) pipe.HandWritten(out, chunk);
      if (copied) return *copied;
    }
    unsigned char* bytes = pipe.NextChunk();
    if (volume_.stream.ReadAt(in, bytes, chunk) != chunk) return ChunkResult::kShortRead;
    if (!WriteAllAt(out_fd, bytes, chunk, out)) return ChunkResult::kWriteFailed;
    pipe.HandChunk(chunk);
    return ChunkResult::kCopied;
  }

  ChunkResult CopyChunk(Writer& writer, std::uint64_t in, std::uint64_t out, std::size_t chunk, int out_fd) {
    if (writer.use_kernel_copy) {
      const std::optional<ChunkResult> copied = KernelCopyChunk(writer, in, out, chunk, out_fd);
      if (copied) return *copied;
    }
    if (!writer.buffer) writer.buffer.reset(new unsigned char[kCopyChunk]);
    if (volume_.stream.ReadAt(in, writer.buffer.get(), chunk) != chunk) return ChunkResult::kShortRead;
    return WriteAllAt(out_fd, writer.buffer.get(), chunk, out) ? ChunkResult::kCopied : ChunkResult::kWriteFailed;
  }

  // copy_file_range keeps the data in the kernel. Empty when it could not settle the chunk;
  // the buffered copy then redoes it at the same place, which also tells a read fault from a
  // write fault.
  std::optional<ChunkResult> KernelCopyChunk(Writer& writer, std::uint64_t in, std::uint64_t out,
                                             std::size_t chunk, int out_fd) {
    loff_t in_at = loff_t(in), out_at = loff_t(out);
    std::size_t left = chunk;
    while (left > 0) {
      const ssize_t n = ::copy_file_range(volume_.stream.fd(), &in_at, out_fd, &out_at, left, 0);
      if (n > 0) {
        left -= std::size_t(n);
        continue;
      }
      if (n == 0) {
        // The chunk is not kept in part, as with a buffered read that came up short.
        return ::ftruncate(out_fd, off_t(out)) == 0 ? ChunkResult::kShortRead : ChunkResult::kWriteFailed;
      }
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
        writer.use_kernel_copy = false;
      }
      return std::nullopt;
    }
    return ChunkResult::kCopied;
  }

  void KeepWatched(WatchedFile file) {
    const std::lock_guard<std::mutex> lock(watched_mutex_);
    watched_.push_back(std::move(file));
  }

  // After the writers: every sink has seen its whole file when the extraction returns. After a
  // failure or a cancel the sinks are left unfinished.
  void FinishWatchedFiles() {
    for (WatchedFile& file : watched_) {
      if (Stopped()) break;
      if (!file.pipe->Finish()) Fail(CannotReadBack(file.path));
    }
    watched_.clear();
  }

  const XdvdfsVolume& volume_;
  const XdvdfsExtractControl& control_;
  WalkGuard guard_;
  WriterPool* writers_ = nullptr;
  std::int64_t total_ = 0;
  std::mutex result_mutex_;
  std::string result_;
  std::exception_ptr error_;
  std::atomic<bool> stopped_{false};
  std::mutex watched_mutex_;
  std::vector<WatchedFile> watched_;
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
