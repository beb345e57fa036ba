// ZIP archives reached only through a range reader (PKWARE APPNOTE, no ZIP64, no
// multi-disk), and the overlay: the bytes that, appended after a stored archive's entries,
// make an archive in which chosen entries hold new contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvn::zip {

// Reads exactly the span's length at the offset; true only when all of it was read.
using RangeReader = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> buffer)>;

// Entries declaring more than this are refused before anything is allocated: font
// atlases are a few MiB, and a crafted size must not make us reserve gigabytes.
inline constexpr std::uint64_t kMaxEntryBytes = 256ull << 20;

// The end record search reads at most this many bytes from the archive's end: the
// 22-byte record, the longest comment, and a little room for bytes after the comment.
inline constexpr std::uint64_t kEndRecordSearchBytes = 22 + 0xFFFF + 64;

struct CentralEntry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t local_header_offset = 0;
  std::uint64_t record_offset = 0;  // inside the directory bytes
  std::uint64_t record_size = 0;
};

struct CentralDirectory {
  std::uint64_t archive_size = 0;
  std::uint32_t directory_offset = 0;
  std::uint32_t directory_size = 0;
  std::uint64_t end_record_offset = 0;
  std::vector<std::uint8_t> directory_bytes;
  std::vector<std::uint8_t> end_bytes;  // end record, comment and anything after it
  std::vector<CentralEntry> entries;
};

struct Replacement {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// The rebuilt archive is the stored archive's bytes [0, base) followed by `bytes`.
struct Overlay {
  std::uint64_t base = 0;
  std::vector<std::uint8_t> bytes;
  std::uint64_t replaced = 0;
};

// Why ReadEntry gave nothing, for callers that word the error themselves.
enum class EntryReadError {
  kNone,
  kEncrypted,
  kUnsupportedMethod,
  kTooLarge,
  kReadFailed,
  kBadLocalHeader,
  kSizeMismatch,
  kCorruptData,
  kCrcMismatch,
};

struct EntryReadResult {
  std::optional<std::vector<std::uint8_t>> contents;
  EntryReadError error = EntryReadError::kNone;
};

// ASCII letters compared without case, backslash equal to slash; other bytes as they are.
bool SameEntryName(std::string_view a, std::string_view b);

// The first entry in directory order whose name matches; null when none does.
const CentralEntry* FindEntry(const std::vector<CentralEntry>& entries, std::string_view name);

std::optional<CentralDirectory> ReadCentralDirectory(const RangeReader& reader,
                                                     std::uint64_t archive_size);

std::optional<std::vector<CentralEntry>> ParseCentralEntries(
    std::span<const std::uint8_t> directory, std::uint16_t expected_count);

std::optional<std::vector<std::uint8_t>> ReadEntry(const RangeReader& reader,
                                                   const CentralEntry& entry);

// ReadEntry with the reason of a failure.
EntryReadResult ReadEntryDetailed(const RangeReader& reader, const CentralEntry& entry);

// A short lower-case phrase for an error, for example "declares more than 256 MiB".
std::string_view DescribeEntryReadError(EntryReadError error);

std::optional<Overlay> BuildOverlay(const CentralDirectory& directory,
                                    const std::vector<Replacement>& replacements);

// A range reader over bytes in memory (the caller keeps them alive).
RangeReader MemoryRangeReader(std::span<const std::uint8_t> bytes);

}  // namespace cvn::zip
