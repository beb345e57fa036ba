/*
 * Opens a ZIP archive from its end: the end record is searched backwards in the tail, it yields
 * the bounds of the central directory, and the directory's records become entries. An entry is
 * then unpacked in a fixed order: support and size limits, local header, stored bytes, inflation
 * where needed, CRC. The directory and the local headers come through the RangeReader callback, so
 * the same steps work on an archive in memory. Reading an entry relies on the directory offset
 * that ReadCentralDirectoryDetailed writes into it after parsing. Failures come back as error
 * values or empty optionals.
 */
#include "qlx/zip/zip_reader.h"

#include <algorithm>
#include <cstring>

#include "qlx/little_endian.h"
#include "qlx/utf8.h"
#include "qlx/zip/miniz_shim.h"

namespace qlx::zip {
namespace {

// Signatures are compared as little-endian numbers, so 0x06054B50 matches the bytes 50 4B 05 06 in
// the archive.
constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::uint32_t kZip64EndRecordSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
// The fixed part of each record; names, extra fields and comments come on top, with their lengths
// stated inside it.
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint64_t kZip64EndRecordSize = 56;
constexpr std::uint64_t kZip64LocatorSize = 20;
constexpr std::uint64_t kCentralHeaderSize = 46;
constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kUnicodePathExtraId = 0x7075;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagPatchData = 0x0020;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kFlagUtf8Names = 0x0800;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint8_t kHostMacOs = 19;

// The upper half of code page 437; the lower half is ASCII.
constexpr char32_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Works on single bytes and changes only ASCII, so the bytes of a multi-byte UTF-8 character pass
// through unchanged.
char FoldNameByte(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  if (c == '\\') return '/';
  return c;
}

std::uint32_t Crc32Of(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(miniz::mz_crc32(miniz::MZ_CRC32_INIT, bytes.data(), bytes.size()));
}

// The data of the first extra field with this id; nothing when absent or cut short.
std::optional<std::span<const std::uint8_t>> FindExtraField(std::span<const std::uint8_t> extra, std::uint16_t id) {
  std::size_t at = 0;
  // `at` never passes the end, because each field's size is checked before it is skipped, so the
  // subtraction cannot wrap. One to three bytes left over are too short for a field header and are
  // ignored.
  while (extra.size() - at >= 4) {
    const std::uint16_t field_id = LoadLe16(extra.data() + at);
    const std::size_t size = LoadLe16(extra.data() + at + 2);
    // A field that overruns ends the search even when its id is not the wanted one, since nothing
    // after it can be located.
    if (size > extra.size() - at - 4) return std::nullopt;
    if (field_id == id) return extra.subspan(at + 4, size);
    at += 4 + size;
  }
  return std::nullopt;
}

// Where the central directory ends for the end record candidate at `position`: the
// candidate itself, or with ZIP64 the ZIP64 end record the locator before it points to.
struct DirectoryBounds {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
  bool zip64 = false;
};

std::optional<DirectoryBounds> Zip64Bounds(const RangeReader& reader, const std::uint8_t* locator,
                                           std::uint64_t locator_position) {
  if (LoadLe32(locator + 4) != 0 || LoadLe32(locator + 16) > 1) return std::nullopt;  // single disk
  const std::uint64_t record_at = LoadLe64(locator + 8);
  // The whole fixed record must lie before the locator. The first test keeps the subtraction in
  // the second from wrapping.
  if (record_at > locator_position || locator_position - record_at < kZip64EndRecordSize) return std::nullopt;
  std::uint8_t record[kZip64EndRecordSize] = {};
  if (!reader(record_at, std::span<std::uint8_t>(record, sizeof record))) return std::nullopt;
  // The record's own size field leaves out the signature and itself, 12 bytes together, so the
  // least it may state is 56 - 12 = 44.
  if (LoadLe32(record) != kZip64EndRecordSignature || LoadLe64(record + 4) < kZip64EndRecordSize - 12) return std::nullopt;
  if (LoadLe32(record + 16) != 0 || LoadLe32(record + 20) != 0) return std::nullopt;
  // Entries on this disk against entries in total; they can differ only in an archive split over
  // several disks.
  if (LoadLe64(record + 24) != LoadLe64(record + 32)) return std::nullopt;
  DirectoryBounds bounds{LoadLe64(record + 48), LoadLe64(record + 40), LoadLe64(record + 32), true};
  // The directory must end exactly where this record starts: with the record at 10000 and an
  // offset of 9000, only a size of 1000 is accepted.
  if (bounds.offset > record_at || bounds.size != record_at - bounds.offset) return std::nullopt;
  return bounds;
}

// The end record candidate at `pos` of the tail buffer, which ends at the archive's end.
std::optional<DirectoryBounds> AcceptEndRecord(const RangeReader& reader, std::span<const std::uint8_t> tail,
                                               std::size_t pos, std::uint64_t tail_start,
                                               const ReaderLimits& limits) {
  // The caller keeps `pos` at least kEndRecordSize bytes before the end of the tail, so the fixed
  // fields below can be read without further checks.
  const std::uint8_t* r = tail.data() + pos;
  if (LoadLe32(r) != kEndRecordSignature) return std::nullopt;
  if (LoadLe32(r + 4) != 0) return std::nullopt;  // disk numbers: single-disk archives only
  if (LoadLe16(r + 8) != LoadLe16(r + 10)) return std::nullopt;
  const std::uint64_t after_record = tail.size() - pos - kEndRecordSize;
  // The comment may end before the archive does, so bytes after it are tolerated; a comment that
  // would run past the end rules the candidate out.
  if (LoadLe16(r + 20) > after_record) return std::nullopt;
  // Once a locator is found its answer is final for this candidate: a bad ZIP64 record rejects it,
  // with no return to the 32-bit fields. A failed read of that record also counts as a rejection
  // here.
  if (limits.zip64 && pos >= kZip64LocatorSize && LoadLe32(r - kZip64LocatorSize) == kZip64LocatorSignature) {
    return Zip64Bounds(reader, r - kZip64LocatorSize, tail_start + pos - kZip64LocatorSize);
  }
  const DirectoryBounds bounds{LoadLe32(r + 16), LoadLe32(r + 12), LoadLe16(r + 10), false};
  // A chance signature inside a comment rarely passes this: offset 500 and size 100 need the
  // record at exactly 600 in the archive. Both values are 64 bits wide here, so their sum cannot
  // wrap.
  if (bounds.offset + bounds.size != tail_start + pos) return std::nullopt;
  return bounds;
}

struct AcceptedEndRecord {
  std::size_t position = 0;  // in the tail
  DirectoryBounds bounds;
};

// Backwards from the candidate that ends at the archive's end: the first is final.
std::optional<AcceptedEndRecord> SearchEndRecord(const RangeReader& reader, std::span<const std::uint8_t> tail,
                                                 std::uint64_t tail_start, const ReaderLimits& limits) {
  if (tail.size() < kEndRecordSize) return std::nullopt;
  // One past the first candidate, because the loop condition decrements before the body runs. A
  // tail of exactly 22 bytes starts at 1 and tries position 0 once.
  std::size_t pos = tail.size() - kEndRecordSize + 1;
  while (pos-- > 0) {
    if (auto bounds = AcceptEndRecord(reader, tail, pos, tail_start, limits)) return AcceptedEndRecord{pos, *bounds};
  }
  return std::nullopt;
}

// Fields stored as 0xFFFFFFFF are in the ZIP64 extra field, in this order.
bool ApplyZip64Extra(CentralEntry& entry, std::span<const std::uint8_t> extra) {
  std::uint64_t* fields[] = {&entry.uncompressed_size, &entry.compressed_size, &entry.local_header_offset};
  const auto data = FindExtraField(extra, kZip64ExtraId);
  std::size_t at = 0;
  for (std::uint64_t* field : fields) {
    // A field that fits in 32 bits takes no room in the extra data. If only the compressed size
    // holds the marker, its value is the first 8 bytes, not the second.
    if (*field != kZip64Marker) continue;
    // Reached only for a field that needs its 64-bit value, so an entry without markers is
    // accepted with no ZIP64 extra field at all.
    if (!data || data->size() - at < 8) return false;
    *field = LoadLe64(data->data() + at);
    at += 8;
  }
  return true;
}

// `h` must point to a record whose full stated length lies in the buffer, as ParseCentralEntries
// checks before calling. The directory offset stays unset here, because a single record does not
// tell it.
std::optional<CentralEntry> EntryFromHeader(const std::uint8_t* h, std::uint64_t position, std::uint64_t record_size,
                                            const ReaderLimits& limits) {
  CentralEntry entry;
  const std::string_view stored(reinterpret_cast<const char*>(h + kCentralHeaderSize), LoadLe16(h + 28));
  const std::span<const std::uint8_t> extra(h + kCentralHeaderSize + stored.size(), LoadLe16(h + 30));
  entry.version_made_by = LoadLe16(h + 4);
  entry.flags = LoadLe16(h + 8);
  entry.method = LoadLe16(h + 10);
  entry.crc32 = LoadLe32(h + 16);
  entry.compressed_size = LoadLe32(h + 20);
  entry.uncompressed_size = LoadLe32(h + 24);
  entry.external_attributes = LoadLe32(h + 38);
  entry.local_header_offset = LoadLe32(h + 42);
  // Counted from the start of the directory, not of the archive; EntriesFitBeforeDirectory uses it
  // to find the raw header again.
  entry.record_offset = position;
  entry.record_size = record_size;
  if (limits.zip64 && !ApplyZip64Extra(entry, extra)) return std::nullopt;
  entry.name = DecodeEntryName(stored, entry.flags, entry.version_made_by, extra);
  return entry;
}

EntryReadError UnsupportedReason(const CentralEntry& entry) {
  // Encryption is tested first, so an encrypted entry with an unknown method is reported as
  // encrypted.
  if (entry.flags & (kFlagEncrypted | kFlagStrongEncryption)) return EntryReadError::kEncrypted;
  if ((entry.flags & kFlagPatchData) || (entry.method != kMethodStored && entry.method != kMethodDeflate)) {
    return EntryReadError::kUnsupportedMethod;
  }
  return EntryReadError::kNone;
}

// Runs before any buffer is sized from the entry, so the sizes an archive states cannot ask for
// more memory than the limits allow.
EntryReadError CheckEntryIsReadable(const CentralEntry& entry, const ReaderLimits& limits) {
  if (const EntryReadError reason = UnsupportedReason(entry); reason != EntryReadError::kNone) return reason;
  // Deflate may grow incompressible data a little (5 bytes per stored block of up to 64 KiB).
  const std::uint64_t max_compressed = limits.max_entry_bytes + limits.max_entry_bytes / 1024 + 1024;
  // For a limit of 64 MiB the allowance is 65536 + 1024 bytes, well above the 5120 bytes that 1024
  // stored blocks add.
  if (entry.uncompressed_size > limits.max_entry_bytes || entry.compressed_size > max_compressed) {
    return EntryReadError::kTooLarge;
  }
  if (entry.method == kMethodStored && entry.compressed_size != entry.uncompressed_size) {
    return EntryReadError::kSizeMismatch;
  }
  return EntryReadError::kNone;
}

// Where the entry's data starts, after the local header's own name and extra field, which may
// be longer than the directory's record says: data that then runs into the directory would be
// read from the directory's bytes, and whatever is built from the directory moves them.
std::optional<std::uint64_t> LocateEntryData(const RangeReader& reader, const CentralEntry& entry,
                                             EntryReadError& error) {
  std::uint8_t local[kLocalHeaderSize] = {};
  if (!reader(entry.local_header_offset, std::span<std::uint8_t>(local, sizeof local))) {
    error = EntryReadError::kReadFailed;
    return std::nullopt;
  }
  if (LoadLe32(local) != kLocalHeaderSignature) {
    error = EntryReadError::kBadLocalHeader;
    return std::nullopt;
  }
  // The lengths come from the local header, which may differ from the directory's. A header at
  // 1000 with a 10-byte name and a 20-byte extra field puts the data at 1060.
  const std::uint64_t data_offset =
      entry.local_header_offset + kLocalHeaderSize + LoadLe16(local + 26) + LoadLe16(local + 28);
  // Data may end exactly at the directory but not beyond. This needs the entry's directory_offset
  // to be filled in, which parsing alone does not do.
  if (data_offset > entry.directory_offset || entry.directory_offset - data_offset < entry.compressed_size) {
    error = EntryReadError::kOverlapsDirectory;
    return std::nullopt;
  }
  return data_offset;
}

// `out` is resized to the stated size and serves as the hard bound for the output. A stream that
// yields more fails in the decompressor, and one that yields less fails the comparison at the end.
bool Inflate(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out, std::uint64_t expected_size) {
  out.resize(static_cast<std::size_t>(expected_size));
  const std::size_t written =
      miniz::tinfl_decompress_mem_to_mem(out.data(), out.size(), stream.data(), stream.size(), 0);
  return written != miniz::TINFL_DECOMPRESS_MEM_TO_MEM_FAILED && written == expected_size;
}

// The stored bytes decoded and checked: `contents` views `stored` or `scratch`.
EntryReadError DecodeEntryData(std::span<const std::uint8_t> stored, const CentralEntry& entry,
                               std::vector<std::uint8_t>& scratch, std::span<const std::uint8_t>& contents) {
  // `contents` is left untouched when inflation fails but is already set when the CRC differs, so
  // callers must look at the result before using it.
  if (entry.method == kMethodDeflate) {
    if (!Inflate(stored, scratch, entry.uncompressed_size)) return EntryReadError::kCorruptData;
    contents = std::span<const std::uint8_t>(scratch.data(), static_cast<std::size_t>(entry.uncompressed_size));
  } else {
    contents = stored;
  }
  return Crc32Of(contents) == entry.crc32 ? EntryReadError::kNone : EntryReadError::kCrcMismatch;
}

// What no tool writes: a stored entry whose two sizes differ (an encrypted one carries its
// 12-byte header on top), or data reaching into the directory or past it. Accepting such an
// entry would let its damage travel into anything built from the directory. Only what the
// directory says is counted here, the fixed local header and the entry's name; the local
// header's own lengths are counted when the entry is read (LocateEntryData).
bool EntryFitsBeforeDirectory(const CentralEntry& entry, std::uint64_t name_size, std::uint64_t directory_offset) {
  // Encrypted entries are let through here so that the directory still opens; reading one is
  // refused later by UnsupportedReason.
  const bool encrypted = (entry.flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0;
  if (entry.method == kMethodStored && !encrypted && entry.compressed_size != entry.uncompressed_size) return false;
  const std::uint64_t header_size = kLocalHeaderSize + name_size;
  // Each test keeps the next subtraction from wrapping. With the directory at 1000, a header at
  // 900 and a 10-byte name, 100 - 40 leaves room for 60 compressed bytes.
  return entry.local_header_offset <= directory_offset &&
         directory_offset - entry.local_header_offset >= header_size &&
         directory_offset - entry.local_header_offset - header_size >= entry.compressed_size;
}

bool EntriesFitBeforeDirectory(const CentralDirectory& directory, const std::vector<CentralEntry>& entries) {
  return std::all_of(entries.begin(), entries.end(), [&](const CentralEntry& e) {
    // The length is taken from the raw header because the decoded name can be longer: the code
    // page 437 byte 0x82 becomes the two UTF-8 bytes of U+00E9.
    const std::uint64_t name_size = LoadLe16(directory.directory_bytes.data() + e.record_offset + 28);
    return EntryFitsBeforeDirectory(e, name_size, directory.directory_offset);
  });
}

EntryReadResult Failure(EntryReadError error) { return EntryReadResult{std::nullopt, error}; }

// Where the data of an entry this reader can unpack within the limits starts.
std::optional<std::uint64_t> LocateReadableData(const RangeReader& reader, const CentralEntry& entry,
                                                const ReaderLimits& limits, EntryReadError& error) {
  error = CheckEntryIsReadable(entry, limits);
  // LocateEntryData writes `error` only when it fails, so the kNone set by the check above still
  // stands on success.
  return error == EntryReadError::kNone ? LocateEntryData(reader, entry, error) : std::nullopt;
}

}  // namespace

// Looks at flags and method only; size limits and the position of the data are left to the reading
// functions.
bool IsSupportedEntry(const CentralEntry& entry) { return UnsupportedReason(entry) == EntryReadError::kNone; }

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes below 0x80 are their own code points, and the rest index the table from 0x80: 0x82
    // takes element 2, U+00E9.
    AppendUtf8(out, b < 0x80 ? b : static_cast<std::uint32_t>(kCp437High[b - 0x80]));
  }
  return out;
}

// Sources are tried from the most to the least explicit: the UTF-8 flag, the Unicode path field,
// the host system, then code page 437. A flagged name is returned as stored, without a validity
// check.
std::string DecodeEntryName(std::string_view stored, std::uint16_t flags, std::uint16_t version_made_by,
                            std::span<const std::uint8_t> extra) {
  if (flags & kFlagUtf8Names) return std::string(stored);
  // The field holds a version byte, a 4-byte CRC of the stored name and then the UTF-8 name, so
  // anything under 5 bytes cannot be used.
  if (const auto unicode = FindExtraField(extra, kUnicodePathExtraId); unicode && unicode->size() >= 5) {
    const std::span<const std::uint8_t> stored_bytes(reinterpret_cast<const std::uint8_t*>(stored.data()),
                                                     stored.size());
    const std::string_view name(reinterpret_cast<const char*>(unicode->data() + 5), unicode->size() - 5);
    // A tool that renamed the entry without knowing the field leaves a stale one behind.
    if ((*unicode)[0] == 1 && LoadLe32(unicode->data() + 1) == Crc32Of(stored_bytes) && IsValidUtf8(name)) {
      return std::string(name);
    }
  }
  // The high byte names the host: 0x031E gives 3, Unix. On such hosts the bytes C3 A9 stay one
  // character, U+00E9, while from another host they decode to U+251C and U+2310.
  const std::uint8_t host = static_cast<std::uint8_t>(version_made_by >> 8);
  if ((host == kHostUnix || host == kHostMacOs) && IsValidUtf8(stored)) return std::string(stored);
  return Cp437ToUtf8(stored);
}

bool SameEntryName(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so names of different length cannot match. "DATA\A.BIN" and
  // "data/a.bin" are the same name, but letters outside ASCII must agree exactly.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldNameByte(a[i]) != FoldNameByte(b[i])) return false;
  }
  return true;
}

// With duplicate names the first in directory order wins. The pointer leads into `entries` and is
// valid only until that vector changes or goes away.
const CentralEntry* FindEntry(const std::vector<CentralEntry>& entries, std::string_view name) {
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const CentralEntry& e) { return SameEntryName(e.name, name); });
  return it == entries.end() ? nullptr : &*it;
}

// The position returned is within `tail`; add `tail_start` for the offset in the archive.
std::optional<std::size_t> FindEndRecord(const RangeReader& reader, std::span<const std::uint8_t> tail,
                                         std::uint64_t tail_start, const ReaderLimits& limits) {
  const auto found = SearchEndRecord(reader, tail, tail_start, limits);
  if (!found) return std::nullopt;
  return found->position;
}

DirectoryReadResult ReadCentralDirectoryDetailed(const RangeReader& reader, std::uint64_t archive_size,
                                                 const ReaderLimits& limits) {
  if (archive_size < kEndRecordSize) return {std::nullopt, DirectoryReadError::kNoEndRecord};
  // An archive shorter than the search window is read whole, with tail_start 0. An end record that
  // starts before the window is not found.
  const std::uint64_t n = std::min(archive_size, kEndRecordSearchBytes);
  const std::uint64_t tail_start = archive_size - n;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(n), 0);
  if (!reader(tail_start, tail)) return {std::nullopt, DirectoryReadError::kReadFailed};

  const auto found = SearchEndRecord(reader, tail, tail_start, limits);
  if (!found) return {std::nullopt, DirectoryReadError::kNoEndRecord};
  const std::size_t pos = found->position;
  const DirectoryBounds& bounds = found->bounds;
  // Checked before the directory is read and parsed, so an excessive count costs only the tail.
  if (bounds.count > limits.max_entries) return {std::nullopt, DirectoryReadError::kTooManyEntries};

  CentralDirectory directory;
  directory.archive_size = archive_size;
  directory.end_record_offset = tail_start + pos;
  directory.directory_offset = bounds.offset;
  directory.directory_size = bounds.size;
  directory.zip64 = bounds.zip64;
  // Runs from the end record to the archive's end, including its comment and any bytes after that.
  // With ZIP64 the extra end record and its locator lie before this point and are not included.
  directory.end_bytes.assign(tail.begin() + static_cast<std::ptrdiff_t>(pos), tail.end());

  // The directory ends where the accepted end record begins, so it lies inside the archive.
  directory.directory_bytes.assign(static_cast<std::size_t>(directory.directory_size), 0);
  if (!reader(directory.directory_offset, directory.directory_bytes)) {
    return {std::nullopt, DirectoryReadError::kReadFailed};
  }
  // The order matters: the fit test reads headers at each record_offset, which is known to lie
  // inside the bytes only once parsing has succeeded.
  auto entries = ParseCentralEntries(directory.directory_bytes, bounds.count, limits);
  if (!entries || !EntriesFitBeforeDirectory(directory, *entries)) {
    return {std::nullopt, DirectoryReadError::kBadDirectory};
  }
  // LocateEntryData compares against this value, so it must be set before the entries are handed
  // out.
  for (CentralEntry& entry : *entries) entry.directory_offset = directory.directory_offset;
  directory.entries = std::move(*entries);
  return {std::move(directory), DirectoryReadError::kNone};
}

std::optional<CentralDirectory> ReadCentralDirectory(const RangeReader& reader, std::uint64_t archive_size,
                                                     const ReaderLimits& limits) {
  return ReadCentralDirectoryDetailed(reader, archive_size, limits).directory;
}

// Strict about the whole span: records must follow each other without gaps, fill it exactly and
// match the expected count. One bad record discards the entire list, not just itself.
std::optional<std::vector<CentralEntry>> ParseCentralEntries(std::span<const std::uint8_t> directory,
                                                             std::uint64_t expected_count,
                                                             const ReaderLimits& limits) {
  std::vector<CentralEntry> entries;
  const std::uint64_t length = directory.size();
  std::uint64_t position = 0;
  // `position` never exceeds `length`, since a record is checked against the remaining bytes
  // before it is stepped over.
  while (length - position >= kCentralHeaderSize) {
    const std::uint8_t* h = directory.data() + position;
    if (LoadLe32(h) != kCentralHeaderSignature) return std::nullopt;
    // The three lengths are those of the name, the extra field and the comment. A 10-byte name, no
    // extra field and a 4-byte comment give 46 + 10 + 0 + 4 = 60.
    const std::uint64_t record_size =
        kCentralHeaderSize + LoadLe16(h + 28) + static_cast<std::uint64_t>(LoadLe16(h + 30)) + LoadLe16(h + 32);
    if (record_size > length - position) return std::nullopt;
    // Stops a directory that states a few entries but holds millions of records early.
    if (entries.size() >= expected_count) return std::nullopt;
    auto entry = EntryFromHeader(h, position, record_size, limits);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
    position += record_size;
  }
  // A remainder of 1 to 45 bytes ends the loop without being parsed and is refused here, as is a
  // directory with fewer records than stated.
  if (position != length || entries.size() != expected_count) return std::nullopt;
  return entries;
}

EntryReadResult ReadEntryDetailed(const RangeReader& reader, const CentralEntry& entry, const ReaderLimits& limits) {
  EntryReadError error = EntryReadError::kNone;
  const auto data_offset = LocateReadableData(reader, entry, limits, error);
  if (!data_offset) return Failure(error);

  // The size has passed the limits and the data is known to end before the directory, so this
  // allocation is bounded.
  std::vector<std::uint8_t> stored(static_cast<std::size_t>(entry.compressed_size));
  if (!reader(*data_offset, stored)) return Failure(EntryReadError::kReadFailed);
  std::vector<std::uint8_t> inflated;
  std::span<const std::uint8_t> contents;
  error = DecodeEntryData(stored, entry, inflated, contents);
  if (error != EntryReadError::kNone) return Failure(error);
  // `contents` views the buffer that is moved out here, so it is not used past this line; the
  // vector itself goes to the caller without a copy.
  return EntryReadResult{entry.method == kMethodDeflate ? std::move(inflated) : std::move(stored), error};
}

std::optional<std::vector<std::uint8_t>> ReadEntry(const RangeReader& reader, const CentralEntry& entry,
                                                   const ReaderLimits& limits) {
  return ReadEntryDetailed(reader, entry, limits).contents;
}

// Reads the local header but none of the data, so kNone means the entry is supported, within the
// limits and properly placed, not that its contents will unpack or match their CRC.
EntryReadError CheckEntryBounds(const RangeReader& reader, const CentralEntry& entry, const ReaderLimits& limits) {
  EntryReadError error = EntryReadError::kNone;
  LocateReadableData(reader, entry, limits, error);
  return error;
}

// Avoids copying: a stored entry's `contents` views `archive` itself, a deflated one's views
// `scratch`. The result therefore lasts only while both are kept unchanged, and reusing `scratch`
// for another entry can overwrite it.
EntryReadError UnpackEntry(std::span<const std::uint8_t> archive, const CentralEntry& entry,
                           const ReaderLimits& limits, std::vector<std::uint8_t>& scratch,
                           std::span<const std::uint8_t>& contents) {
  EntryReadError error = EntryReadError::kNone;
  const auto data_offset = LocateReadableData(MemoryRangeReader(archive), entry, limits, error);
  if (!data_offset) return error;
  // The reader has only vouched for the local header. The directory offset in the entry may lie
  // beyond this span, and subspan does no range check of its own.
  if (*data_offset > archive.size() || archive.size() - *data_offset < entry.compressed_size) {
    return EntryReadError::kReadFailed;
  }
  const auto stored = archive.subspan(static_cast<std::size_t>(*data_offset),
                                      static_cast<std::size_t>(entry.compressed_size));
  return DecodeEntryData(stored, entry, scratch, contents);
}

// The returned function holds a view, not a copy, so the bytes must outlive it.
RangeReader MemoryRangeReader(std::span<const std::uint8_t> bytes) {
  return [bytes](std::uint64_t offset, std::span<std::uint8_t> buffer) {
    // Comparing the offset first keeps the subtraction from wrapping. An empty read at exactly the
    // end succeeds, while a read that only partly fits fails and copies nothing.
    if (offset > bytes.size() || buffer.size() > bytes.size() - offset) return false;
    // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!buffer.empty()) std::memcpy(buffer.data(), bytes.data() + offset, buffer.size());
    return true;
  };
}

}  // namespace qlx::zip
