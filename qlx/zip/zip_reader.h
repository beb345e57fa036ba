// Reading ZIP archives (PKWARE APPNOTE, single disk) through a range reader: the end record,
// the central directory with ZIP64 where the caller takes it, entry contents with their CRC-32
// checked, and entry names in UTF-8. The HD text font archive and the update package both read
// through here; each caller passes the limits it needs and interprets the attributes itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::zip {

// Reads exactly the span's length at the offset; true only when all of it was read.
using RangeReader = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> buffer)>;

// The end record search reads at most this many bytes from the archive's end: the
// 22-byte record, the longest comment, and a little room for bytes after the comment.
inline constexpr std::uint64_t kEndRecordSearchBytes = 22 + 0xFFFF + 64;

// What a caller accepts. The defaults are the plain format: no ZIP64, entries a program can
// hold in memory, so that a crafted size never makes us reserve gigabytes.
struct ReaderLimits {
  bool zip64 = false;
  std::uint64_t max_entries = 0xFFFF;               // more in the directory: kTooManyEntries
  std::uint64_t max_entry_bytes = 256ull << 20;     // an entry declaring more is not read
};

struct CentralEntry {
  std::string name;  // UTF-8, see DecodeEntryName
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint64_t record_offset = 0;  // inside the directory bytes
  std::uint64_t record_size = 0;
  // Where the archive's central directory starts: the entry's data must end at or before it.
  // Set by the directory read; an entry made by hand has no such bound.
  std::uint64_t directory_offset = UINT64_MAX;
  std::uint16_t version_made_by = 0;       // high byte: the system that wrote the entry
  std::uint32_t external_attributes = 0;   // Unix mode in the high 16 bits when made on Unix
};

struct CentralDirectory {
  std::uint64_t archive_size = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t end_record_offset = 0;
  std::vector<std::uint8_t> directory_bytes;
  std::vector<std::uint8_t> end_bytes;  // end record, comment and anything after it
  std::vector<CentralEntry> entries;
  bool zip64 = false;  // the directory was found through a ZIP64 end record
};

enum class DirectoryReadError {
  kNone,
  kReadFailed,
  kNoEndRecord,
  kTooManyEntries,
  kBadDirectory,
};

struct DirectoryReadResult {
  std::optional<CentralDirectory> directory;
  DirectoryReadError error = DirectoryReadError::kNone;
};

// Why an entry gave nothing, for callers that word the error themselves.
enum class EntryReadError {
  kNone,
  kEncrypted,
  kUnsupportedMethod,
  kTooLarge,
  kReadFailed,
  kBadLocalHeader,
  kOverlapsDirectory,  // after the local header's own name and extra field, the data runs into the directory
  kSizeMismatch,
  kCorruptData,
  kCrcMismatch,
};

struct EntryReadResult {
  std::optional<std::vector<std::uint8_t>> contents;
  EntryReadError error = EntryReadError::kNone;
};

// Besides the records themselves, the directory is refused (kBadDirectory) when an entry could
// not have been written by any tool: a stored entry whose two sizes differ, or data that would
// reach into the directory or past the archive's end.
DirectoryReadResult ReadCentralDirectoryDetailed(const RangeReader& reader, std::uint64_t archive_size,
                                                 const ReaderLimits& limits);
std::optional<CentralDirectory> ReadCentralDirectory(const RangeReader& reader, std::uint64_t archive_size,
                                                     const ReaderLimits& limits);

// Where in `tail` (the archive's last bytes, starting at `tail_start`) the end record lies that
// the directory read takes: the first candidate accepted searching back from the end.
std::optional<std::size_t> FindEndRecord(const RangeReader& reader, std::span<const std::uint8_t> tail,
                                         std::uint64_t tail_start, const ReaderLimits& limits);

std::optional<std::vector<CentralEntry>> ParseCentralEntries(std::span<const std::uint8_t> directory,
                                                             std::uint64_t expected_count,
                                                             const ReaderLimits& limits);

// Neither encrypted nor patch data, and stored or deflated: what this reader can unpack.
bool IsSupportedEntry(const CentralEntry& entry);

// The entry's uncompressed contents, read through the range reader.
EntryReadResult ReadEntryDetailed(const RangeReader& reader, const CentralEntry& entry,
                                  const ReaderLimits& limits);
std::optional<std::vector<std::uint8_t>> ReadEntry(const RangeReader& reader, const CentralEntry& entry,
                                                   const ReaderLimits& limits);

// What ReadEntryDetailed checks short of the data: the entry is one it can unpack within the
// limits, its local header is where the directory says, and its data, counted from that
// header's own lengths, ends before `entry.directory_offset`. Reads the fixed local header only.
EntryReadError CheckEntryBounds(const RangeReader& reader, const CentralEntry& entry, const ReaderLimits& limits);

// The contents of an entry of an archive held in memory, without copying what is stored: a
// stored entry is a view into `archive`, a deflated one is inflated into `scratch` (reused
// from entry to entry). `contents` is valid while both live.
EntryReadError UnpackEntry(std::span<const std::uint8_t> archive, const CentralEntry& entry,
                           const ReaderLimits& limits, std::vector<std::uint8_t>& scratch,
                           std::span<const std::uint8_t>& contents);

// An entry name as UTF-8: as stored when the entry says it is UTF-8 (bit 11), or from the
// Unicode path field that Info-ZIP adds when it still matches the stored name; the bytes as
// they are when a Unix system wrote valid UTF-8 (what Info-ZIP's zip does there); otherwise
// the stored bytes read as code page 437, the format's own encoding.
std::string DecodeEntryName(std::string_view stored, std::uint16_t flags, std::uint16_t version_made_by,
                            std::span<const std::uint8_t> extra);
std::string Cp437ToUtf8(std::string_view bytes);

// ASCII letters compared without case, backslash equal to slash; other bytes as they are.
bool SameEntryName(std::string_view a, std::string_view b);

// The first entry in directory order whose name matches; null when none does.
const CentralEntry* FindEntry(const std::vector<CentralEntry>& entries, std::string_view name);

// A range reader over bytes in memory (the caller keeps them alive).
RangeReader MemoryRangeReader(std::span<const std::uint8_t> bytes);

}  // namespace qlx::zip
