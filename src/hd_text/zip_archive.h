// The font archive read through the toolkit's ZIP reader (plain ZIP: no ZIP64, no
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

#include "hd_text/hd_text_limits.h"
#include "qlx/zip/zip_reader.h"

namespace cvn::zip {

using qlx::zip::CentralDirectory;
using qlx::zip::CentralEntry;
using qlx::zip::EntryReadError;
using qlx::zip::EntryReadResult;
using qlx::zip::FindEntry;
using qlx::zip::kEndRecordSearchBytes;
using qlx::zip::MemoryRangeReader;
using qlx::zip::RangeReader;
using qlx::zip::SameEntryName;

// Entries declaring more than this are refused before anything is allocated, so that a crafted
// size does not make us reserve gigabytes; the largest atlas the rebuild writes still reads.
inline constexpr std::uint64_t kMaxEntryBytes = hd_text::kMaxAtlasArchiveBytes;

// Offsets and sizes of an archive without ZIP64 are 32-bit: the overlay never makes a longer one.
inline constexpr std::uint64_t kMaxArchiveBytes = (1ull << 32) - 1;
static_assert(kMaxEntryBytes < kMaxArchiveBytes, "an archive must hold its largest entry");

// The font archive is a plain ZIP archive: no ZIP64, which the overlay could not rewrite.
inline constexpr qlx::zip::ReaderLimits kFontArchiveLimits{
    .zip64 = false, .max_entries = 0xFFFF, .max_entry_bytes = kMaxEntryBytes};

struct Replacement {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// The rebuilt archive is the stored archive's bytes [0, base) followed by the tail: `pieces`
// one after the other. The replacements' contents are pieces of their own, the buffers they
// came in, so that the overlay does not hold them twice.
struct Overlay {
  std::uint64_t base = 0;
  std::vector<std::vector<std::uint8_t>> pieces;
  std::uint64_t replaced = 0;

  // Bytes in the tail.
  std::uint64_t size() const;
  // Copies the tail's bytes from `offset` on into `out`, as many as lie there; returns how many.
  std::uint64_t Read(std::uint64_t offset, std::span<std::uint8_t> out) const;
};

std::optional<CentralDirectory> ReadCentralDirectory(const RangeReader& reader,
                                                     std::uint64_t archive_size);

std::optional<std::vector<CentralEntry>> ParseCentralEntries(
    std::span<const std::uint8_t> directory, std::uint16_t expected_count);

std::optional<std::vector<std::uint8_t>> ReadEntry(const RangeReader& reader,
                                                   const CentralEntry& entry);

// ReadEntry with the reason of a failure.
EntryReadResult ReadEntryDetailed(const RangeReader& reader, const CentralEntry& entry);

// ReadEntryDetailed's checks short of reading the data (the local header only).
EntryReadError CheckEntryBounds(const RangeReader& reader, const CentralEntry& entry);

// Takes the replacements' byte buffers over.
std::optional<Overlay> BuildOverlay(const CentralDirectory& directory, std::vector<Replacement> replacements);

// Whether the served archive's directory lists the stored one's entries, names and order
// unchanged, with exactly `replaced` of them pointing at new contents and all others at the
// stored ones.
bool SameEntriesServed(const CentralDirectory& stored, const CentralDirectory& served, std::uint64_t replaced);

enum class ReadBackError {
  kNone,
  kNoDirectory,   // the served archive has no directory the reader takes
  kOtherEntries,  // its directory lists other entries than SameEntriesServed allows
  kEntryUnread,   // an entry does not read whole
};

struct ReadBack {
  ReadBackError error = ReadBackError::kNone;
  std::string entry;                                   // kEntryUnread: the entry's name
  EntryReadError entry_error = EntryReadError::kNone;  // and why
};

// By index into the directory: whether the entry is read back. Empty: every entry.
using EntryFilter = std::function<bool(std::size_t index)>;

// The served archive read back as a reader of it reads it: its directory, SameEntriesServed with
// the stored one, then each entry `checked` names, one at a time. An entry the overlay wrote
// reads whole through ReadEntry (sizes and CRC-32 checked). An entry served unchanged from the
// stored archive (whose bytes the served one holds below `base`) is the stored file's own and
// is not inflated: its header and bounds are checked (CheckEntryBounds), its data ending below
// `base`. A directory alone can agree while an entry's data, counted from its own local
// header, runs into bytes the overlay has moved.
ReadBack ReadBackServed(const CentralDirectory& stored, const RangeReader& served, std::uint64_t served_size,
                        std::uint64_t base, std::uint64_t replaced, const EntryFilter& checked = {});

// Why an entry did not read, in words for a log line.
std::string_view EntryReadErrorText(EntryReadError error);

}  // namespace cvn::zip
