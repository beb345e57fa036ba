#include "qlx/xbox360_disc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "qlx/file_util.h"
#include "qlx/task.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

constexpr char kVolumeMagic[] = "MICROSOFT*XBOX*MEDIA";
constexpr std::size_t kVolumeMagicSize = 20;
constexpr std::size_t kEntryHeaderSize = 14;
constexpr std::uint16_t kNoLink = 0xFFFF;
constexpr std::size_t kCopyChunk = 0x100000;
constexpr std::size_t kProbeReadLimit = 0x4000;
constexpr std::uint32_t kExecutionInfoKey = 0x00040006;
constexpr int kMaxDepth = 32;
// A sound image lists each byte once; reading or writing more than this many times the
// image's size means its folders repeat themselves.
constexpr std::uint64_t kMaxExpansion = 2;

constexpr char kNotADiscImage[] = "That file is not an Xbox 360 disc image.";
constexpr char kCancelled[] = "Cancelled.";
constexpr char kRootFolderName[] = "the root folder";

std::uint16_t LoadLe16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t LoadLe32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::uint32_t LoadBe32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
         std::uint32_t(p[3]);
}

std::uint64_t SectorOffset(const XdvdfsVolume& volume, std::uint32_t sector) {
  return volume.partition_base + std::uint64_t(sector) * kXdvdfsSectorSize;
}

bool IsAsciiCaseEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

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

std::string ChildPath(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : std::string(folder) + "/" + std::string(name);
}

// Bytes of a file's data that lie inside the image.
std::uint64_t ReadableBytes(const XdvdfsVolume& volume, const XdvdfsEntry& entry) {
  const std::uint64_t start = SectorOffset(volume, entry.sector);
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

class OutputFile {
 public:
  explicit OutputFile(const fs::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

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
    buffer_ = std::make_unique<unsigned char[]>(kCopyChunk);
    guard_ = MakeWalkGuard(volume_);
    CopyDirectory(volume_.root_sector, volume_.root_size, kRootFolderName, target, 0);
    return result_;
  }

 private:
  // Adds up the bytes the copy pass will write, making its choices. Empty, or why the image
  // is refused: the tree lists more bytes than the guard allows, or a folder holds one name
  // twice (the second would overwrite the first).
  std::string MeasureDirectory(std::uint32_t sector, std::uint32_t size, const std::string& path,
                               int depth, WalkGuard& guard, std::uint64_t& total) {
    if (depth > kMaxDepth) return {};
    std::vector<XdvdfsEntry> entries;
    if (ListXdvdfsDirectory(volume_, sector, size, entries) == XdvdfsListing::kListed &&
        !guard.Spend(size)) {
      return TooMuchListed();
    }
    std::unordered_set<std::string_view> names;
    for (const XdvdfsEntry& entry : entries) {
      if (entry.is_directory && (depth + 1 > kMaxDepth || !guard.Enter(entry))) continue;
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

  void CopyDirectory(std::uint32_t sector, std::uint32_t size, std::string_view name,
                     const fs::path& folder, int depth) {
    // Other failures to create it show as a failure to create a file below.
    std::error_code created;
    fs::create_directories(folder, created);
    if (created == std::errc::filename_too_long) {
      result_ = PathTooLong(name);
      return;
    }
    std::vector<XdvdfsEntry> entries;
    if (ListXdvdfsDirectory(volume_, sector, size, entries) == XdvdfsListing::kUnreadable) {
      result_ = EndedEarly(name);
      return;
    }
    for (const XdvdfsEntry& entry : entries) {
      if (!result_.empty()) return;
      if (control_.cancel.load()) {
        result_ = kCancelled;
        return;
      }
      // The guard sees every directory, named well or not, as the size pass did.
      if (entry.is_directory && (depth + 1 > kMaxDepth || !guard_.Enter(entry))) continue;
      if (!IsExtractableXdvdfsName(entry.name)) {
        CountSkipped();
        continue;
      }
      const fs::path path = folder / PathFromUtf8(entry.name);
      if (entry.is_directory) {
        CopyDirectory(entry.sector, entry.size, entry.name, path, depth + 1);
      } else {
        CopyFile(entry, path);
      }
    }
  }

  void CopyFile(const XdvdfsEntry& entry, const fs::path& path) {
    OutputFile out(path);
    if (!out.IsOpen()) {
      result_ = errno == ENAMETOOLONG ? PathTooLong(entry.name) : CannotWrite(entry.name);
      return;
    }
    std::uint64_t position = SectorOffset(volume_, entry.sector);
    std::uint64_t remaining = entry.size;
    while (remaining != 0) {
      const std::size_t chunk = std::size_t(std::min<std::uint64_t>(kCopyChunk, remaining));
      const ChunkResult copied = CopyChunk(position, chunk, out.fd());
      if (copied == ChunkResult::kShortRead) {
        result_ = EndedEarly(entry.name);
        break;
      }
      if (copied == ChunkResult::kWriteFailed) {
        result_ = CannotWrite(entry.name);
        break;
      }
      written_ += std::int64_t(chunk);
      control_.done.store(written_);
      control_.total.store(total_);
      position += chunk;
      remaining -= chunk;
      if (control_.cancel.load()) {
        result_ = kCancelled;
        break;
      }
    }
    if (!out.Close() && result_.empty()) result_ = CannotWrite(entry.name);
  }

  ChunkResult CopyChunk(std::uint64_t position, std::size_t chunk, int out_fd) {
    if (use_kernel_copy_) {
      const std::optional<ChunkResult> copied = KernelCopyChunk(position, chunk, out_fd);
      if (copied) return *copied;
    }
    if (volume_.stream.ReadAt(position, buffer_.get(), chunk) != chunk) {
      return ChunkResult::kShortRead;
    }
    return WriteAll(out_fd, buffer_.get(), chunk) ? ChunkResult::kCopied
                                                  : ChunkResult::kWriteFailed;
  }

  // copy_file_range keeps the data in the kernel. Empty when it could not settle the chunk;
  // the buffered copy then redoes it, which also tells a read fault from a write fault.
  std::optional<ChunkResult> KernelCopyChunk(std::uint64_t position, std::size_t chunk,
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
        if (start_out < 0 || ::ftruncate(out_fd, start_out) != 0 ||
            ::lseek(out_fd, start_out, SEEK_SET) < 0) {
          return ChunkResult::kWriteFailed;
        }
        return ChunkResult::kShortRead;
      }
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EBADF) {
        use_kernel_copy_ = false;
      }
      if (start_out < 0 || ::lseek(out_fd, start_out, SEEK_SET) < 0) {
        return ChunkResult::kWriteFailed;
      }
      return std::nullopt;
    }
    return ChunkResult::kCopied;
  }

  const XdvdfsVolume& volume_;
  const XdvdfsExtractControl& control_;
  std::unique_ptr<unsigned char[]> buffer_;
  WalkGuard guard_;
  std::int64_t total_ = 0;
  std::int64_t written_ = 0;
  std::string result_;
  bool use_kernel_copy_ = KernelCopyAllowed();
};

}  // namespace

#ifdef CVN_TEST_SEAMS
void testing::ForceBufferedDiscCopy(bool on) { g_force_buffered_copy.store(on); }
#endif

XdvdfsImageFile::~XdvdfsImageFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool XdvdfsImageFile::Open(std::string_view utf8_path) {
  PathFromUtf8(utf8_path);  // strict before anything else
  if (fd_ >= 0) ::close(fd_);
  // A FIFO given as an image is refused instead of waited on; a disc in a drive is a block
  // device, whose size only seeking tells.
  fd_ = OpenUserFile(utf8_path, UserFileAccess::kRead, nullptr, /*allow_block_device=*/true);
  if (fd_ < 0) return false;
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  size_ = std::uint64_t(end);
  return true;
}

std::size_t XdvdfsImageFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t got = 0;
  while (got < count && fd_ >= 0) {
    const ssize_t n = ::pread(fd_, out + got, count - got, off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  return got;
}

bool OpenXdvdfsVolume(XdvdfsVolume& volume, std::string_view utf8_path) {
  if (!volume.stream.Open(utf8_path)) return false;
  for (const std::uint64_t base : kXdvdfsPartitionBases) {
    unsigned char descriptor[32];
    const std::size_t got =
        volume.stream.ReadAt(base + kXdvdfsDescriptorOffset, descriptor, sizeof descriptor);
    if (got < kVolumeMagicSize || std::memcmp(descriptor, kVolumeMagic, kVolumeMagicSize) != 0) {
      continue;
    }
    // A descriptor cut short after its magic names no root: not a usable image.
    if (got < 28) return false;
    volume.partition_base = base;
    volume.root_sector = LoadLe32(descriptor + 20);
    volume.root_size = LoadLe32(descriptor + 24);
    return true;
  }
  return false;
}

void ParseXdvdfsDirectory(const unsigned char* bytes, std::size_t size,
                          std::vector<XdvdfsEntry>& out) {
  out.clear();
  std::vector<std::size_t> pending{0};
  // Entries sit at 4-byte offsets: one bit per possible entry.
  std::vector<bool> visited(size / 4 + 1, false);
  while (!pending.empty()) {
    const std::size_t offset = pending.back();
    pending.pop_back();
    if (offset + kEntryHeaderSize > size) continue;
    if (visited[offset / 4]) continue;
    visited[offset / 4] = true;
    const unsigned char* entry = bytes + offset;
    const std::uint16_t left = LoadLe16(entry);
    const std::uint16_t right = LoadLe16(entry + 2);
    if (left == kNoLink && right == kNoLink) continue;
    const std::size_t name_length = entry[13];
    if (offset + kEntryHeaderSize + name_length > size) continue;
    out.push_back(XdvdfsEntry{
        std::string(reinterpret_cast<const char*>(entry + kEntryHeaderSize), name_length),
        LoadLe32(entry + 4), LoadLe32(entry + 8), (entry[12] & 0x10) != 0});
    if (left >= 1 && left <= 0xFFFE) pending.push_back(std::size_t(left) * 4);
    if (right >= 1 && right <= 0xFFFE) pending.push_back(std::size_t(right) * 4);
  }
}

XdvdfsListing ListXdvdfsDirectory(const XdvdfsVolume& volume, std::uint32_t sector,
                                  std::uint32_t size, std::vector<XdvdfsEntry>& out) {
  out.clear();
  if (size == 0) return XdvdfsListing::kEmpty;
  if (size > kXdvdfsMaxDirectorySize) return XdvdfsListing::kUnreadable;
  // An image cut short is told before allocating a directory it cannot hold.
  const std::uint64_t start = SectorOffset(volume, sector);
  if (start > volume.stream.size() || volume.stream.size() - start < size) {
    return XdvdfsListing::kUnreadable;
  }
  std::vector<unsigned char> bytes(size);
  if (volume.stream.ReadAt(start, bytes.data(), size) != size) return XdvdfsListing::kUnreadable;
  ParseXdvdfsDirectory(bytes.data(), bytes.size(), out);
  return XdvdfsListing::kListed;
}

void ReadXdvdfsDirectory(const XdvdfsVolume& volume, std::vector<XdvdfsEntry>& out,
                         std::uint32_t sector, std::uint32_t size) {
  ListXdvdfsDirectory(volume, sector, size, out);
}

std::uint64_t ReadXex2DiscIds(const unsigned char* header, std::size_t size) {
  if (size < 24 || std::memcmp(header, "XEX2", 4) != 0) return 0;
  const std::uint32_t count = LoadBe32(header + 20);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t record = 24 + 8 * i;
    if (record + 8 > size) return 0;
    const std::uint32_t key = LoadBe32(header + record);
    const std::uint64_t value = LoadBe32(header + record + 4);
    if (key == kExecutionInfoKey && value + 16 <= size) {
      return std::uint64_t(LoadBe32(header + value)) << 32 | LoadBe32(header + value + 12);
    }
  }
  return 0;
}

std::uint64_t ProbeXbox360Disc(std::string_view utf8_image_path) {
  XdvdfsVolume volume;
  if (!OpenXdvdfsVolume(volume, utf8_image_path)) return 0;
  std::vector<XdvdfsEntry> root;
  ReadXdvdfsDirectory(volume, root, volume.root_sector, volume.root_size);
  for (const XdvdfsEntry& entry : root) {
    if (entry.is_directory || !IsAsciiCaseEqual(entry.name, "default.xex")) continue;
    const std::size_t n = std::min<std::size_t>(entry.size, kProbeReadLimit);
    if (n < 24) return 0;
    unsigned char header[kProbeReadLimit];
    if (volume.stream.ReadAt(SectorOffset(volume, entry.sector), header, n) != n) return 0;
    return ReadXex2DiscIds(header, n);
  }
  return 0;
}

bool IsExtractableXdvdfsName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == ':' || c == '\\') return false;
  }
  // A folder path is made from the names, and that conversion refuses what is not UTF-8.
  return IsValidUtf8(name);
}

std::string ExtractXbox360Disc(const XdvdfsExtractControl& control,
                               std::string_view utf8_image_path, std::string_view utf8_target) {
  XdvdfsVolume volume;
  if (!OpenXdvdfsVolume(volume, utf8_image_path)) return kNotADiscImage;
  const fs::path target = PathFromUtf8(utf8_target);
  return DiscExtractor(volume, control).Run(target);
}

std::string ExtractXbox360Disc(Task& task, std::string_view utf8_image_path,
                               std::string_view utf8_target) {
  const XdvdfsExtractControl control{task.cancel, task.done, task.total};
  return ExtractXbox360Disc(control, utf8_image_path, utf8_target);
}

}  // namespace qlx
