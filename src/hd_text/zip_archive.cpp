#include "hd_text/zip_archive.h"

#include <algorithm>
#include <cstring>

#include "hd_text/miniz_shim.h"

namespace cvn::zip {
namespace {

constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint64_t kCentralHeaderSize = 46;
constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint64_t kFourGiB = 1ull << 32;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
// Deflate may grow incompressible data a little (5 bytes per stored block of up to 64 KiB).
constexpr std::uint64_t kMaxCompressedBytes = kMaxEntryBytes + kMaxEntryBytes / 1024 + 1024;

std::uint16_t Load16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void Store32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void Append16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Append32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void AppendBytes(std::vector<std::uint8_t>& out, const std::uint8_t* p, std::size_t n) {
  out.insert(out.end(), p, p + n);
}

char FoldNameByte(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  if (c == '\\') return '/';
  return c;
}

std::uint32_t Crc32Of(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(
      miniz::mz_crc32(miniz::MZ_CRC32_INIT, bytes.data(), bytes.size()));
}

// The end record candidate at `pos` of the tail buffer, which ends at the archive's end.
bool IsAcceptableEndRecord(std::span<const std::uint8_t> tail, std::size_t pos,
                           std::uint64_t tail_start) {
  const std::uint8_t* r = tail.data() + pos;
  if (Load32(r) != kEndRecordSignature) return false;
  if (Load32(r + 4) != 0) return false;  // disk numbers: single-disk archives only
  if (Load16(r + 8) != Load16(r + 10)) return false;
  const std::uint64_t after_record = tail.size() - pos - kEndRecordSize;
  if (Load16(r + 20) > after_record) return false;
  const std::uint64_t directory_end =
      static_cast<std::uint64_t>(Load32(r + 16)) + static_cast<std::uint64_t>(Load32(r + 12));
  return directory_end == tail_start + pos;
}

std::optional<std::size_t> FindEndRecord(std::span<const std::uint8_t> tail,
                                         std::uint64_t tail_start) {
  for (std::size_t pos = tail.size() - kEndRecordSize + 1; pos-- > 0;) {
    if (IsAcceptableEndRecord(tail, pos, tail_start)) return pos;
  }
  return std::nullopt;
}

CentralEntry EntryFromHeader(const std::uint8_t* h, std::uint64_t position,
                             std::uint64_t record_size) {
  CentralEntry entry;
  entry.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), Load16(h + 28));
  entry.flags = Load16(h + 8);
  entry.method = Load16(h + 10);
  entry.crc32 = Load32(h + 16);
  entry.compressed_size = Load32(h + 20);
  entry.uncompressed_size = Load32(h + 24);
  entry.local_header_offset = Load32(h + 42);
  entry.record_offset = position;
  entry.record_size = record_size;
  return entry;
}

EntryReadResult Failure(EntryReadError error) { return EntryReadResult{std::nullopt, error}; }

EntryReadError CheckEntryIsReadable(const CentralEntry& entry) {
  if (entry.flags & kFlagEncrypted) return EntryReadError::kEncrypted;
  if (entry.method != kMethodStored && entry.method != kMethodDeflate) {
    return EntryReadError::kUnsupportedMethod;
  }
  if (entry.uncompressed_size > kMaxEntryBytes || entry.compressed_size > kMaxCompressedBytes) {
    return EntryReadError::kTooLarge;
  }
  if (entry.method == kMethodStored && entry.compressed_size != entry.uncompressed_size) {
    return EntryReadError::kSizeMismatch;
  }
  return EntryReadError::kNone;
}

std::optional<std::uint64_t> LocateEntryData(const RangeReader& reader,
                                             const CentralEntry& entry, EntryReadError& error) {
  std::uint8_t local[kLocalHeaderSize] = {};
  if (!reader(entry.local_header_offset, std::span<std::uint8_t>(local, sizeof local))) {
    error = EntryReadError::kReadFailed;
    return std::nullopt;
  }
  if (Load32(local) != kLocalHeaderSignature) {
    error = EntryReadError::kBadLocalHeader;
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(entry.local_header_offset) + kLocalHeaderSize +
         Load16(local + 26) + Load16(local + 28);
}

std::optional<std::vector<std::uint8_t>> Inflate(std::span<const std::uint8_t> stream,
                                                 std::uint32_t expected_size) {
  std::vector<std::uint8_t> out(expected_size);
  const std::size_t written = miniz::tinfl_decompress_mem_to_mem(
      out.data(), out.size(), stream.data(), stream.size(), 0);
  if (written == miniz::TINFL_DECOMPRESS_MEM_TO_MEM_FAILED || written != expected_size) {
    return std::nullopt;
  }
  return out;
}

struct ReplacedRecord {
  std::size_t entry_index = 0;
  std::uint32_t local_header_offset = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t size = 0;
};

void AppendStoredLocalEntry(std::vector<std::uint8_t>& out, const CentralDirectory& directory,
                            const CentralEntry& entry, const Replacement& replacement,
                            std::uint32_t crc) {
  const std::uint8_t* central = directory.directory_bytes.data() + entry.record_offset;
  const auto size = static_cast<std::uint32_t>(replacement.bytes.size());
  Append32(out, kLocalHeaderSignature);
  AppendBytes(out, central + 6, 2);  // version needed to extract
  Append16(out, 0);                  // flags
  Append16(out, kMethodStored);
  AppendBytes(out, central + 12, 4);  // last-modified time and date
  Append32(out, crc);
  Append32(out, size);
  Append32(out, size);
  Append16(out, static_cast<std::uint16_t>(entry.name.size()));
  Append16(out, 0);  // extra field length
  AppendBytes(out, reinterpret_cast<const std::uint8_t*>(entry.name.data()), entry.name.size());
  AppendBytes(out, replacement.bytes.data(), replacement.bytes.size());
}

void PatchCentralRecord(std::uint8_t* record, const ReplacedRecord& replaced) {
  Store32(record + 8, 0);  // flags and method: stored, no data descriptor
  Store32(record + 16, replaced.crc32);
  Store32(record + 20, replaced.size);
  Store32(record + 24, replaced.size);
  Store32(record + 42, replaced.local_header_offset);
}

std::optional<std::size_t> FindEntryIndex(const std::vector<CentralEntry>& entries,
                                          std::string_view name) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (SameEntryName(entries[i].name, name)) return i;
  }
  return std::nullopt;
}

bool AlreadyReplaced(const std::vector<ReplacedRecord>& replaced, std::size_t entry_index) {
  return std::any_of(replaced.begin(), replaced.end(),
                     [&](const ReplacedRecord& r) { return r.entry_index == entry_index; });
}

// Every record the overlay patches or copies from must lie inside the directory bytes.
bool RecordsLieInDirectory(const CentralDirectory& directory) {
  const std::uint64_t length = directory.directory_bytes.size();
  return std::all_of(directory.entries.begin(), directory.entries.end(),
                     [&](const CentralEntry& e) {
                       return e.record_offset <= length &&
                              length - e.record_offset >= kCentralHeaderSize;
                     });
}

}  // namespace

bool SameEntryName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldNameByte(a[i]) != FoldNameByte(b[i])) return false;
  }
  return true;
}

const CentralEntry* FindEntry(const std::vector<CentralEntry>& entries, std::string_view name) {
  const auto index = FindEntryIndex(entries, name);
  return index ? &entries[*index] : nullptr;
}

std::optional<CentralDirectory> ReadCentralDirectory(const RangeReader& reader,
                                                     std::uint64_t archive_size) {
  if (archive_size < kEndRecordSize) return std::nullopt;
  const std::uint64_t n = std::min(archive_size, kEndRecordSearchBytes);
  const std::uint64_t tail_start = archive_size - n;
  std::vector<std::uint8_t> tail(n, 0);
  if (!reader(tail_start, tail)) return std::nullopt;

  const auto pos = FindEndRecord(tail, tail_start);
  if (!pos) return std::nullopt;

  CentralDirectory directory;
  directory.archive_size = archive_size;
  directory.end_record_offset = tail_start + *pos;
  directory.directory_size = Load32(tail.data() + *pos + 12);
  directory.directory_offset = Load32(tail.data() + *pos + 16);
  directory.end_bytes.assign(tail.begin() + static_cast<std::ptrdiff_t>(*pos), tail.end());
  const std::uint16_t total_entries = Load16(tail.data() + *pos + 10);

  // The directory ends where the accepted end record begins, so it lies inside the archive.
  directory.directory_bytes.assign(directory.directory_size, 0);
  if (!reader(directory.directory_offset, directory.directory_bytes)) return std::nullopt;
  auto entries = ParseCentralEntries(directory.directory_bytes, total_entries);
  if (!entries) return std::nullopt;
  directory.entries = std::move(*entries);
  return directory;
}

std::optional<std::vector<CentralEntry>> ParseCentralEntries(
    std::span<const std::uint8_t> directory, std::uint16_t expected_count) {
  std::vector<CentralEntry> entries;
  const std::uint64_t length = directory.size();
  std::uint64_t position = 0;
  while (length - position >= kCentralHeaderSize) {
    const std::uint8_t* h = directory.data() + position;
    if (Load32(h) != kCentralHeaderSignature) return std::nullopt;
    const std::uint64_t record_size = kCentralHeaderSize + Load16(h + 28) +
                                      static_cast<std::uint64_t>(Load16(h + 30)) +
                                      Load16(h + 32);
    if (record_size > length - position) return std::nullopt;
    // Stops a directory that states a few entries but holds millions of records early.
    if (entries.size() >= expected_count) return std::nullopt;
    entries.push_back(EntryFromHeader(h, position, record_size));
    position += record_size;
  }
  if (position != length || entries.size() != expected_count) return std::nullopt;
  return entries;
}

EntryReadResult ReadEntryDetailed(const RangeReader& reader, const CentralEntry& entry) {
  if (const auto error = CheckEntryIsReadable(entry); error != EntryReadError::kNone) {
    return Failure(error);
  }
  EntryReadError error = EntryReadError::kNone;
  const auto data_offset = LocateEntryData(reader, entry, error);
  if (!data_offset) return Failure(error);

  std::vector<std::uint8_t> stored(entry.compressed_size);
  if (!reader(*data_offset, stored)) return Failure(EntryReadError::kReadFailed);

  std::optional<std::vector<std::uint8_t>> contents;
  if (entry.method == kMethodDeflate) {
    contents = Inflate(stored, entry.uncompressed_size);
    if (!contents) return Failure(EntryReadError::kCorruptData);
  } else {
    contents = std::move(stored);
  }
  if (Crc32Of(*contents) != entry.crc32) return Failure(EntryReadError::kCrcMismatch);
  return EntryReadResult{std::move(contents), EntryReadError::kNone};
}

std::optional<std::vector<std::uint8_t>> ReadEntry(const RangeReader& reader,
                                                   const CentralEntry& entry) {
  return ReadEntryDetailed(reader, entry).contents;
}

std::string_view DescribeEntryReadError(EntryReadError error) {
  switch (error) {
    case EntryReadError::kNone: return "read";
    case EntryReadError::kEncrypted: return "is encrypted";
    case EntryReadError::kUnsupportedMethod: return "uses an unsupported compression method";
    case EntryReadError::kTooLarge: return "declares more than 256 MiB";
    case EntryReadError::kReadFailed: return "could not be read";
    case EntryReadError::kBadLocalHeader: return "has no valid local header";
    case EntryReadError::kSizeMismatch: return "has stored sizes that differ";
    case EntryReadError::kCorruptData: return "has corrupt compressed data";
    case EntryReadError::kCrcMismatch: return "fails its CRC-32 check";
  }
  return "could not be read";
}

std::optional<Overlay> BuildOverlay(const CentralDirectory& directory,
                                    const std::vector<Replacement>& replacements) {
  if (directory.end_bytes.size() < kEndRecordSize) return std::nullopt;
  if (!RecordsLieInDirectory(directory)) return std::nullopt;

  Overlay overlay;
  overlay.base = directory.directory_offset;
  std::vector<ReplacedRecord> replaced;
  for (const Replacement& replacement : replacements) {
    const auto index = FindEntryIndex(directory.entries, replacement.name);
    if (!index || AlreadyReplaced(replaced, *index)) return std::nullopt;
    if (directory.entries[*index].name.size() > 0xFFFF) return std::nullopt;
    const std::uint64_t local_offset = overlay.base + overlay.bytes.size();
    if (local_offset >= kFourGiB || replacement.bytes.size() >= kFourGiB) return std::nullopt;
    const std::uint32_t crc = Crc32Of(replacement.bytes);
    AppendStoredLocalEntry(overlay.bytes, directory, directory.entries[*index], replacement, crc);
    replaced.push_back({*index, static_cast<std::uint32_t>(local_offset), crc,
                        static_cast<std::uint32_t>(replacement.bytes.size())});
  }

  const std::uint64_t new_directory_offset = overlay.base + overlay.bytes.size();
  if (directory.directory_bytes.size() + new_directory_offset + directory.end_bytes.size() >=
      kFourGiB) {
    return std::nullopt;
  }
  const std::size_t directory_at = overlay.bytes.size();
  AppendBytes(overlay.bytes, directory.directory_bytes.data(), directory.directory_bytes.size());
  for (const ReplacedRecord& r : replaced) {
    const std::uint64_t record_offset = directory.entries[r.entry_index].record_offset;
    PatchCentralRecord(overlay.bytes.data() + directory_at + record_offset, r);
  }

  const std::size_t end_at = overlay.bytes.size();
  AppendBytes(overlay.bytes, directory.end_bytes.data(), directory.end_bytes.size());
  Store32(overlay.bytes.data() + end_at + 12,
          static_cast<std::uint32_t>(directory.directory_bytes.size()));
  Store32(overlay.bytes.data() + end_at + 16, static_cast<std::uint32_t>(new_directory_offset));
  overlay.replaced = replaced.size();
  return overlay;
}

RangeReader MemoryRangeReader(std::span<const std::uint8_t> bytes) {
  return [bytes](std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (offset > bytes.size() || buffer.size() > bytes.size() - offset) return false;
    if (!buffer.empty()) std::memcpy(buffer.data(), bytes.data() + offset, buffer.size());
    return true;
  };
}

}  // namespace cvn::zip
