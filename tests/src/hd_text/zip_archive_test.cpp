/*
 * Tests the reading of ZIP archives and the overlay that serves an archive with some of its
 * entries replaced. A typical case builds an archive in memory, finds its directory, reads entries
 * through a range reader and compares contents or the exact error. Overlay cases go on to join the
 * stored bytes before the overlay's base with the overlay's own bytes, then read the result back
 * as a new archive. Damaged input is made by patching header fields at known offsets, so those
 * tests depend on the positions the builder reports. The last part compares results with zip,
 * unzip and Python's zipfile, and skips where a needed program is not installed.
 */
#include "hd_text/zip_archive.h"

#include <fcntl.h>
#include "programs/child_process.h"
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/font_archive.h"
#include "fixtures/tool_zips.h"
#include "fixtures/zip_writer.h"
#include "fuzz_hd_text/read_back_oracle.h"

// Entry descriptions name only the fields a case changes; g++ 12 warns about the rest.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using cvn::fixtures::BuildZip;
using cvn::fixtures::BytesOf;
using cvn::fixtures::ZipBuilt;
using cvn::fixtures::ZipEndRecord;
using cvn::fixtures::ZipEntryDesc;
using cvn::fixtures::ZipDesc;
using cvn::zip::BuildOverlay;
using cvn::zip::CentralDirectory;
using cvn::zip::EntryReadError;
using cvn::zip::MemoryRangeReader;
using cvn::zip::ReadCentralDirectory;
using cvn::zip::ReadEntry;
using cvn::zip::ReadEntryDetailed;
using cvn::zip::Replacement;

// Stores the low byte first, as ZIP fields are laid out. Access through at() throws on a wrong
// offset, so a mistaken position fails the test instead of writing past the buffer.
void Put16(std::vector<std::uint8_t>& b, std::uint64_t at, std::uint16_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

// Writes the low half first, so 0x10000001 lands as the bytes 01 00 00 10.
void PutLe32(std::vector<std::uint8_t>& b, std::uint64_t at, std::uint32_t v) {
  Put16(b, at, static_cast<std::uint16_t>(v));
  Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Gives the same bytes for the same arguments, so a test can call it again for the expected value.
// Results stay within 0 to seed + 2 and repeat after 251 bytes, which lets them deflate well: seed
// 1 starts 3, 2, 1, because 7, 38 and 69 are taken modulo 4.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 31 + seed * 7) % 251 % (seed + 3));
  return out;
}

// Passes the vector's true size along with the reader. Tests that need a wrong size or a failing
// reader call ReadCentralDirectory themselves.
std::optional<CentralDirectory> ReadDirectory(const std::vector<std::uint8_t>& archive) {
  return ReadCentralDirectory(MemoryRangeReader(archive), archive.size());
}

// Tests address these three entries by index: 0 is deflated, 1 is stored with 777 bytes, 2 is the
// small deflated readme.txt. Changing their order, methods or sizes breaks the damage table and
// the overlay tests.
ZipDesc TwoEntryDesc() {
  ZipDesc desc;
  desc.entries.push_back({.name = "ui/fonts/fonts_360_HD.xmlb", .data = Pattern(5000, 1), .method = 8});
  desc.entries.push_back({.name = "textures/fonts/Big.igb", .data = Pattern(777, 2), .method = 0});
  desc.entries.push_back({.name = "readme.txt", .data = BytesOf("plain words\n"), .method = 8});
  return desc;
}

// Compares what the reader found with the positions the builder recorded while writing, so neither
// side is checked against its own arithmetic.
TEST(ZipRead, ReadsDirectoryAndEntriesOfASoundArchive) {
  ZipDesc desc = TwoEntryDesc();
  desc.comment = "a comment";
  desc.trailing = "tail!";
  const ZipBuilt built = BuildZip(desc);
  const auto dir = ReadDirectory(built.bytes);
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->archive_size, built.bytes.size());
  EXPECT_EQ(dir->directory_offset, built.directory_at);
  EXPECT_EQ(dir->directory_size, built.directory_size);
  EXPECT_EQ(dir->end_record_offset, built.end_record_at);
  // The kept end bytes run from the end record to the archive's last byte: 22 fixed bytes, 9 of
  // comment and 5 of trailing data make 36.
  EXPECT_EQ(dir->end_bytes.size(), 22u + desc.comment.size() + desc.trailing.size());
  ASSERT_EQ(dir->entries.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& e = dir->entries[i];
    EXPECT_EQ(e.name, desc.entries[i].name);
    EXPECT_EQ(e.method, desc.entries[i].method);
    EXPECT_EQ(e.uncompressed_size, desc.entries[i].data.size());
    EXPECT_EQ(e.local_header_offset, built.local_header_at[i]);
    // The record offset counts from the start of the directory, while the builder reports
    // positions from the start of the archive, hence the subtraction.
    EXPECT_EQ(e.record_offset, built.central_record_at[i] - built.directory_at);
    // A directory record has 46 fixed bytes before its name. The sum is exact here because these
    // entries carry neither an extra field nor a comment.
    EXPECT_EQ(e.record_size, 46 + e.name.size());
    EXPECT_EQ(ReadEntry(MemoryRangeReader(built.bytes), e), desc.entries[i].data) << e.name;
  }
}

TEST(ZipRead, SmallestArchives) {
  // An end record without a comment takes 22 bytes, so 21 bytes cannot hold one whatever their
  // values.
  EXPECT_FALSE(ReadDirectory(std::vector<std::uint8_t>(21, 0)));
  // An archive without entries is just its end record: the directory has size 0 at offset 0 and
  // ends at position 0, where the record begins.
  const auto bare = BytesOf(ZipEndRecord(0, 0, 0, 0));
  const auto dir = ReadDirectory(bare);
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->entries.empty());
  EXPECT_EQ(dir->end_bytes.size(), 22u);
}

TEST(ZipRead, FalseEndRecordInTheCommentIsSkipped) {
  ZipDesc desc = TwoEntryDesc();
  // The false record states 3 entries, a directory of 10 bytes and offset 20. Those add up to 30,
  // far before its own position behind more than 777 bytes of data, so the search must go on to
  // the real record.
  desc.comment = "before " + ZipEndRecord(3, 10, 20, 0) + " after";
  const ZipBuilt built = BuildZip(desc);
  const auto dir = ReadDirectory(built.bytes);
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->end_record_offset, built.end_record_at);
  EXPECT_EQ(dir->entries.size(), 3u);
}

TEST(ZipRead, AcceptedEndRecordIsFinalEvenWhenItsDirectoryFails) {
  // A record in the comment whose offset and size add up to its own position, over four
  // bytes of comment that are no directory: the real record further back is not tried.
  ZipDesc desc = TwoEntryDesc();
  // Built once without a comment to learn where the end record falls. The comment comes after that
  // record, so adding one leaves the position unchanged.
  const ZipBuilt plain = BuildZip(desc);
  // The false record follows the real one's 22 fixed bytes and the four X characters.
  const std::uint64_t fake_at = plain.end_record_at + 22 + 4;
  desc.comment = "XXXX" + ZipEndRecord(1, 4, static_cast<std::uint32_t>(fake_at - 4), 0);
  const ZipBuilt built = BuildZip(desc);
  EXPECT_FALSE(ReadDirectory(built.bytes));
}

// Each case changes one property of an archive that reads when left alone, and the directory read
// must refuse it. Offsets are relative to the end record or to a directory record, as ZIP lays out
// their fields.
TEST(ZipRead, TableOfDamagedDirectories) {
  struct Case {
    const char* what;
    std::function<void(ZipBuilt&)> damage;
  };
  const Case cases[] = {
      {"one spare byte after the last record",
       [](ZipBuilt& b) {
         // The inserted byte pushes the end record back by one, so its size field is now at the
         // old position + 1 + 12. Raising the size by one keeps offset plus size equal to the
         // record's position, and the spare byte stays the sole fault.
         b.bytes.insert(b.bytes.begin() + static_cast<std::ptrdiff_t>(b.end_record_at), 0);
         PutLe32(b.bytes, b.end_record_at + 1 + 12, static_cast<std::uint32_t>(b.directory_size + 1));
       }},
      {"one entry more than stated",
       [](ZipBuilt& b) { Put16(b.bytes, b.end_record_at + 8, 2); Put16(b.bytes, b.end_record_at + 10, 2); }},
      {"one entry fewer than stated",
       [](ZipBuilt& b) { Put16(b.bytes, b.end_record_at + 8, 4); Put16(b.bytes, b.end_record_at + 10, 4); }},
      {"disk entry count differing from the total",
       [](ZipBuilt& b) { Put16(b.bytes, b.end_record_at + 8, 2); }},
      {"a disk number", [](ZipBuilt& b) { Put16(b.bytes, b.end_record_at + 4, 1); }},
      {"a directory start disk", [](ZipBuilt& b) { Put16(b.bytes, b.end_record_at + 6, 1); }},
      {"comment longer than the bytes after the record",
       [](ZipBuilt& b) { Put16(b.bytes, b.end_record_at + 20, 1); }},
      {"directory not ending at the end record",
       [](ZipBuilt& b) { PutLe32(b.bytes, b.end_record_at + 16, static_cast<std::uint32_t>(b.directory_at + 1)); }},
      {"wrong record signature", [](ZipBuilt& b) { b.bytes[b.central_record_at[1]] = 'Q'; }},
      {"record overrunning the directory",
       [](ZipBuilt& b) { Put16(b.bytes, b.central_record_at[2] + 32, 1); }},
      {"a stored entry whose two sizes differ",
       [](ZipBuilt& b) { PutLe32(b.bytes, b.central_record_at[1] + 24, 778); }},
      {"a stored entry whose data would run past the archive's end",
       [](ZipBuilt& b) {
         // Both sizes get the same value, because a stored entry with differing sizes is refused
         // for that reason already and the range would go untested.
         PutLe32(b.bytes, b.central_record_at[1] + 20, 0x10000001);
         PutLe32(b.bytes, b.central_record_at[1] + 24, 0x10000001);
       }},
      {"the last entry's data running one byte into the directory",
       [](ZipBuilt& b) {
         // Reads the compressed size back from its two low bytes, which is enough for the
         // twelve-byte readme, and adds one. The entry is deflated, so its two sizes may differ
         // and only the overlap remains to be refused.
         const std::uint64_t at = b.central_record_at[2] + 20;
         PutLe32(b.bytes, at, static_cast<std::uint32_t>(b.bytes[at] | (b.bytes[at + 1] << 8)) + 1);
       }},
      {"a local header inside the directory",
       [](ZipBuilt& b) { PutLe32(b.bytes, b.central_record_at[0] + 42, static_cast<std::uint32_t>(b.directory_at)); }},
  };
  for (const Case& c : cases) {
    // A fresh archive for each case keeps the damage of one from carrying over into the next.
    ZipBuilt built = BuildZip(TwoEntryDesc());
    c.damage(built);
    EXPECT_FALSE(ReadDirectory(built.bytes)) << c.what;
  }
}

TEST(ZipRead, FailedReadsEndTheOperation) {
  const ZipBuilt built = BuildZip(TwoEntryDesc());
  int calls = 0;
  const auto inner = MemoryRangeReader(built.bytes);
  // Lets the first read through and fails the second without touching the buffer: the counter is 1
  // on the first call and passes the test, then 2 on the next and does not.
  const cvn::zip::RangeReader second_read_fails = [&](std::uint64_t offset, std::span<std::uint8_t> buf) {
    return ++calls < 2 && inner(offset, buf);
  };
  EXPECT_FALSE(ReadCentralDirectory(second_read_fails, built.bytes.size()));
  // Exactly two calls means that the reader neither retried nor read on after the failure.
  EXPECT_EQ(calls, 2);
  // A size larger than the real archive makes the tail read fail.
  EXPECT_FALSE(ReadCentralDirectory(inner, built.bytes.size() + 1));
}

// Pairs each damaged entry with the exact error expected, so a refusal for another reason also
// fails. Fields left out of a description keep the builder's defaults.
TEST(ZipEntry, TableOfUnreadableEntries) {
  struct Case {
    const char* what;
    ZipEntryDesc entry;
    EntryReadError error;
  };
  const auto data = Pattern(3000, 5);
  const auto stored_data = BytesOf("0123456789");
  // The limit plus one has to fit the 32-bit size field. A limit of 0xFFFFFFFF or more would wrap
  // in this cast and the case would no longer state an oversized entry.
  constexpr auto kOverLimit = static_cast<std::uint32_t>(cvn::zip::kMaxEntryBytes + 1);
  const Case cases[] = {
      {"encrypted", {.name = "a", .data = data, .flags = 1}, EntryReadError::kEncrypted},
      {"method 12", {.name = "a", .data = data, .method = 12}, EntryReadError::kUnsupportedMethod},
      {"method 14", {.name = "a", .data = data, .method = 14}, EntryReadError::kUnsupportedMethod},
      {"stored sizes 10 and 11",
       {.name = "a", .data = stored_data, .method = 0, .uncompressed_size = 11},
       EntryReadError::kSizeMismatch},
      {"deflate declared one byte longer",
       {.name = "a", .data = data, .uncompressed_size = 3001}, EntryReadError::kCorruptData},
      {"deflate declared one byte shorter",
       {.name = "a", .data = data, .uncompressed_size = 2999}, EntryReadError::kCorruptData},
      {"deflate stream cut short",
       {.name = "a", .data = data, .compressed_size = 20}, EntryReadError::kCorruptData},
      {"crc mismatch", {.name = "a", .data = data, .crc32 = 0x12345678}, EntryReadError::kCrcMismatch},
      {"stored crc mismatch", {.name = "a", .data = stored_data, .method = 0, .crc32 = 1},
       EntryReadError::kCrcMismatch},
      {"declared size over the limit", {.name = "a", .data = data, .uncompressed_size = 0xFFFFFFFF},
       EntryReadError::kTooLarge},
      {"stored size over the limit",
       {.name = "a", .data = stored_data, .method = 0, .compressed_size = kOverLimit, .uncompressed_size = kOverLimit},
       EntryReadError::kTooLarge},
      {"local extra field running into the directory",
       {.name = "a", .data = stored_data, .method = 0, .local_extra_length = 1}, EntryReadError::kOverlapsDirectory},
  };
  // The entry comes from its record alone: the directory read refuses some of these already,
  // and the entry read must hold on its own for callers that keep entries.
  for (const Case& c : cases) {
    // The archive holds this entry alone, so its directory is a single record and can be passed on
    // whole.
    const ZipBuilt built = BuildZip(ZipDesc{.entries = {c.entry}});
    const std::span<const std::uint8_t> record(built.bytes.data() + built.directory_at, built.directory_size);
    // The parser gets the directory's bytes and an entry count but not their place in the archive.
    // The directory offset is therefore filled in by hand below, and the overlap case depends on
    // it.
    auto entries = cvn::zip::ParseCentralEntries(record, 1);
    ASSERT_TRUE(entries) << c.what;
    (*entries)[0].directory_offset = built.directory_at;
    const auto result = ReadEntryDetailed(MemoryRangeReader(built.bytes), (*entries)[0]);
    EXPECT_FALSE(result.contents) << c.what;
    EXPECT_EQ(result.error, c.error) << c.what;
    EXPECT_FALSE(ReadEntry(MemoryRangeReader(built.bytes), (*entries)[0])) << c.what;
  }
}

// Encryption puts a 12-byte header before a stored entry's data, so its sizes differ: the
// directory stands, and the entry is refused as encrypted (what the update's message names).
TEST(ZipEntry, EncryptedStoredEntryKeepsTheDirectoryReadable) {
  // The 22 data bytes are the 12-byte header plus 10 of content, so the record states 22 and 10.
  // The same difference without the encryption flag makes the directory read fail, as the damage
  // table shows.
  const ZipBuilt built = BuildZip(ZipDesc{
      .entries = {{.name = "a", .data = Pattern(22, 4), .method = 0, .flags = 1, .uncompressed_size = 10}}});
  const auto dir = ReadDirectory(built.bytes);
  ASSERT_TRUE(dir);
  EXPECT_EQ(ReadEntryDetailed(MemoryRangeReader(built.bytes), dir->entries[0]).error, EntryReadError::kEncrypted);
}

TEST(ZipEntry, OversizedEntryIsRefusedBeforeAnyRead) {
  const ZipBuilt built = BuildZip(ZipDesc{.entries = {{.name = "a", .data = Pattern(10, 1)}}});
  auto dir = ReadDirectory(built.bytes);
  ASSERT_TRUE(dir);
  auto entry = dir->entries[0];
  // Changes a copy of the parsed entry, so the archive itself stays sound and the declared size
  // alone can cause the refusal.
  entry.uncompressed_size = cvn::zip::kMaxEntryBytes + 1;
  int reads = 0;
  // Counts each call and fails it. A read attempted before the size check would show both in the
  // count and in a different error.
  const cvn::zip::RangeReader counting = [&](std::uint64_t, std::span<std::uint8_t>) {
    ++reads;
    return false;
  };
  EXPECT_EQ(ReadEntryDetailed(counting, entry).error, EntryReadError::kTooLarge);
  EXPECT_EQ(reads, 0);
  // The limit itself is allowed. The entry still cannot be read, as the reader fails, but the
  // error must then be a different one.
  entry.uncompressed_size = cvn::zip::kMaxEntryBytes;
  EXPECT_NE(ReadEntryDetailed(counting, entry).error, EntryReadError::kTooLarge);
}

TEST(ZipEntry, DataStartsAfterTheLocalHeadersOwnNameAndExtra) {
  // The data begins after the local header's 30 fixed bytes, its name and its extra field. A
  // reader that forgot the extra field would return bytes shifted from the expected ones.
  ZipDesc desc{.entries = {{.name = "x.bin", .data = Pattern(100, 3), .extra = std::string(9, 'E')}}};
  ZipBuilt built = BuildZip(desc);
  auto dir = ReadDirectory(built.bytes);
  ASSERT_TRUE(dir);
  EXPECT_EQ(ReadEntry(MemoryRangeReader(built.bytes), dir->entries[0]), desc.entries[0].data);
  // A wrong local signature, or a local header beyond the archive, is refused.
  built.bytes[built.local_header_at[0] + 2] = 0;
  // The directory was read before the signature was damaged, so it is the entry read that has to
  // notice.
  EXPECT_EQ(ReadEntryDetailed(MemoryRangeReader(built.bytes), dir->entries[0]).error,
            EntryReadError::kBadLocalHeader);
  // The offset fits in 32 bits but lies far outside this small archive, so the header cannot be
  // fetched at all. That is reported as a failed read, not as a bad header.
  auto far = dir->entries[0];
  far.local_header_offset = 0xFFFFFFF0;
  EXPECT_EQ(ReadEntryDetailed(MemoryRangeReader(built.bytes), far).error, EntryReadError::kReadFailed);
}

// A stored empty entry has no data bytes, while a valid deflate stream has some even for empty
// content. The two therefore take different paths to the same result.
TEST(ZipEntry, EmptyEntriesBothWays) {
  ZipDesc desc{.entries = {{.name = "empty.stored", .data = {}, .method = 0},
                           {.name = "empty.deflate", .data = {}, .method = 8}}};
  const ZipBuilt built = BuildZip(desc);
  const auto dir = ReadDirectory(built.bytes);
  ASSERT_TRUE(dir);
  for (const auto& e : dir->entries) {
    const auto contents = ReadEntry(MemoryRangeReader(built.bytes), e);
    // An empty result and a failed one differ: the optional must hold a value, and that value must
    // be empty.
    ASSERT_TRUE(contents) << e.name;
    EXPECT_TRUE(contents->empty());
  }
}

// The characters @ [ ` { sit just outside the ASCII letter ranges. [ and { differ in the same
// single bit as a capital and its small letter, so folding by that bit alone would wrongly match
// them.
TEST(ZipNames, SameEntryNameFoldsAsciiCaseAndBackslashes) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"textures/fonts/Big.igb", "TEXTURES\\fonts\\big.IGB", true},
      {"a/b", "a/b", true},
      {"a/b", "a/b/", false},
      {"a_b", "a-b", false},
      {"\xC3\x84", "\xC3\xA4", false},  // non-ASCII letters are compared as they are
      {"@[`{", "@[`{", true},
      {"[", "{", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(cvn::zip::SameEntryName(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(ZipNames, FindEntryTakesTheFirstMatchInDirectoryOrder) {
  std::vector<cvn::zip::CentralEntry> entries(3);
  entries[0].name = "A.txt";
  entries[1].name = "a.txt";
  entries[2].name = "b.txt";
  // Both A.txt and a.txt match without regard to case, so the earlier one wins. The result points
  // into the vector and is valid only while the vector stays unchanged.
  EXPECT_EQ(cvn::zip::FindEntry(entries, "a.TXT"), &entries[0]);
  EXPECT_EQ(cvn::zip::FindEntry(entries, "B.txt"), &entries[2]);
  EXPECT_EQ(cvn::zip::FindEntry(entries, "c.txt"), nullptr);
}

// Builds the archive a client of the overlay would see: the stored bytes before the base, then the
// overlay's bytes. What the stored archive holds from the base on, its old directory and end
// record, is left out because the overlay brings its own.
std::vector<std::uint8_t> Served(const std::vector<std::uint8_t>& stored, const cvn::zip::Overlay& o) {
  std::vector<std::uint8_t> out(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(o.base));
  const std::size_t at = out.size();
  // The vector must reach its full size before a span is taken over it, since growing it later
  // could move the buffer.
  out.resize(at + o.size());
  o.Read(0, std::span<std::uint8_t>(out).subspan(at));
  return out;
}

TEST(ZipOverlay, ServedArchiveYieldsReplacementsAndOriginals) {
  ZipDesc desc = TwoEntryDesc();
  desc.comment = "keep me";
  desc.trailing = "trailing bytes";
  // This spelling differs in case from the name asked for below, which shows that the lookup folds
  // case while the result keeps the directory's spelling.
  desc.entries[1].name = "Textures/Fonts/Big.igb";
  const ZipBuilt built = BuildZip(desc);
  const auto dir = ReadDirectory(built.bytes);
  ASSERT_TRUE(dir);

  const std::vector<Replacement> replacements = {
      {"textures\\fonts\\big.IGB", Pattern(20000, 9)},
      {"readme.txt", BytesOf("new words")},
  };
  const auto overlay = BuildOverlay(*dir, replacements);
  ASSERT_TRUE(overlay);
  // The overlay starts where the old directory did, so kept entries stay at their stored offsets
  // and their data is not rewritten.
  EXPECT_EQ(overlay->base, dir->directory_offset);
  EXPECT_EQ(overlay->replaced, 2u);
  // The new local header carries the directory's spelling of the name.
  const std::string stored_name = desc.entries[1].name;
  // The first piece opens with a new local header, whose name follows 30 fixed bytes.
  const std::vector<std::uint8_t>& header = overlay->pieces.front();
  EXPECT_EQ(std::string(header.begin() + 30, header.begin() + 30 + stored_name.size()),
            stored_name);

  const auto served = Served(built.bytes, *overlay);
  const auto again = ReadDirectory(served);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->entries.size(), 3u);
  // The trailing text is 14 characters long and must still be the very end of the archive.
  EXPECT_EQ(std::string(again->end_bytes.end() - 14, again->end_bytes.end()), "trailing bytes");
  const auto reader = MemoryRangeReader(served);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(again->entries[i].name, desc.entries[i].name);
  EXPECT_EQ(ReadEntry(reader, again->entries[0]), desc.entries[0].data);
  EXPECT_EQ(ReadEntry(reader, again->entries[1]), replacements[0].bytes);
  EXPECT_EQ(ReadEntry(reader, again->entries[2]), replacements[1].bytes);
  // The replacement is stored, not deflated, and its flags are cleared.
  EXPECT_EQ(again->entries[1].method, 0);
  EXPECT_EQ(again->entries[1].flags, 0);
}

TEST(ZipOverlay, RefusesDuplicateAndUnknownReplacements) {
  const ZipBuilt built = BuildZip(TwoEntryDesc());
  const auto dir = ReadDirectory(built.bytes);
  ASSERT_TRUE(dir);
  // The two names differ in case alone and so mean the same entry; there is no telling which
  // contents should win.
  EXPECT_FALSE(BuildOverlay(*dir, {{"readme.txt", {1}}, {"README.TXT", {2}}}));
  EXPECT_FALSE(BuildOverlay(*dir, {{"missing.txt", {1}}}));
  // With nothing to replace, the overlay still supplies a directory and end record, and the served
  // archive must equal the stored one byte for byte.
  const auto none = BuildOverlay(*dir, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->replaced, 0u);
  EXPECT_EQ(Served(built.bytes, *none), built.bytes);
  auto short_end = *dir;
  // One byte short of the 22 fixed ones, the end bytes cannot hold a whole end record to rewrite.
  short_end.end_bytes.resize(21);
  EXPECT_FALSE(BuildOverlay(short_end, {}));
  auto stray_record = *dir;
  // A record needs at least 46 bytes, and only 10 are left from this offset to the end of the
  // directory.
  stray_record.entries[2].record_offset = stray_record.directory_bytes.size() - 10;
  EXPECT_FALSE(BuildOverlay(stray_record, {{"readme.txt", {1}}}));
}

// The end bytes move by the new local entries' length. A false record among them that adds up
// at its new position would be found first in the served archive, so no overlay is built.
TEST(ZipOverlay, FalseEndRecordThatAddsUpOnceMovedIsRefused) {
  const std::uint64_t end_record_at = BuildZip(TwoEntryDesc()).end_record_at;
  const Replacement replacement{"readme.txt", BytesOf("new")};
  // The end bytes shift by one new local header, its name and its data: 30 + 10 + 3 = 43 bytes.
  // The directory keeps its size, so nothing else moves them.
  const std::uint64_t moved_by = 30 + replacement.name.size() + replacement.bytes.size();
  const std::uint64_t fake_at = end_record_at + 22 + 1;  // after one byte of comment or trailing bytes
  const struct {
    const char* what;
    bool in_comment;
    std::uint64_t adds_up_at;
    bool built;
  } cases[] = {
      {"in the comment, adding up once moved", true, fake_at + moved_by, false},
      {"after the comment, adding up once moved", false, fake_at + moved_by, false},
      {"after the comment, adding up nowhere", false, fake_at + moved_by + 1, true},
  };
  for (const auto& c : cases) {
    ZipDesc desc = TwoEntryDesc();
    // With a directory size of 0, the record adds up only at the position equal to its stated
    // offset. In the stored archive it sits 43 or 44 bytes before that, so the real record is
    // still found there.
    const std::string fake = "X" + ZipEndRecord(0, 0, static_cast<std::uint32_t>(c.adds_up_at), 0);
    (c.in_comment ? desc.comment : desc.trailing) = fake;
    const ZipBuilt built = BuildZip(desc);
    const auto dir = ReadDirectory(built.bytes);
    ASSERT_TRUE(dir) << c.what;
    const auto overlay = BuildOverlay(*dir, {replacement});
    // The third case misses by a single byte and must give an overlay, so a builder that refused
    // whenever it saw a false record would fail here.
    EXPECT_EQ(overlay.has_value(), c.built) << c.what;
    if (!overlay) continue;
    const auto again = ReadDirectory(Served(built.bytes, *overlay));
    ASSERT_TRUE(again) << c.what;
    EXPECT_TRUE(cvn::zip::SameEntriesServed(*dir, *again, 1)) << c.what;
  }
}

// Each row compares the stored directory with one candidate and a stated number of replacements.
// The served directory has one, so both 0 and 2 must be rejected along with it.
TEST(ZipOverlay, SameEntriesServedTable) {
  const ZipBuilt built = BuildZip(TwoEntryDesc());
  const auto stored = ReadDirectory(built.bytes);
  ASSERT_TRUE(stored);
  const auto overlay = BuildOverlay(*stored, {{"readme.txt", BytesOf("new")}});
  ASSERT_TRUE(overlay);
  const auto served = ReadDirectory(Served(built.bytes, *overlay));
  ASSERT_TRUE(served);
  // Returns an altered copy of the served directory, so each row differs from the accepted one by
  // a single change.
  const auto changed = [&](std::function<void(CentralDirectory&)> change) {
    CentralDirectory d = *served;
    change(d);
    return d;
  };
  const struct {
    const char* what;
    CentralDirectory served;
    std::uint64_t replaced;
    bool same;
  } cases[] = {
      {"the stored directory itself", *stored, 0, true},
      {"the served one with its replacement", *served, 1, true},
      {"one replacement more than counted", *served, 0, false},
      {"one replacement fewer than counted", *served, 2, false},
      {"an entry lost", changed([](CentralDirectory& d) { d.entries.pop_back(); }), 1, false},
      {"two entries swapped", changed([](CentralDirectory& d) { std::swap(d.entries[0], d.entries[1]); }), 1, false},
      {"an entry renamed", changed([](CentralDirectory& d) { d.entries[0].name += "x"; }), 1, false},
      {"a kept entry pointing elsewhere", changed([](CentralDirectory& d) { d.entries[0].local_header_offset += 1; }),
       1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(cvn::zip::SameEntriesServed(*stored, c.served, c.replaced), c.same) << c.what;
}

// Inputs a fuzz run stopped on: the reader refuses each, or the overlay built from it reads back
// as the fuzz target holds it to, every entry that read when stored reading when served.
TEST(ZipOverlay, FoundInputsAreRefusedOrReadBack) {
  // The folder comes from a macro set outside the sources. If it names no directory, the iterator
  // throws and the test fails.
  const fs::path folder = CVN_ZIP_FINDINGS_DIR;
  int inputs = 0;
  for (const auto& file : fs::directory_iterator(folder)) {
    SCOPED_TRACE(file.path().filename().string());
    std::ifstream in(file.path(), std::ios::binary);
    // The empty braces stand for the end-of-stream iterator, so the vector takes the whole file.
    const std::vector<std::uint8_t> archive{std::istreambuf_iterator<char>(in), {}};
    ++inputs;
    const auto dir = ReadDirectory(archive);
    if (!dir) continue;
    std::vector<Replacement> replacements;
    std::vector<std::string> names;
    std::vector<bool> read_when_stored;
    for (const auto& entry : dir->entries) {
      // Noted by entry index before any overlay exists, as the later check needs to know which
      // entries read in the first place.
      read_when_stored.push_back(ReadEntry(MemoryRangeReader(archive), entry).has_value());
      // Replaces at most the first two entries with three bytes each. Should both names match the
      // same entry, the overlay is refused and the input counts as handled.
      if (replacements.size() < 2) {
        replacements.push_back({entry.name, {1, 2, 3}});
        names.push_back(entry.name);
      }
    }
    const auto overlay = BuildOverlay(*dir, replacements);
    if (!overlay) continue;
    EXPECT_TRUE(cvn::fuzz::ServedReadsBack(archive, *dir, read_when_stored, names, *overlay));
  }
  // Without this count an empty or wrong folder would pass with nothing tested. It must be raised
  // when an input is added.
  EXPECT_EQ(inputs, 5);
  // The first one's stored entry declares 106,364,159 bytes in an archive of 2,450.
  std::ifstream in(folder / "zip-overlay-roundtrip.zip", std::ios::binary);
  EXPECT_FALSE(ReadDirectory(std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in), {}}));
}

// The last entry's local header claims 8 bytes of extra field that its directory record does
// not list: counted from there, its data runs into the directory, whose bytes match its CRC-32.
// The entry does not read, stored or served; the served archive, whose directory alone agrees,
// reads back only when nothing asks for that entry.
TEST(ZipOverlay, AnEntryWhoseDataRunsIntoTheDirectoryDoesNotRead) {
  const std::vector<std::uint8_t> archive = cvn::fixtures::BuildFontArchiveOverlappingItsDirectory(
      cvn::fixtures::DefaultFontArchive());
  const auto dir = ReadDirectory(archive);
  ASSERT_TRUE(dir);
  const auto& readme = dir->entries.back();
  // Later checks name this entry and take it to be the last, so a change to the fixture's order
  // stops the test here.
  ASSERT_EQ(readme.name, "ui/readme.txt");
  EXPECT_EQ(ReadEntryDetailed(MemoryRangeReader(archive), readme).error, EntryReadError::kOverlapsDirectory);
  cvn::zip::CentralEntry unbounded = readme;  // as a reader that stops at the directory's record
  unbounded.directory_offset = UINT64_MAX;
  // With the directory bound lifted, the same entry reads and passes its CRC-32 check. The refusal
  // above therefore comes from the overlap rule and not from damaged data.
  EXPECT_TRUE(ReadEntry(MemoryRangeReader(archive), unbounded));
  EXPECT_TRUE(ReadEntry(MemoryRangeReader(archive), dir->entries.front()));

  const auto overlay = BuildOverlay(*dir, {{"textures/fonts/Font_Small.igb", {1, 2, 3}}});
  ASSERT_TRUE(overlay);
  const std::vector<std::uint8_t> served = cvn::fuzz::ServedBytes(archive, *overlay);
  const auto again = ReadDirectory(served);
  ASSERT_TRUE(again);
  EXPECT_TRUE(cvn::zip::SameEntriesServed(*dir, *again, 1));
  const std::size_t last = dir->entries.size() - 1;
  // An empty filter asks for all entries. The last row's filter asks for none, so its error can
  // come only from the wrong replacement count.
  const struct {
    const char* what;
    std::uint64_t replaced;
    cvn::zip::EntryFilter must_read;
    cvn::zip::ReadBackError error;
  } cases[] = {
      {"every entry", 1, {}, cvn::zip::ReadBackError::kEntryUnread},
      {"all but the damaged one", 1, [&](std::size_t i) { return i != last; }, cvn::zip::ReadBackError::kNone},
      {"one replacement too many counted", 2, [](std::size_t) { return false; },
       cvn::zip::ReadBackError::kOtherEntries},
  };
  for (const auto& c : cases) {
    const auto read_back = cvn::zip::ReadBackServed(*dir, MemoryRangeReader(served), served.size(), overlay->base,
                                                    c.replaced, c.must_read);
    EXPECT_EQ(read_back.error, c.error) << c.what;
    // Just the first row ends at an unread entry, so the entry's name and error are checked for
    // that row alone.
    if (c.error != cvn::zip::ReadBackError::kEntryUnread) continue;
    EXPECT_EQ(read_back.entry, "ui/readme.txt") << c.what;
    // Served unchanged, its data must end where the stored bytes do; there the moved directory's
    // place is taken by a replacement's header.
    EXPECT_EQ(read_back.entry_error, EntryReadError::kOverlapsDirectory) << c.what;
  }
  // With the size stated one byte short no directory is found, which is reported as its own error
  // and not as differing entries.
  EXPECT_EQ(cvn::zip::ReadBackServed(*dir, MemoryRangeReader(served), served.size() - 1, overlay->base, 1).error,
            cvn::zip::ReadBackError::kNoDirectory);
}

// The rebuilt atlases run to a quarter of a gigabyte each: the overlay serves them from the
// buffers they came in, never from a copy, and reads across its pieces as one tail.
TEST(ZipOverlay, TakesTheReplacementsBuffersOverAndReadsAcrossItsPieces) {
  const ZipBuilt built = BuildZip(TwoEntryDesc());
  const auto dir = ReadDirectory(built.bytes);
  ASSERT_TRUE(dir);
  std::vector<Replacement> replacements = {{"textures/fonts/Big.igb", Pattern(5000, 7)},
                                           {"readme.txt", BytesOf("new words")}};
  // Both the address and a copy of the bytes are taken before the move, since the vector gives up
  // its replacements there.
  const std::uint8_t* const first_buffer = replacements[0].bytes.data();
  const std::vector<std::uint8_t> first_bytes = replacements[0].bytes;
  const auto overlay = BuildOverlay(*dir, std::move(replacements));
  ASSERT_TRUE(overlay);
  // The same address shows that the buffer was handed over, not copied. Comparing the contents as
  // well rules out an unrelated piece at a reused address.
  const bool served_in_place = std::any_of(overlay->pieces.begin(), overlay->pieces.end(),
                                           [&](const std::vector<std::uint8_t>& piece) {
                                             return piece.data() == first_buffer && piece == first_bytes;
                                           });
  EXPECT_TRUE(served_in_place) << "the replacement's bytes were copied";

  std::vector<std::uint8_t> tail;
  // Joins the pieces by hand, independently of Read, so the result can serve as the expected value
  // for the reads below.
  for (const std::vector<std::uint8_t>& piece : overlay->pieces) tail.insert(tail.end(), piece.begin(), piece.end());
  ASSERT_EQ(tail.size(), overlay->size());
  std::vector<std::uint8_t> served(built.bytes.begin(), built.bytes.begin() + std::ptrdiff_t(overlay->base));
  served.insert(served.end(), tail.begin(), tail.end());
  const auto again = ReadDirectory(served);
  ASSERT_TRUE(again);
  EXPECT_EQ(ReadEntry(MemoryRangeReader(served), again->entries[1]), first_bytes);
  // Every start and a read longer than what is left: as many bytes as lie there, the same as the
  // whole tail's.
  for (std::uint64_t offset = 0; offset <= tail.size() + 1; offset += 7) {
    for (std::size_t length : {std::size_t{1}, std::size_t{4096}, tail.size() + 3}) {
      // The filler value shows afterwards whether Read wrote beyond the count it returned.
      std::vector<std::uint8_t> out(length, 0xEE);
      const std::uint64_t got = overlay->Read(offset, out);
      // Ten bytes before the end, a request for 4096 must yield 10. An offset past the end is
      // handled first, because the unsigned subtraction would wrap to a huge count.
      const std::uint64_t expected = offset >= tail.size() ? 0 : std::min<std::uint64_t>(length, tail.size() - offset);
      ASSERT_EQ(got, expected) << offset << " " << length;
      ASSERT_TRUE(std::equal(out.begin(), out.begin() + std::ptrdiff_t(got), tail.begin() + std::ptrdiff_t(offset)))
          << offset << " " << length;
      ASSERT_TRUE(std::all_of(out.begin() + std::ptrdiff_t(got), out.end(), [](std::uint8_t b) { return b == 0xEE; }));
    }
  }
}

// ---- cross-checks with other tools -------------------------------------------------------

struct TempDir {
  TempDir() {
    // mkdtemp replaces the X characters in place, so the name has to be a writable array and not a
    // string literal.
    char name[] = "/tmp/cvn_zip_test.XXXXXX";
    path = mkdtemp(name);
  }
  // Runs when the test function is left, including an early return from a failed assertion, so the
  // folder does not outlive the test.
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

using cvn::fixtures::HaveProgram;

// Runs a program with an argument vector (no shell); its output goes to `out_file`.
int RunProgram(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& out_file) {
  cvn::testing::ChildIo io;
  // Relative names in the arguments are resolved by the child from this folder, which is how
  // ../made.zip ends up one level above it.
  io.cwd = cwd.string();
  io.stdout_path = out_file.string();
  const pid_t pid = cvn::testing::SpawnChild(args, nullptr, io);
  if (pid <= 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A program ended by a signal has no exit status and gives -1, as does one that could not be
  // started. Callers compare with 0 and so catch both.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened yields an empty vector, so a missing archive shows up as one
// without a directory.
std::vector<std::uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  // Opening a file for writing does not create its folders, and the sample names contain some,
  // such as ui/fonts.
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every file entry of the archive reads back as the given contents.
void ExpectEntriesRead(const std::vector<std::uint8_t>& archive,
                       const std::map<std::string, std::vector<std::uint8_t>>& expected) {
  // A failed assertion here leaves just this helper, and the calling test carries on with its next
  // statement.
  const auto dir = ReadDirectory(archive);
  ASSERT_TRUE(dir);
  std::size_t files = 0;
  for (const auto& e : dir->entries) {
    // Folder entries are read too, and must succeed, before they are passed over for having no
    // expected contents.
    const auto contents = ReadEntry(MemoryRangeReader(archive), e);
    ASSERT_TRUE(contents) << e.name;
    const auto it = expected.find(e.name);
    if (it == expected.end()) continue;  // folders
    EXPECT_EQ(*contents, it->second) << e.name;
    ++files;
  }
  // Matching contents alone would not show an expected file that the archive lacks; the count
  // does.
  EXPECT_EQ(files, expected.size());
}

// Covers an empty file, one of 196,625 bytes that goes past three blocks of 64 KiB, and one of a
// single repeated byte. The map sorts by name, which fixes the order in which the Python writer
// receives them.
std::map<std::string, std::vector<std::uint8_t>> SampleFiles() {
  return {{"ui/fonts/fonts_360_HD.xmlb", Pattern(40000, 4)},
          {"textures/fonts/Small.igb", Pattern(65536 * 3 + 17, 11)},
          {"empty.txt", {}},
          {"notes.txt", BytesOf(std::string(1000, 'n'))}};
}

TEST(ZipCrossCheck, ReadsArchivesMadeByInfoZip) {
  if (!HaveProgram("zip")) GTEST_SKIP() << "zip is not installed";
  TempDir tmp;
  const auto files = SampleFiles();
  for (const auto& [name, bytes] : files) WriteFile(tmp.path / "in" / name, bytes);
  // The archive and the log are written outside the folder being packed, so neither becomes an
  // entry of it.
  ASSERT_EQ(RunProgram({"zip", "-q", "-r", "-X", "../made.zip", "."}, tmp.path / "in", tmp.path / "log"), 0);
  ExpectEntriesRead(ReadFile(tmp.path / "made.zip"), files);
  // Stored (-0) as well as deflated.
  ASSERT_EQ(RunProgram({"zip", "-q", "-r", "-0", "../stored.zip", "."}, tmp.path / "in", tmp.path / "log"), 0);
  // This second archive is made without -X, so it may also carry the extra fields that the first
  // one leaves out.
  ExpectEntriesRead(ReadFile(tmp.path / "stored.zip"), files);
}

constexpr const char* kPythonWriter = R"(
import io, sys, zipfile
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
out, streamed = sys.argv[1], sys.argv[2] == '1'
names = sys.argv[3:]
with open(out, 'wb') as raw:
    target = Unseekable(raw) if streamed else raw
    with zipfile.ZipFile(target, 'w') as z:
        z.comment = b'python comment \x50\x4b\x05\x06 inside'
        for i, n in enumerate(names):
            data = open(n, 'rb').read()
            method = zipfile.ZIP_DEFLATED if i % 2 == 0 else zipfile.ZIP_STORED
            if streamed:
                info = zipfile.ZipInfo(n)
                info.compress_type = method
                with z.open(info, 'w') as w: w.write(data)
            else:
                z.writestr(n, data, compress_type=method)
        z.mkdir('folder') if hasattr(z, 'mkdir') else None
)";

TEST(ZipCrossCheck, ReadsArchivesMadeByPythonZipfile) {
  if (!HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir tmp;
  const auto files = SampleFiles();
  std::vector<std::string> names;
  // The same names serve as paths on disk and as entry names, so the program must run inside the
  // temporary folder.
  for (const auto& [name, bytes] : files) {
    WriteFile(tmp.path / name, bytes);
    names.push_back(name);
  }
  for (const char* streamed : {"0", "1"}) {  // "1" writes data descriptors after the data
    std::vector<std::string> args = {"python3", "-c", kPythonWriter, "py.zip", streamed};
    args.insert(args.end(), names.begin(), names.end());
    ASSERT_EQ(RunProgram(args, tmp.path, tmp.path / "log"), 0) << "streamed " << streamed;
    ExpectEntriesRead(ReadFile(tmp.path / "py.zip"), files);
  }
}

// The font archive is plain ZIP: a ZIP64 directory, which the overlay could not rewrite, is
// not found; names are found in UTF-8 whatever the tool wrote.
TEST(ZipCrossCheck, ArchivesMadeByZipToolsReadWithUtf8Names) {
  TempDir tmp;
  for (const cvn::fixtures::ToolZipCase& c : cvn::fixtures::ToolZipCases()) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(cvn::fixtures::MakeToolZip(c, tmp.path / "tool.zip"));
    const auto archive = ReadFile(tmp.path / "tool.zip");
    const auto dir = ReadDirectory(archive);
    if (c.zip64_directory) {
      // Here the refusal is the expected result, and there are no entries to look at.
      EXPECT_FALSE(dir);
      continue;
    }
    ASSERT_TRUE(dir);
    for (const cvn::fixtures::ToolZipFile& file : c.files) {
      // Looks the file up by the UTF-8 name it should read as, which may differ from the bytes the
      // tool wrote.
      const cvn::zip::CentralEntry* entry = cvn::zip::FindEntry(dir->entries, file.read_as);
      ASSERT_NE(entry, nullptr) << file.read_as;
      EXPECT_EQ(ReadEntry(MemoryRangeReader(archive), *entry), BytesOf(file.data)) << file.read_as;
      // The upper 16 bits hold the Unix mode, and 0111 covers the execute bits of owner, group and
      // others. Mode 0755 leaves a nonzero result and 0644 leaves zero.
      EXPECT_EQ(((entry->external_attributes >> 16) & 0111) != 0, file.executable) << file.read_as;
    }
  }
}

// A replaced entry keeps the name bytes the directory stores, not their UTF-8 reading.
TEST(ZipOverlay, ReplacedEntryKeepsItsStoredNameBytes) {
  ZipDesc desc;
  // Byte 0x82 is é in code page 437. Without the UTF-8 flag the reader converts it, so the entry's
  // name becomes the two bytes C3 A9 in its place.
  desc.entries.push_back({.name = "caf\x82.txt", .data = BytesOf("old"), .method = 0});
  const ZipBuilt built = BuildZip(desc);
  const auto dir = ReadDirectory(built.bytes);
  ASSERT_TRUE(dir);
  ASSERT_EQ(dir->entries[0].name, "caf\xC3\xA9.txt");
  // The replacement is requested by the converted name, although the directory stores other bytes.
  const auto overlay = BuildOverlay(*dir, {{"caf\xC3\xA9.txt", BytesOf("new")}});
  ASSERT_TRUE(overlay);
  const auto served = Served(built.bytes, *overlay);
  const auto again = ReadDirectory(served);
  ASSERT_TRUE(again);
  const auto contents = ReadEntry(MemoryRangeReader(served), again->entries[0]);
  EXPECT_EQ(contents, BytesOf("new"));
  const std::uint64_t local = again->entries[0].local_header_offset;
  // The stored name is 8 bytes long and follows the header's 30 fixed bytes, so it occupies
  // offsets 30 to 37.
  EXPECT_EQ(std::string(served.begin() + static_cast<std::ptrdiff_t>(local) + 30,
                        served.begin() + static_cast<std::ptrdiff_t>(local) + 38),
            "caf\x82.txt");
}

// A name flagged as UTF-8 (how Windows tools write one that is not ASCII) keeps its flag when
// replaced: without it the name would read as code page 437 and no longer be found.
TEST(ZipOverlay, ReplacedEntryKeepsItsUtf8NameFlag) {
  ZipDesc desc;
  // The flags combine 0x0800, which marks the name as UTF-8, with 0x0008, which announces a data
  // descriptor. A replacement must keep the first and drop the second.
  desc.entries.push_back({.name = "caf\xC3\xA9.igb", .data = Pattern(300, 2), .flags = 0x0808});
  ZipBuilt built = BuildZip(desc);
  Put16(built.bytes, built.central_record_at[0] + 4, 0x0A14);  // made on NTFS
  const auto dir = ReadDirectory(built.bytes);
  ASSERT_TRUE(dir);
  const auto overlay = BuildOverlay(*dir, {{"caf\xC3\xA9.igb", BytesOf("new")}});
  ASSERT_TRUE(overlay);
  const auto served = Served(built.bytes, *overlay);
  const auto again = ReadDirectory(served);
  ASSERT_TRUE(again);
  EXPECT_TRUE(cvn::zip::SameEntriesServed(*dir, *again, 1));
  const auto* entry = cvn::zip::FindEntry(again->entries, "caf\xC3\xA9.igb");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->flags, 0x0800);  // the data descriptor bit is gone with the deflated data
  EXPECT_EQ(ReadEntry(MemoryRangeReader(served), *entry), BytesOf("new"));
  // Flags are at offset 6 of the local header with the low byte first, so 0x0800 puts 0x08 in the
  // byte at offset 7. Both headers must agree on how the name is encoded.
  EXPECT_EQ(served[entry->local_header_offset + 7], 0x08);  // the local header's flags, high byte
}

TEST(ZipCrossCheck, ServedArchivePassesUnzipAndYieldsTheRightBytes) {
  // Both programs are needed: zip makes the stored archive and unzip judges the served one.
  if (!HaveProgram("unzip") || !HaveProgram("zip")) GTEST_SKIP() << "zip or unzip is not installed";
  TempDir tmp;
  const auto files = SampleFiles();
  for (const auto& [name, bytes] : files) WriteFile(tmp.path / "in" / name, bytes);
  ASSERT_EQ(RunProgram({"zip", "-q", "-r", "-X", "../made.zip", "."}, tmp.path / "in", tmp.path / "log"), 0);
  const auto stored = ReadFile(tmp.path / "made.zip");
  const auto dir = ReadDirectory(stored);
  ASSERT_TRUE(dir);

  const std::vector<Replacement> replacements = {
      {"TEXTURES/FONTS/small.igb", Pattern(300000, 21)},
      {"empty.txt", BytesOf("no longer empty")},
  };
  const auto overlay = BuildOverlay(*dir, replacements);
  ASSERT_TRUE(overlay);
  WriteFile(tmp.path / "served.zip", Served(stored, *overlay));

  // The test option makes unzip decode the entries and check their CRCs, an opinion independent of
  // the reader tested here. The function after it loads the log and runs only if the assertion
  // fails.
  ASSERT_EQ(RunProgram({"unzip", "-t", "served.zip"}, tmp.path, tmp.path / "test.log"), 0)
      << [&] {
           const auto log = ReadFile(tmp.path / "test.log");
           return std::string(log.begin(), log.end());
         }();
  auto expected = files;
  // The key uses the archive's spelling, not the capitals the replacement was requested with,
  // because unzip is asked for the entry by this name.
  expected["textures/fonts/Small.igb"] = replacements[0].bytes;
  expected["empty.txt"] = replacements[1].bytes;
  for (const auto& [name, bytes] : expected) {
    // The -p option sends the bare contents to standard output, so the captured file can be
    // compared byte for byte. Untouched entries go through the same check as replaced ones.
    ASSERT_EQ(RunProgram({"unzip", "-p", "served.zip", name}, tmp.path, tmp.path / "entry"), 0) << name;
    EXPECT_EQ(ReadFile(tmp.path / "entry"), bytes) << name;
  }
}

}  // namespace
