// Reading Xbox 360 game disc images (XDVDFS) without mounting them: identify the game by
// its default.xex and copy the file system into a folder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qlx {

class Task;

// Read-only handle on an image file. Opened without locking, so other processes may
// read and write the file meanwhile.
class XdvdfsImageFile {
 public:
  XdvdfsImageFile() = default;
  ~XdvdfsImageFile();
  XdvdfsImageFile(const XdvdfsImageFile&) = delete;
  XdvdfsImageFile& operator=(const XdvdfsImageFile&) = delete;

  // Throws std::system_error when the path is not valid UTF-8.
  bool Open(std::string_view utf8_path);
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Size of the file when it was opened.
  std::uint64_t size() const { return size_; }
  // Reads up to `count` bytes at `offset`; returns how many were read (short at the end
  // of the file or on a read error).
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

struct XdvdfsVolume {
  XdvdfsImageFile stream;
  std::uint64_t partition_base = 0;
  std::uint32_t root_sector = 0;
  std::uint32_t root_size = 0;
};

struct XdvdfsEntry {
  std::string name;  // as stored on the disc, not validated
  std::uint32_t sector = 0;
  std::uint32_t size = 0;
  bool is_directory = false;
};

inline constexpr std::uint64_t kXdvdfsSectorSize = 2048;
inline constexpr std::uint64_t kXdvdfsDescriptorOffset = 0x10000;
inline constexpr std::uint32_t kXdvdfsMaxDirectorySize = 0x4000000;
inline constexpr std::uint64_t kXdvdfsPartitionBases[] = {0, 0xFD90000, 0x2080000, 0x18300000};

// Where a sector of the game partition lies in the image file.
inline std::uint64_t XdvdfsSectorOffset(const XdvdfsVolume& volume, std::uint32_t sector) {
  return volume.partition_base + std::uint64_t(sector) * kXdvdfsSectorSize;
}

// Finds the volume descriptor at the known partition bases, in their order.
bool OpenXdvdfsVolume(XdvdfsVolume& volume, std::string_view utf8_path);

enum class XdvdfsListing {
  kListed,      // the directory's bytes were read (the list may still be empty)
  kEmpty,       // size 0: an empty directory
  kTooLarge,    // over kXdvdfsMaxDirectorySize: damage, not a folder
  kUnreadable,  // cut short by the end of the image
};

// Lists one directory in tree order: an entry, its right subtree, then its left subtree.
// Padding, entries crossing the directory's end and entries reached twice are dropped.
XdvdfsListing ListXdvdfsDirectory(const XdvdfsVolume& volume, std::uint32_t sector,
                                  std::uint32_t size, std::vector<XdvdfsEntry>& out);
// Same walk over directory bytes already in memory.
void ParseXdvdfsDirectory(const unsigned char* bytes, std::size_t size,
                          std::vector<XdvdfsEntry>& out);
// The list stays empty when the directory cannot be read.
void ReadXdvdfsDirectory(const XdvdfsVolume& volume, std::vector<XdvdfsEntry>& out,
                         std::uint32_t sector, std::uint32_t size);

// media_id << 32 | title_id of the root's default.xex; 0 when the image cannot be identified.
std::uint64_t ProbeXbox360Disc(std::string_view utf8_image_path);
// The execution-information ids from the first bytes of an XEX2 header; 0 when absent.
std::uint64_t ReadXex2DiscIds(const unsigned char* header, std::size_t size);

// A name the extraction writes: valid UTF-8, not empty, "." or "..", and no control bytes,
// '/', ':' or '\'.
bool IsExtractableXdvdfsName(std::string_view name);

// Receives a file's bytes in order, as they are written.
using XdvdfsByteSink = std::function<void(const unsigned char* data, std::size_t size)>;
// Asked for each file before it is written, with its path below the target ('/' between the
// names, as on the disc); an empty sink leaves the file unwatched.
using XdvdfsFileWatch = std::function<XdvdfsByteSink(std::string_view path)>;

// What an extraction reads and reports while it runs; a Task's own flag and counters.
struct XdvdfsExtractControl {
  const std::atomic<bool>& cancel;
  std::atomic<std::int64_t>& done;
  std::atomic<std::int64_t>& total;
  // When given: the entries left out, for their names or for lying below the depth limit.
  std::atomic<std::int64_t>* skipped = nullptr;
  // Called on the calling thread; the sinks run on a thread of the extraction's own and have
  // seen every byte of their files when the extraction returns.
  XdvdfsFileWatch watch = nullptr;
};

// Folders nested deeper than this below the target are skipped.
inline constexpr int kXdvdfsMaxDepth = 32;

// Copies every file of the image below `utf8_target`, creating it; several files are written
// at once, a watched file's in the kernel while its sink reads the written bytes back. Reads the
// task's cancel flag and writes its done/total counters; the total counts only the files whose
// names are extracted, so done reaches it. Entries with names that cannot be extracted are
// skipped; two entries of one name in one folder, or a folder over the size limit, refuse the
// image before anything is written. Failures to write name the file's path below the target.
// Nothing is written through a symbolic link inside the target: a file of an entry's name is
// replaced, a link in the way is refused. Returns "" on success, else a sentence.
std::string ExtractXbox360Disc(Task& task, std::string_view utf8_image_path,
                               std::string_view utf8_target);
std::string ExtractXbox360Disc(const XdvdfsExtractControl& control,
                               std::string_view utf8_image_path, std::string_view utf8_target);

#ifdef CVN_TEST_SEAMS
namespace testing {
// Copies through the buffer only, as where the kernel cannot copy between the two files.
void ForceBufferedDiscCopy(bool on);
}  // namespace testing
#endif

}  // namespace qlx
