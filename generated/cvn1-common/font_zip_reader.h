// The game's own reader of a ZIP archive held in memory: the end record, the central directory
// and one entry's contents (stored or deflated), its CRC-32 checked. It shares no code with the
// host's archive reader, so a fault in how the host writes the archive shows here. Every length
// and offset comes from outside input: each is checked against the bytes before it is used.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvn::generated::fonts {

inline uint16_t LittleU16(std::span<const uint8_t> bytes, uint64_t at) {
  return uint16_t(bytes[at] | bytes[at + 1] << 8);
}

inline uint32_t LittleU32(std::span<const uint8_t> bytes, uint64_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

// Whether `length` bytes from `at` lie inside `size` bytes, without forming a sum that wraps.
inline bool Fits(uint64_t size, uint64_t at, uint64_t length) { return at <= size && length <= size - at; }

struct ZipEntry {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_header_at = 0;
};

inline constexpr uint32_t kEndRecordSignature = 0x06054B50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr uint64_t kEndRecordSize = 22;
inline constexpr uint64_t kCentralHeaderSize = 46;
inline constexpr uint64_t kLocalHeaderSize = 30;
inline constexpr uint64_t kEndSearchReach = 65621;  // the record, the longest comment and a little more

struct EndRecord {
  uint16_t entries = 0;
  uint32_t directory_size = 0;
  uint32_t directory_at = 0;
};

// An end record at `at` counts only when it describes a single-disk archive whose directory ends
// right where the record begins and whose comment fits in what follows.
inline std::optional<EndRecord> EndRecordAt(std::span<const uint8_t> archive, uint64_t at) {
  if (LittleU32(archive, at) != kEndRecordSignature || LittleU32(archive, at + 4) != 0) return std::nullopt;
  const uint16_t on_disk = LittleU16(archive, at + 8), total = LittleU16(archive, at + 10);
  const EndRecord record{total, LittleU32(archive, at + 12), LittleU32(archive, at + 16)};
  const uint64_t after = archive.size() - at - kEndRecordSize;
  if (on_disk != total || LittleU16(archive, at + 20) > after) return std::nullopt;
  if (uint64_t(record.directory_at) + record.directory_size != at) return std::nullopt;
  return record;
}

// The end record nearest the archive's end that counts.
inline std::optional<EndRecord> FindEndRecord(std::span<const uint8_t> archive) {
  if (archive.size() < kEndRecordSize) return std::nullopt;
  const uint64_t last = archive.size() - kEndRecordSize;
  const uint64_t first = archive.size() - std::min<uint64_t>(archive.size(), kEndSearchReach);
  for (uint64_t at = last + 1; at-- > first;) {
    if (std::optional<EndRecord> record = EndRecordAt(archive, at)) return record;
  }
  return std::nullopt;
}

inline std::optional<std::vector<ZipEntry>> ReadZipDirectory(std::span<const uint8_t> archive) {
  const std::optional<EndRecord> end = FindEndRecord(archive);
  if (!end) return std::nullopt;
  const std::span<const uint8_t> directory = archive.subspan(end->directory_at, end->directory_size);
  std::vector<ZipEntry> entries;
  uint64_t at = 0;
  while (Fits(directory.size(), at, kCentralHeaderSize)) {
    if (LittleU32(directory, at) != kCentralHeaderSignature) return std::nullopt;
    const uint16_t name_length = LittleU16(directory, at + 28);
    const uint64_t record = kCentralHeaderSize + name_length + LittleU16(directory, at + 30) +
                            LittleU16(directory, at + 32);
    if (!Fits(directory.size(), at, record)) return std::nullopt;
    const auto* name = reinterpret_cast<const char*>(directory.data() + at + kCentralHeaderSize);
    entries.push_back({.name = std::string(name, name_length),
                       .flags = LittleU16(directory, at + 8),
                       .method = LittleU16(directory, at + 10),
                       .crc32 = LittleU32(directory, at + 16),
                       .compressed_size = LittleU32(directory, at + 20),
                       .uncompressed_size = LittleU32(directory, at + 24),
                       .local_header_at = LittleU32(directory, at + 42)});
    at += record;
  }
  if (at != directory.size() || entries.size() != end->entries) return std::nullopt;
  return entries;
}

// Names compare as the game's file system compares them: letter case and the slash's direction
// do not matter.
inline bool SameArchiveName(std::string_view a, std::string_view b) {
  const auto fold = [](char c) { return c == '\\' ? '/' : (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return fold(x) == fold(y);
         });
}

inline const ZipEntry* FindZipEntry(const std::vector<ZipEntry>& entries, std::string_view name) {
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const ZipEntry& entry) { return SameArchiveName(entry.name, name); });
  return found == entries.end() ? nullptr : &*found;
}

// Raw deflate of exactly `expected` bytes. The output grows with what the stream yields, one byte
// past the declared size at most, so a size the data cannot reach costs no memory and a stream
// longer than declared shows.
inline std::optional<std::vector<uint8_t>> Inflate(std::span<const uint8_t> packed, uint32_t expected) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
  const size_t limit = size_t{expected} + 1;
  std::vector<uint8_t> out(std::min<size_t>(limit, size_t{1} << 20));
  stream.next_in = const_cast<Bytef*>(packed.data());
  stream.avail_in = uInt(packed.size());
  int status = Z_OK;
  while (status == Z_OK) {
    if (stream.total_out == out.size()) {
      if (out.size() == limit) break;
      out.resize(std::min(limit, out.size() * 2));
    }
    stream.next_out = out.data() + stream.total_out;
    stream.avail_out = uInt(out.size() - stream.total_out);
    status = inflate(&stream, Z_NO_FLUSH);
  }
  const bool whole = status == Z_STREAM_END && stream.total_out == expected;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  out.resize(expected);
  return out;
}

inline std::optional<std::vector<uint8_t>> ReadZipEntry(std::span<const uint8_t> archive, const ZipEntry& entry) {
  if ((entry.flags & 1) != 0 || (entry.method != 0 && entry.method != 8)) return std::nullopt;
  if (!Fits(archive.size(), entry.local_header_at, kLocalHeaderSize) ||
      LittleU32(archive, entry.local_header_at) != kLocalHeaderSignature) {
    return std::nullopt;
  }
  const uint64_t data_at = uint64_t(entry.local_header_at) + kLocalHeaderSize +
                           LittleU16(archive, entry.local_header_at + 26) +
                           LittleU16(archive, entry.local_header_at + 28);
  if (!Fits(archive.size(), data_at, entry.compressed_size)) return std::nullopt;
  const std::span<const uint8_t> data = archive.subspan(data_at, entry.compressed_size);
  std::optional<std::vector<uint8_t>> contents;
  if (entry.method == 8) {
    contents = Inflate(data, entry.uncompressed_size);
  } else if (entry.compressed_size == entry.uncompressed_size) {
    contents.emplace(data.begin(), data.end());
  }
  if (!contents || uint32_t(crc32(0L, contents->data(), uInt(contents->size()))) != entry.crc32) {
    return std::nullopt;
  }
  return contents;
}

}  // namespace cvn::generated::fonts
