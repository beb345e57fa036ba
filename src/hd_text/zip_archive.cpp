/*
 * Builds the tail that turns a stored ZIP archive into one with new contents, and checks the
 * result by reading it back. BuildOverlay lays down a local header and uncompressed contents for
 * each replacement, then a patched copy of the old directory and its end bytes. An offset in the
 * new archive is the base plus the lengths of the pieces before it, so pieces must be appended in
 * the order their offsets are computed. ReadBackServed then compares the combined archive with the
 * stored directory, entry by entry.
 */
#include "hd_text/zip_archive.h"

#include <algorithm>
#include <cstring>

#include "qlx/little_endian.h"
#include "qlx/zip/miniz_shim.h"

namespace cvn::zip {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
// Length of the fixed part of the end record, before its comment. BuildOverlay writes bytes 12 to
// 19 of it and so needs at least this much.
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint64_t kCentralHeaderSize = 46;
constexpr std::uint16_t kMethodStored = 0;
// The one flag a stored replacement keeps: without it a UTF-8 name would read as code page 437.
constexpr std::uint16_t kFlagUtf8Names = 0x0800;

void Append16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Append32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Low byte first, as ZIP fields are stored: 0x04034B50 goes out as 50 4B 03 04.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void AppendBytes(std::vector<std::uint8_t>& out, const std::uint8_t* p, std::size_t n) {
  out.insert(out.end(), p, p + n);
}

std::uint32_t Crc32Of(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(
      qlx::miniz::mz_crc32(qlx::miniz::MZ_CRC32_INIT, bytes.data(), bytes.size()));
}

// The entry's name as the directory stores it, whatever it reads as in UTF-8.
std::span<const std::uint8_t> StoredName(const CentralDirectory& directory, const CentralEntry& entry) {
  // Byte 28 of a central record holds the name length, and the name follows the 46 fixed bytes.
  // The returned span points into directory_bytes and is valid only as long as that buffer is.
  const std::uint8_t* central = directory.directory_bytes.data() + entry.record_offset;
  return {central + kCentralHeaderSize, qlx::LoadLe16(central + 28)};
}

// What BuildOverlay keeps of a replacement until the directory copy exists: local headers are laid
// down first, and the central records are patched from these values afterwards.
struct ReplacedRecord {
  std::size_t entry_index = 0;
  std::uint32_t local_header_offset = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t size = 0;
  std::uint16_t flags = 0;
};

// Flags 0x0808 become 0x0800: bit 3 announces a data descriptor after the data, and the overlay
// writes none because the sizes and CRC are already in the header.
std::uint16_t KeptFlags(const CentralEntry& entry) {
  return static_cast<std::uint16_t>(entry.flags & kFlagUtf8Names);
}

// Appends 30 fixed bytes and the name, so a 9-byte name makes a 39-byte header. The order of the
// calls is the field layout of the header.
void AppendStoredLocalHeader(std::vector<std::uint8_t>& out, const CentralDirectory& directory,
                             const CentralEntry& entry, std::uint32_t size, std::uint32_t crc) {
  const std::uint8_t* central = directory.directory_bytes.data() + entry.record_offset;
  const std::span<const std::uint8_t> name = StoredName(directory, entry);
  Append32(out, kLocalHeaderSignature);
  AppendBytes(out, central + 6, 2);  // version needed to extract
  Append16(out, KeptFlags(entry));
  Append16(out, kMethodStored);
  AppendBytes(out, central + 12, 4);  // last-modified time and date
  Append32(out, crc);
  // Compressed and uncompressed size are the same number because the data is stored without
  // compression.
  Append32(out, size);
  Append32(out, size);
  Append16(out, static_cast<std::uint16_t>(name.size()));
  Append16(out, 0);  // extra field length
  AppendBytes(out, name.data(), name.size());
}

// Overwrites fixed-width fields in place and leaves name, extra field and comment alone. The
// record keeps its length, so the record_offset of every other entry still holds in the patched
// copy.
void PatchCentralRecord(std::uint8_t* record, const ReplacedRecord& replaced) {
  qlx::StoreLe16(record + 8, replaced.flags);  // no data descriptor, no encryption
  qlx::StoreLe16(record + 10, kMethodStored);
  qlx::StoreLe32(record + 16, replaced.crc32);
  qlx::StoreLe32(record + 20, replaced.size);
  qlx::StoreLe32(record + 24, replaced.size);
  qlx::StoreLe32(record + 42, replaced.local_header_offset);
}

std::optional<std::size_t> FindEntryIndex(const std::vector<CentralEntry>& entries,
                                          std::string_view name) {
  const CentralEntry* entry = FindEntry(entries, name);
  if (entry == nullptr) return std::nullopt;
  // The subtraction relies on FindEntry returning a pointer into `entries` itself.
  return static_cast<std::size_t>(entry - entries.data());
}

// Compares entry indices rather than names: what counts as a duplicate is the entry that was
// found.
bool AlreadyReplaced(const std::vector<ReplacedRecord>& replaced, std::size_t entry_index) {
  return std::any_of(replaced.begin(), replaced.end(),
                     [&](const ReplacedRecord& r) { return r.entry_index == entry_index; });
}

// Every record the overlay patches or copies from must lie inside the directory bytes.
bool RecordsLieInDirectory(const CentralDirectory& directory) {
  const std::uint64_t length = directory.directory_bytes.size();
  return std::all_of(directory.entries.begin(), directory.entries.end(),
                     [&](const CentralEntry& e) {
                       // The first test keeps the unsigned subtraction from wrapping. With 100
                       // directory bytes, offset 54 passes with exactly 46 left and offset 55
                       // fails.
                       return e.record_offset <= length &&
                              length - e.record_offset >= kCentralHeaderSize;
                     });
}

// The stored end bytes move with the directory: a false record among the comment or the bytes
// after it may add up at its new position, and the search from the end would take it.
// `end`: the end bytes as the overlay serves them, from `position` of the rebuilt archive on.
bool NewEndRecordIsTheOneFound(std::span<const std::uint8_t> end, std::uint64_t position) {
  // This reader refuses every request, so the search has only `end` to work from. The record must
  // then be found at 0, where the real one starts; a hit further in is a false one.
  const RangeReader nothing_more = [](std::uint64_t, std::span<std::uint8_t>) { return false; };
  return qlx::zip::FindEndRecord(nothing_more, end, position, kFontArchiveLimits) == 0u;
}

// The header offset is part of the comparison, so a replacement with the same bytes as before
// still counts as changed once its header lies in the tail. Names are left to SameEntriesServed.
bool SameContents(const CentralEntry& a, const CentralEntry& b) {
  return a.flags == b.flags && a.method == b.method && a.crc32 == b.crc32 &&
         a.compressed_size == b.compressed_size && a.uncompressed_size == b.uncompressed_size &&
         a.local_header_offset == b.local_header_offset;
}

}  // namespace

// This wrapper and the four after it bind the toolkit's reader to kFontArchiveLimits, so the
// stored archive and the rebuilt one are held to the same limits.
std::optional<CentralDirectory> ReadCentralDirectory(const RangeReader& reader,
                                                     std::uint64_t archive_size) {
  return qlx::zip::ReadCentralDirectory(reader, archive_size, kFontArchiveLimits);
}

std::optional<std::vector<CentralEntry>> ParseCentralEntries(
    std::span<const std::uint8_t> directory, std::uint16_t expected_count) {
  return qlx::zip::ParseCentralEntries(directory, expected_count, kFontArchiveLimits);
}

EntryReadResult ReadEntryDetailed(const RangeReader& reader, const CentralEntry& entry) {
  return qlx::zip::ReadEntryDetailed(reader, entry, kFontArchiveLimits);
}

EntryReadError CheckEntryBounds(const RangeReader& reader, const CentralEntry& entry) {
  return qlx::zip::CheckEntryBounds(reader, entry, kFontArchiveLimits);
}

std::optional<std::vector<std::uint8_t>> ReadEntry(const RangeReader& reader,
                                                   const CentralEntry& entry) {
  return qlx::zip::ReadEntry(reader, entry, kFontArchiveLimits);
}

std::uint64_t Overlay::size() const {
  std::uint64_t total = 0;
  for (const std::vector<std::uint8_t>& piece : pieces) total += piece.size();
  return total;
}

// With pieces of 10, 5 and 20 bytes, reading 8 bytes from offset 12 skips the first piece (offset
// becomes 2), takes 3 bytes of the second and 5 of the third. An offset at or past the end returns
// 0.
std::uint64_t Overlay::Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::uint64_t copied = 0;
  for (const std::vector<std::uint8_t>& piece : pieces) {
    if (copied == out.size()) break;
    // An empty piece is skipped here too, since even offset 0 is not below its size.
    if (offset >= piece.size()) {
      offset -= piece.size();
      continue;
    }
    const std::uint64_t n = std::min<std::uint64_t>(piece.size() - offset, out.size() - copied);
    std::memcpy(out.data() + copied, piece.data() + offset, n);
    copied += n;
    // Once a piece has given bytes, the next one is read from its start.
    offset = 0;
  }
  return copied;
}

// An empty list of replacements still gives an overlay, made of the directory and end bytes alone.
// On failure the buffers are gone as well, since the list is taken by value.
std::optional<Overlay> BuildOverlay(const CentralDirectory& directory, std::vector<Replacement> replacements) {
  if (directory.zip64 || directory.end_bytes.size() < kEndRecordSize) return std::nullopt;
  if (!RecordsLieInDirectory(directory)) return std::nullopt;

  Overlay overlay;
  // The tail begins where the old directory began and takes its place. Old contents of replaced
  // entries stay below the base, with no directory record pointing at them.
  overlay.base = directory.directory_offset;
  std::uint64_t tail = 0;  // bytes of the pieces so far
  std::vector<ReplacedRecord> replaced;
  for (Replacement& replacement : replacements) {
    const auto index = FindEntryIndex(directory.entries, replacement.name);
    if (!index || AlreadyReplaced(replaced, *index)) return std::nullopt;
    // With base 1000, a 39-byte header and 500 bytes of contents, the first header lies at 1000
    // and the next at 1539.
    const std::uint64_t local_offset = overlay.base + tail;
    // Must come before the casts below: it is what makes narrowing the offset and the size to 32
    // bits lossless.
    if (local_offset > kMaxArchiveBytes || replacement.bytes.size() > kMaxArchiveBytes) return std::nullopt;
    const std::uint32_t crc = Crc32Of(replacement.bytes);
    const auto size = static_cast<std::uint32_t>(replacement.bytes.size());
    std::vector<std::uint8_t> header;
    AppendStoredLocalHeader(header, directory, directory.entries[*index], size, crc);
    tail += header.size() + size;
    overlay.pieces.push_back(std::move(header));
    // The CRC and size are taken before this move, which leaves the replacement without its bytes.
    overlay.pieces.push_back(std::move(replacement.bytes));
    replaced.push_back({*index, static_cast<std::uint32_t>(local_offset), crc, size, KeptFlags(directory.entries[*index])});
  }

  const std::uint64_t new_directory_offset = overlay.base + tail;
  // The sum is the length of the whole new archive, computed in 64 bits. Keeping it within the
  // limit also makes the directory offset fit its 32-bit field.
  if (directory.directory_bytes.size() + new_directory_offset + directory.end_bytes.size() >
      kMaxArchiveBytes) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> trailer;
  AppendBytes(trailer, directory.directory_bytes.data(), directory.directory_bytes.size());
  // Patches the copy at the start of `trailer`, where record offsets are the same as in the
  // source. `directory` itself stays as stored.
  for (const ReplacedRecord& r : replaced) {
    const std::uint64_t record_offset = directory.entries[r.entry_index].record_offset;
    PatchCentralRecord(trailer.data() + record_offset, r);
  }

  const std::size_t end_at = trailer.size();
  AppendBytes(trailer, directory.end_bytes.data(), directory.end_bytes.size());
  // Bytes 12 and 16 of the end record hold the directory's size and offset. The entry counts need
  // no change, because entries are replaced and never added or removed.
  qlx::StoreLe32(trailer.data() + end_at + 12, static_cast<std::uint32_t>(directory.directory_bytes.size()));
  qlx::StoreLe32(trailer.data() + end_at + 16, static_cast<std::uint32_t>(new_directory_offset));
  const std::span<const std::uint8_t> end(trailer.data() + end_at, trailer.size() - end_at);
  // `end` points into `trailer`, so this check has to run before the buffer is moved into the
  // pieces.
  if (!NewEndRecordIsTheOneFound(end, new_directory_offset + end_at)) return std::nullopt;
  overlay.pieces.push_back(std::move(trailer));
  overlay.replaced = replaced.size();
  return overlay;
}

bool SameEntriesServed(const CentralDirectory& stored, const CentralDirectory& served, std::uint64_t replaced) {
  if (stored.entries.size() != served.entries.size()) return false;
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i < stored.entries.size(); ++i) {
    if (stored.entries[i].name != served.entries[i].name) return false;
    if (!SameContents(stored.entries[i], served.entries[i])) ++changed;
  }
  // Fewer changes than `replaced` mean that a replacement did not take effect, more mean that an
  // untouched entry was altered.
  return changed == replaced;
}

// Stops at the first problem, so `entry` and `entry_error` describe the first checked entry that
// failed.
ReadBack ReadBackServed(const CentralDirectory& stored, const RangeReader& served, std::uint64_t served_size,
                        std::uint64_t base, std::uint64_t replaced, const EntryFilter& checked) {
  ReadBack result;
  const auto again = ReadCentralDirectory(served, served_size);
  if (!again) {
    result.error = ReadBackError::kNoDirectory;
  } else if (!SameEntriesServed(stored, *again, replaced)) {
    result.error = ReadBackError::kOtherEntries;
  } else {
    const std::uint64_t stored_end = std::min(base, stored.directory_offset);
    for (std::size_t i = 0; i < again->entries.size() && result.error == ReadBackError::kNone; ++i) {
      if (checked && !checked(i)) continue;
      CentralEntry entry = again->entries[i];
      if (SameContents(stored.entries[i], entry)) {
        // The entry came from the served directory, which lies behind the replacements. Lowering
        // its limit makes data that runs past the stored entries into the tail fail the check.
        entry.directory_offset = stored_end;
        result.entry_error = CheckEntryBounds(served, entry);
      } else {
        // Only the error is kept; the contents are released at the end of the statement, before
        // the next entry is read.
        result.entry_error = ReadEntryDetailed(served, entry).error;
      }
      if (result.entry_error == EntryReadError::kNone) continue;
      result.error = ReadBackError::kEntryUnread;
      result.entry = entry.name;
    }
  }
  return result;
}

// The texts are clauses meant to follow an entry's name. The return after the switch covers a
// value outside the listed ones.
std::string_view EntryReadErrorText(EntryReadError error) {
  switch (error) {
    case EntryReadError::kNone: return "it reads";
    case EntryReadError::kEncrypted: return "it is encrypted";
    case EntryReadError::kUnsupportedMethod: return "its compression method is not supported";
    case EntryReadError::kTooLarge: return "it is over the entry size limit";
    case EntryReadError::kReadFailed: return "its bytes could not be read";
    case EntryReadError::kBadLocalHeader: return "its local header is missing";
    case EntryReadError::kOverlapsDirectory: return "its data runs into the central directory";
    case EntryReadError::kSizeMismatch: return "its two sizes differ";
    case EntryReadError::kCorruptData: return "its data does not inflate to its size";
    case EntryReadError::kCrcMismatch: return "its CRC-32 does not match";
  }
  return "it does not read";
}

}  // namespace cvn::zip
