#include "update/update_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "qlx/update/staging.h"

namespace qlx::update {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kCentralRecordBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;

std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(U16(b, at)) | (static_cast<std::uint32_t>(U16(b, at + 2)) << 16);
}

struct Entry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed = 0;
  std::uint32_t uncompressed = 0;
  std::uint32_t external = 0;
  std::uint32_t local_offset = 0;
};

struct Directory {
  std::size_t offset = 0;
  std::size_t size = 0;
  std::size_t count = 0;
};

// The end record, searched backwards over the longest comment.
std::optional<Directory> FindDirectory(std::span<const std::uint8_t> zip) {
  if (zip.size() < kEndRecordBytes) return std::nullopt;
  const std::size_t lowest = zip.size() > kEndRecordBytes + 0xFFFF ? zip.size() - kEndRecordBytes - 0xFFFF : 0;
  for (std::size_t at = zip.size() - kEndRecordBytes + 1; at-- > lowest;) {
    if (U32(zip, at) != kEndSignature) continue;
    if (at + kEndRecordBytes + U16(zip, at + 20) != zip.size()) continue;
    if (U16(zip, at + 4) != 0 || U16(zip, at + 6) != 0) return std::nullopt;  // multi-disk
    Directory directory{U32(zip, at + 16), U32(zip, at + 12), U16(zip, at + 10)};
    // ZIP64 markers: this reader does not take them (the limits keep packages far below).
    if (directory.count == 0xFFFF || directory.offset == 0xFFFFFFFF || directory.size == 0xFFFFFFFF) {
      return std::nullopt;
    }
    if (directory.offset > at || directory.size > at - directory.offset) return std::nullopt;
    return directory;
  }
  return std::nullopt;
}

// The central record at `at`, advancing `at` past it; nothing when it is cut short.
std::optional<Entry> ReadCentralRecord(std::span<const std::uint8_t> zip, std::size_t end, std::size_t& at) {
  if (end - at < kCentralRecordBytes || U32(zip, at) != kCentralSignature) return std::nullopt;
  Entry entry;
  entry.flags = U16(zip, at + 8);
  entry.method = U16(zip, at + 10);
  entry.crc = U32(zip, at + 16);
  entry.compressed = U32(zip, at + 20);
  entry.uncompressed = U32(zip, at + 24);
  const std::size_t name_length = U16(zip, at + 28);
  const std::size_t variable = name_length + U16(zip, at + 30) + U16(zip, at + 32);
  entry.external = U32(zip, at + 38);
  entry.local_offset = U32(zip, at + 42);
  if (end - at - kCentralRecordBytes < variable) return std::nullopt;
  entry.name.assign(reinterpret_cast<const char*>(zip.data() + at + kCentralRecordBytes), name_length);
  at += kCentralRecordBytes + variable;
  return entry;
}

bool IsFolderEntry(const Entry& entry) {
  return (!entry.name.empty() && entry.name.back() == '/') || (entry.external & 0x10) != 0;
}

// Encrypted (traditional or strong), patch data, or a method other than stored and deflate.
bool IsUnsupported(const Entry& entry) {
  return (entry.flags & 0x0001) != 0 || (entry.flags & 0x0020) != 0 || (entry.flags & 0x0040) != 0 ||
         (entry.method != 0 && entry.method != 8);
}

// Inflates into exactly `size` bytes: the stream must end there, neither shorter nor longer.
std::optional<std::vector<std::uint8_t>> Inflate(std::span<const std::uint8_t> in, std::size_t size) {
  std::vector<std::uint8_t> out(size + 1);  // one spare byte tells a longer stream
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  const bool whole = result == Z_STREAM_END && stream.total_out == size;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  out.resize(size);
  return out;
}

// The entry's contents with its CRC checked; nothing when damaged.
std::optional<std::vector<std::uint8_t>> Unpack(std::span<const std::uint8_t> zip, const Entry& entry) {
  const std::size_t at = entry.local_offset;
  if (at > zip.size() || zip.size() - at < kLocalHeaderBytes || U32(zip, at) != kLocalSignature) return std::nullopt;
  const std::size_t data = at + kLocalHeaderBytes + U16(zip, at + 26) + U16(zip, at + 28);
  if (data > zip.size() || zip.size() - data < entry.compressed) return std::nullopt;
  const std::span<const std::uint8_t> packed = zip.subspan(data, entry.compressed);
  std::optional<std::vector<std::uint8_t>> contents;
  if (entry.method == 0) {
    if (entry.compressed != entry.uncompressed) return std::nullopt;
    contents.emplace(packed.begin(), packed.end());
  } else {
    contents = Inflate(packed, entry.uncompressed);
    if (!contents) return std::nullopt;
  }
  const auto crc = static_cast<std::uint32_t>(crc32_z(crc32(0L, Z_NULL, 0), contents->data(), contents->size()));
  if (crc != entry.crc) return std::nullopt;
  return contents;
}

// Executable entries stay executable: the programs of a package must run once installed.
mode_t FileMode(const Entry& entry) { return ((entry.external >> 16) & 0111) != 0 ? 0755 : 0644; }

bool WriteTarget(const fs::path& target, const std::vector<std::uint8_t>& contents, mode_t mode) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  const bool ok = ::fchmod(fd, mode) == 0;
  return ::close(fd) == 0 && ok;
}

std::string LowerBytes(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool ReadUpdateArchive(const fs::path& archive, const ArchiveLimits& limits, std::vector<std::uint8_t>& bytes,
                       std::string& error) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(archive, ec);
  if (ec) {
    error = "Cannot read the downloaded update.";
    return false;
  }
  if (size > limits.max_archive_bytes) {
    error = "The downloaded update is too large.";
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(archive.c_str(), "rb"), &std::fclose);
  bytes.assign(static_cast<std::size_t>(size), 0);
  if (!file || std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    error = "Cannot read the downloaded update.";
    return false;
  }
  return true;
}

bool ExtractUpdateArchiveBytes(std::span<const std::uint8_t> zip, const fs::path& staging, const ArchiveLimits& limits,
                               std::string& error) {
  error.clear();
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec || !fs::is_directory(staging, ec)) {
    error = "Cannot create the update staging folder.";
    return false;
  }
  const std::optional<Directory> directory = FindDirectory(zip);
  if (!directory) {
    error = "The downloaded update is not a valid ZIP archive.";
    return false;
  }
  if (directory->count > limits.max_entries) {
    error = "The update archive holds too many files.";
    return false;
  }
  std::set<std::string> seen;
  std::uint64_t total = 0;
  std::size_t at = directory->offset;
  const std::size_t end = directory->offset + directory->size;
  for (std::size_t index = 0; index < directory->count; ++index) {
    const std::optional<Entry> entry = ReadCentralRecord(zip, end, at);
    if (!entry) {
      error = "The update archive is damaged.";
      return false;
    }
    if (entry->name.empty()) {
      error = "The update archive holds an entry without a name.";
      return false;
    }
    std::string path;
    std::string reason;
    if (!CheckRelativePath(entry->name, path, &reason)) {
      error = "The update archive contains an unsafe path (" + reason + ").";
      return false;
    }
    if (IsProtectedPath(path)) {
      error = "The update archive contains a protected path: " + path + ".";
      return false;
    }
    if (!seen.insert(LowerBytes(path)).second) {
      error = "The update archive contains the same path twice: " + path + ".";
      return false;
    }
    if (IsFolderEntry(*entry)) continue;  // folders come as the parents of files
    if (IsUnsupported(*entry)) {
      error = "The update archive uses an unsupported entry.";
      return false;
    }
    if ((entry->external >> 28) == 0xA) {
      error = "The update archive contains a symbolic link: " + path + ".";
      return false;
    }
    if (entry->uncompressed > limits.max_unpacked_bytes || entry->uncompressed > limits.max_unpacked_bytes - total) {
      error = "The update archive is too large when unpacked.";
      return false;
    }
    const std::optional<std::vector<std::uint8_t>> contents = Unpack(zip, *entry);
    if (!contents) {
      error = "The update archive is damaged.";
      return false;
    }
    const fs::path target = staging / fs::path(path);
    if (!IsInsideFolder(target, staging)) {
      error = "The update archive contains a path outside the staging folder.";
      return false;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      error = "Cannot create the update staging folder.";
      return false;
    }
    if (!WriteTarget(target, *contents, FileMode(*entry))) {
      error = "Cannot write the update file " + path + ".";
      return false;
    }
    total += entry->uncompressed;
  }
  return true;
}

bool ExtractUpdateArchive(const fs::path& archive, const fs::path& staging, const ArchiveLimits& limits,
                          std::string& error) {
  error.clear();
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec || !fs::is_directory(staging, ec)) {
    error = "Cannot create the update staging folder.";
    return false;
  }
  std::vector<std::uint8_t> bytes;
  if (!ReadUpdateArchive(archive, limits, bytes, error)) return false;
  return ExtractUpdateArchiveBytes(bytes, staging, limits, error);
}

}  // namespace qlx::update
