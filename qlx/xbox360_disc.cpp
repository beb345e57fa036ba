/*
 * Finds the XDVDFS volume in an image, lists its directories and pulls the identifying numbers out
 * of its default.xex. Opening a volume records the partition base and the root directory's place,
 * and both must be set before a sector number can be turned into a file offset. Directory bytes
 * are read whole and then parsed in memory, with every offset checked against the buffer first.
 * Probing chains these steps and answers 0 at the first one that fails.
 */
#include "qlx/xbox360_disc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "qlx/ascii.h"
#include "qlx/file_util.h"
#include "qlx/little_endian.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

constexpr char kVolumeMagic[] = "MICROSOFT*XBOX*MEDIA";
// Leaves out the array's terminating null, which is not compared with the disc's bytes.
constexpr std::size_t kVolumeMagicSize = 20;
// Bytes 0-1 hold the left link, 2-3 the right link, 4-7 the sector, 8-11 the size, 12 the
// attributes and 13 the name's length; the name follows.
constexpr std::size_t kEntryHeaderSize = 14;
constexpr std::uint16_t kNoLink = 0xFFFF;
constexpr std::size_t kProbeReadLimit = 0x4000;
constexpr std::uint32_t kExecutionInfoKey = 0x00040006;

// Each byte is widened before its shift: promoted only to int, a first byte of 0x80 or more would
// be shifted into the sign bit.
std::uint32_t LoadBe32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
         std::uint32_t(p[3]);
}

}  // namespace

XdvdfsImageFile::~XdvdfsImageFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool XdvdfsImageFile::Open(std::string_view utf8_path) {
  // A throw here leaves an image opened earlier still open.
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

// pread takes its own offset and leaves the descriptor's position alone, so the extraction's
// writer threads can share one handle.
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
  // A base beyond the end of the file reads nothing and simply leads on to the next.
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
    // Links that form a loop end here, so damaged trees still terminate.
    if (visited[offset / 4]) continue;
    visited[offset / 4] = true;
    const unsigned char* entry = bytes + offset;
    const std::uint16_t left = LoadLe16(entry);
    const std::uint16_t right = LoadLe16(entry + 2);
    // One link of 0xFFFF alone is not padding: the entry is kept and its other link followed.
    if (left == kNoLink && right == kNoLink) continue;
    const std::size_t name_length = entry[13];
    if (offset + kEntryHeaderSize + name_length > size) continue;
    out.push_back(XdvdfsEntry{
        std::string(reinterpret_cast<const char*>(entry + kEntryHeaderSize), name_length),
        LoadLe32(entry + 4), LoadLe32(entry + 8), (entry[12] & 0x10) != 0});
    // Links count 4-byte units, so 5 means byte 20; 0 means no child. The left link is pushed
    // first so that the right subtree is popped and listed first.
    if (left >= 1 && left <= 0xFFFE) pending.push_back(std::size_t(left) * 4);
    if (right >= 1 && right <= 0xFFFE) pending.push_back(std::size_t(right) * 4);
  }
}

XdvdfsListing ListXdvdfsDirectory(const XdvdfsVolume& volume, std::uint32_t sector,
                                  std::uint32_t size, std::vector<XdvdfsEntry>& out) {
  out.clear();
  if (size == 0) return XdvdfsListing::kEmpty;
  if (size > kXdvdfsMaxDirectorySize) return XdvdfsListing::kTooLarge;
  // An image cut short is told before allocating a directory it cannot hold.
  const std::uint64_t start = XdvdfsSectorOffset(volume, sector);
  // The first test keeps the subtraction from wrapping below zero.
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
  // A 64-bit index keeps 24 + 8 * i from wrapping for a huge count; the bounds test below ends the
  // loop instead.
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t record = 24 + 8 * i;
    if (record + 8 > size) return 0;
    const std::uint32_t key = LoadBe32(header + record);
    const std::uint64_t value = LoadBe32(header + record + 4);
    // `value` is an offset from the header's start. A block reaching past the buffer is passed
    // over and the search goes on.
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
    if (entry.is_directory || !EqualsIgnoringAsciiCase(entry.name, "default.xex")) continue;
    // A file of 0x5000 bytes is read only up to 0x4000, which bounds the stack buffer.
    const std::size_t n = std::min<std::size_t>(entry.size, kProbeReadLimit);
    if (n < 24) return 0;
    unsigned char header[kProbeReadLimit];
    if (volume.stream.ReadAt(XdvdfsSectorOffset(volume, entry.sector), header, n) != n) return 0;
    return ReadXex2DiscIds(header, n);
  }
  return 0;
}

bool IsExtractableXdvdfsName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61 and pass for a
    // control byte.
    if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == ':' || c == '\\') return false;
  }
  // A folder path is made from the names, and that conversion refuses what is not UTF-8.
  return IsValidUtf8(name);
}

}  // namespace qlx
