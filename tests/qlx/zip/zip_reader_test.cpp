// The toolkit's ZIP reader on its own: how entry names are read, and the ZIP64 records.
#include "qlx/zip/zip_reader.h"

#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "fixtures/tool_zips.h"
#include "fixtures/zip_writer.h"
#include "programs/child_process.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using qlx::zip::DecodeEntryName;

constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kMadeOnDos = 0x0014;
constexpr std::uint16_t kMadeOnUnix = 0x031E;
constexpr std::uint16_t kMadeOnNtfs = 0x0A14;
constexpr std::uint16_t kMadeOnMacOs = 0x1314;
constexpr std::uint16_t kMadeOnUnixLater = 0x033F;  // a later version of the format, still Unix
constexpr std::uint16_t kMadeOnDosVersion3 = 0x0003;  // the version byte is no host byte

// Info-ZIP's Unicode path field: version 1, the CRC-32 of the stored name, the UTF-8 name.
std::vector<std::uint8_t> UnicodePathField(const std::string& stored, const std::string& utf8, int crc_offset = 0) {
  const std::uint32_t crc = cvn::fixtures::Crc32(cvn::fixtures::BytesOf(stored)) + crc_offset;
  const auto size = static_cast<std::uint16_t>(5 + utf8.size());
  std::vector<std::uint8_t> field = {0x75, 0x70, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                     1};
  for (int i = 0; i < 4; ++i) field.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  field.insert(field.end(), utf8.begin(), utf8.end());
  return field;
}

TEST(ZipNames, WhichEncodingANameIsReadIn) {
  const std::string cp437 = "caf\x82 \x91o\x86";           // café æoå in code page 437
  const std::string utf8 = "caf\xC3\xA9 \xC3\xA6o\xC3\xA5";  // the same in UTF-8
  const std::string mojibake = "caf\xE2\x94\x9C\xE2\x8C\x90";  // UTF-8 bytes of "é" read as code page 437
  const struct {
    const char* what;
    std::string stored;
    std::uint16_t flags;
    std::uint16_t made_by;
    std::vector<std::uint8_t> extra;
    std::string expected;
  } cases[] = {
      {"plain ASCII", "docs/readme.txt", 0, kMadeOnDos, {}, "docs/readme.txt"},
      {"code page 437 from DOS", cp437, 0, kMadeOnDos, {}, utf8},
      {"code page 437 from NTFS", cp437, 0, kMadeOnNtfs, {}, utf8},
      {"flagged UTF-8", utf8, kUtf8Flag, kMadeOnDos, {}, utf8},
      {"UTF-8 written on Unix without the flag", utf8, 0, kMadeOnUnix, {}, utf8},
      {"bytes from Unix that are not UTF-8", cp437, 0, kMadeOnUnix, {}, utf8},
      {"UTF-8 bytes from DOS are code page 437", "caf\xC3\xA9", 0, kMadeOnDos, {}, mojibake},
      {"UTF-8 bytes from NTFS are code page 437", "caf\xC3\xA9", 0, kMadeOnNtfs, {}, mojibake},
      {"UTF-8 bytes from DOS whose version byte is 3", "caf\xC3\xA9", 0, kMadeOnDosVersion3, {}, mojibake},
      {"UTF-8 written on macOS without the flag", utf8, 0, kMadeOnMacOs, {}, utf8},
      {"UTF-8 written on Unix by a later version", utf8, 0, kMadeOnUnixLater, {}, utf8},
      {"flagged UTF-8 from Unix", utf8, kUtf8Flag, kMadeOnUnix, {}, utf8},
      {"flagged UTF-8 among other flags", utf8, kUtf8Flag | 0x0008, kMadeOnNtfs, {}, utf8},
      {"only other flags", "caf\xC3\xA9", 0x0008 | 0x0002, kMadeOnNtfs, {}, mojibake},
      {"a Unicode path field that matches", cp437, 0, kMadeOnDos, UnicodePathField(cp437, "renamed \xE2\x82\xAC"),
       "renamed \xE2\x82\xAC"},
      {"a stale Unicode path field", cp437, 0, kMadeOnDos, UnicodePathField(cp437, "stale", 1), utf8},
      {"a Unicode path field cut short", cp437, 0, kMadeOnDos, {0x75, 0x70, 9, 0, 1, 2}, utf8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeEntryName(c.stored, c.flags, c.made_by, c.extra), c.expected) << c.what;
  }
}

TEST(ZipNames, CodePage437AgreesWithPython) {
  if (!cvn::fixtures::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  cvn::fixtures::TempDir dir{"qlx_cp437"};
  const auto out = dir.path() / "utf8.txt";
  cvn::testing::ChildIo io;
  io.stdout_path = out.string();
  const pid_t pid = cvn::testing::SpawnChild(
      {"python3", "-c", "import sys; sys.stdout.buffer.write(bytes(range(256)).decode('cp437').encode('utf-8'))"},
      nullptr, io);
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<char>(i);
  EXPECT_EQ(qlx::zip::Cp437ToUtf8(all), cvn::fixtures::ReadFile(out));
}

// A reader that takes ZIP64 finds the directory of `zip -fz` and its 64-bit sizes; one that
// does not (the plain format) finds none, rather than a directory of 0xFFFFFFFF sizes.
TEST(ZipRead, Zip64DirectoryOnlyForReadersThatTakeIt) {
  cvn::fixtures::TempDir dir{"qlx_zip64"};
  for (const cvn::fixtures::ToolZipCase& c : cvn::fixtures::ToolZipCases()) {
    if (!c.zip64_directory) continue;
    SCOPED_TRACE(c.what);
    const auto path = dir.path() / "z64.zip";
    ASSERT_TRUE(cvn::fixtures::MakeToolZip(c, path));
    const auto archive = cvn::fixtures::BytesOf(cvn::fixtures::ReadFile(path));
    const auto reader = qlx::zip::MemoryRangeReader(archive);
    EXPECT_FALSE(qlx::zip::ReadCentralDirectory(reader, archive.size(), {}));
    const auto found = qlx::zip::ReadCentralDirectory(reader, archive.size(), {.zip64 = true});
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->zip64);
    for (const cvn::fixtures::ToolZipFile& file : c.files) {
      const qlx::zip::CentralEntry* entry = qlx::zip::FindEntry(found->entries, file.read_as);
      ASSERT_NE(entry, nullptr) << file.read_as;
      EXPECT_EQ(entry->uncompressed_size, file.data.size());
      EXPECT_EQ(qlx::zip::ReadEntry(reader, *entry, {.zip64 = true}), cvn::fixtures::BytesOf(file.data));
    }
  }
}

// A ZIP64 size marker with no ZIP64 field to resolve it is a broken directory. (Deflated: a
// stored entry whose two sizes differ is refused by every reader.)
TEST(ZipRead, Zip64MarkerWithoutItsFieldIsRefused) {
  cvn::fixtures::ZipDesc desc;
  desc.entries.push_back({.name = "a.txt", .data = cvn::fixtures::BytesOf("contents"), .method = 8});
  desc.entries.back().uncompressed_size = 0xFFFFFFFF;
  const auto built = cvn::fixtures::BuildZip(desc);
  const auto reader = qlx::zip::MemoryRangeReader(built.bytes);
  const auto result = qlx::zip::ReadCentralDirectoryDetailed(reader, built.bytes.size(), {.zip64 = true});
  EXPECT_EQ(result.error, qlx::zip::DirectoryReadError::kBadDirectory);
  const auto plain = qlx::zip::ReadCentralDirectory(reader, built.bytes.size(), {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->entries[0].uncompressed_size, 0xFFFFFFFFu);
}

TEST(ZipRead, TooManyEntriesIsToldApart) {
  cvn::fixtures::ZipDesc desc;
  // Appended: joined with +, g++ 12 at -O3 warns of an overlapping copy that cannot happen.
  for (int i = 0; i < 5; ++i) desc.entries.push_back({.name = std::string("f").append(std::to_string(i)), .method = 0});
  const auto built = cvn::fixtures::BuildZip(desc);
  const auto reader = qlx::zip::MemoryRangeReader(built.bytes);
  EXPECT_TRUE(qlx::zip::ReadCentralDirectory(reader, built.bytes.size(), {.max_entries = 5}));
  EXPECT_EQ(qlx::zip::ReadCentralDirectoryDetailed(reader, built.bytes.size(), {.max_entries = 4}).error,
            qlx::zip::DirectoryReadError::kTooManyEntries);
}

// A local header claiming more extra field than the directory's record: counted from there, the
// last entry's data would end inside the directory. Unpacked from held bytes (the update
// package) as read through a range reader, the entry is refused; a shorter claim that keeps the
// data before the directory reads the bytes it points to, whatever they are.
TEST(ZipRead, DataCountedFromTheLocalHeaderMustEndBeforeTheDirectory) {
  const std::vector<std::uint8_t> data = cvn::fixtures::BytesOf("0123456789");
  const struct {
    const char* what;
    std::uint16_t local_extra;
    qlx::zip::EntryReadError error;
  } cases[] = {
      {"as the record says", 0, qlx::zip::EntryReadError::kNone},
      {"one byte into the directory", 1, qlx::zip::EntryReadError::kOverlapsDirectory},
      {"past the whole archive", 0xFFFF, qlx::zip::EntryReadError::kOverlapsDirectory},
  };
  for (const auto& c : cases) {
    const auto built = cvn::fixtures::BuildZip(
        {.entries = {{.name = "a.txt", .data = data, .method = 0, .local_extra_length = c.local_extra}}});
    const qlx::zip::ReaderLimits limits{.zip64 = true};
    const auto directory =
        qlx::zip::ReadCentralDirectory(qlx::zip::MemoryRangeReader(built.bytes), built.bytes.size(), limits);
    ASSERT_TRUE(directory) << c.what;
    std::vector<std::uint8_t> scratch;
    std::span<const std::uint8_t> contents;
    const qlx::zip::CentralEntry& entry = directory->entries[0];
    EXPECT_EQ(qlx::zip::UnpackEntry(built.bytes, entry, limits, scratch, contents), c.error) << c.what;
    EXPECT_EQ(qlx::zip::ReadEntryDetailed(qlx::zip::MemoryRangeReader(built.bytes), entry, limits).error, c.error)
        << c.what;
  }
}

}  // namespace
