// The served archive's read-back: what the overlay wrote reads whole; what it serves unchanged
// from the stored archive has its headers and bounds checked and is never inflated.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/font_archive.h"
#include "fixtures/temp_dir.h"
#include "fixtures/zip_writer.h"
#include "fuzz_hd_text/read_back_oracle.h"
#include "hd_text/hd_text_vfs.h"
#include "hd_text/zip_archive.h"
#include "rex/testing/capture_sink.h"
#include "rex/vfs.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using cvn::fixtures::BuildZip;
using cvn::fixtures::BytesOf;
using cvn::fixtures::ZipBuilt;
using cvn::fixtures::ZipDesc;
using cvn::fixtures::ZipStoredForm;
using cvn::zip::EntryReadError;
using cvn::zip::MemoryRangeReader;
using cvn::zip::ReadBackError;

// Deflated data that no inflater takes, under sound headers that claim 4 KiB of contents.
std::shared_ptr<const ZipStoredForm> NotADeflateStream() {
  return std::make_shared<const ZipStoredForm>(ZipStoredForm{std::vector<std::uint8_t>(600, 0xFF), 0x12345678u, 4096});
}

// An atlas to replace, an entry whose deflate data is damaged, and a text file.
ZipBuilt ArchiveWithADamagedEntry() {
  ZipDesc desc;
  desc.entries.push_back({.name = "textures/fonts/Font.igb", .data = std::vector<std::uint8_t>(3000, 7), .method = 8});
  desc.entries.push_back({.name = "sounds/music.bin", .method = 8, .stored = NotADeflateStream()});
  desc.entries.push_back({.name = "ui/readme.txt", .data = BytesOf("words\n"), .method = 8});
  return BuildZip(desc);
}

TEST(ZipReadBack, EntriesServedUnchangedAreCheckedNotInflated) {
  const ZipBuilt built = ArchiveWithADamagedEntry();
  const auto stored_directory = cvn::zip::ReadCentralDirectory(MemoryRangeReader(built.bytes), built.bytes.size());
  ASSERT_TRUE(stored_directory);
  ASSERT_EQ(cvn::zip::ReadEntryDetailed(MemoryRangeReader(built.bytes), stored_directory->entries[1]).error,
            EntryReadError::kCorruptData);
  const struct {
    const char* what;
    std::uint64_t damaged_byte;  // of the stored archive, before the overlay; 0: none
    bool damage_the_replacement;
    ReadBackError error;
    const char* entry;
    EntryReadError entry_error;
  } cases[] = {
      {"an unchanged entry's data that does not inflate", 0, false, ReadBackError::kNone, "", EntryReadError::kNone},
      {"an unchanged entry's local header signature", built.local_header_at[1], false, ReadBackError::kEntryUnread,
       "sounds/music.bin", EntryReadError::kBadLocalHeader},
      {"an unchanged entry's local name length, its data then past the stored bytes", built.local_header_at[2] + 26,
       false, ReadBackError::kEntryUnread, "ui/readme.txt", EntryReadError::kOverlapsDirectory},
      {"a byte of what the overlay wrote", 0, true, ReadBackError::kEntryUnread, "textures/fonts/Font.igb",
       EntryReadError::kCrcMismatch},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> archive = built.bytes;
    if (c.damaged_byte != 0) archive[c.damaged_byte] ^= 0x40;
    const auto directory = cvn::zip::ReadCentralDirectory(MemoryRangeReader(archive), archive.size());
    ASSERT_TRUE(directory) << c.what;
    auto overlay = cvn::zip::BuildOverlay(*directory, {{"textures/fonts/Font.igb", std::vector<std::uint8_t>(9000, 3)}});
    ASSERT_TRUE(overlay) << c.what;
    if (c.damage_the_replacement) overlay->pieces[1][100] ^= 0x01;
    const std::vector<std::uint8_t> served = cvn::fuzz::ServedBytes(archive, *overlay);
    const auto read_back = cvn::zip::ReadBackServed(*directory, MemoryRangeReader(served), served.size(),
                                                    overlay->base, overlay->replaced);
    EXPECT_EQ(read_back.error, c.error) << c.what;
    EXPECT_EQ(read_back.entry, c.entry) << c.what;
    EXPECT_EQ(read_back.entry_error, c.entry_error) << c.what;
  }
}

// An overlay whose base lies below the stored directory would serve its own bytes where an
// unchanged entry's data is: that entry is held to the lower bound.
TEST(ZipReadBack, UnchangedEntriesEndBelowTheOverlaysBase) {
  const ZipBuilt built = ArchiveWithADamagedEntry();
  const auto directory = cvn::zip::ReadCentralDirectory(MemoryRangeReader(built.bytes), built.bytes.size());
  ASSERT_TRUE(directory);
  const auto overlay = cvn::zip::BuildOverlay(*directory, {{"textures/fonts/Font.igb", {1, 2, 3}}});
  ASSERT_TRUE(overlay);
  const std::vector<std::uint8_t> served = cvn::fuzz::ServedBytes(built.bytes, *overlay);
  const auto read_back = cvn::zip::ReadBackServed(*directory, MemoryRangeReader(served), served.size(),
                                                  built.local_header_at[2] + 10, overlay->replaced);
  EXPECT_EQ(read_back.error, ReadBackError::kEntryUnread);
  EXPECT_EQ(read_back.entry, "ui/readme.txt");
  EXPECT_EQ(read_back.entry_error, EntryReadError::kOverlapsDirectory);
}

// The user's archive holds an entry that does not inflate, which the game may never read: HD
// text is on all the same, served from an archive whose every other byte below the overlay is
// the user's, and the line tells the read-back's time.
TEST(HdTextReadBack, AnUnchangedEntryThatDoesNotInflateIsServedAsItWas) {
  ZipDesc desc = cvn::fixtures::FontArchiveZipDesc(cvn::fixtures::DefaultFontArchive());
  desc.entries.push_back({.name = "sounds/music.bin", .method = 8, .stored = NotADeflateStream()});
  const std::vector<std::uint8_t> archive = BuildZip(desc).bytes;
  cvn::fixtures::TempDir dir("cvn_hd_text_read_back");
  cvn::fixtures::WriteFile(dir.path() / "z" / "assetsfb.zip", std::string(archive.begin(), archive.end()));
  rex::filesystem::VirtualFileSystem vfs;
  ASSERT_TRUE(vfs.MountGameFolder(dir.path()));

  rex::testing::ScopedCapture capture("core");
  EXPECT_TRUE(cvn::hd_text::InstallHdText(&vfs, cvn::GameId::Cvn1Gold, 2, true));
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_TRUE(std::regex_match(capture.records()[0].text,
                               std::regex(R"(HD text: On \| scale=2x \| atlases=3 \| added=\d+ KiB \| built in \d+ ms )"
                                          R"(\| read back in \d+ ms)")))
      << capture.records()[0].text;

  std::vector<std::uint8_t> served;
  ASSERT_EQ(vfs.ReadWholeFile("game:\\z\\assetsfb.zip", &served), "");
  const auto stored = cvn::zip::ReadCentralDirectory(MemoryRangeReader(archive), archive.size());
  ASSERT_TRUE(stored);
  ASSERT_GE(served.size(), stored->directory_offset);
  EXPECT_TRUE(std::equal(archive.begin(), archive.begin() + std::ptrdiff_t(stored->directory_offset), served.begin()));
  const auto again = cvn::zip::ReadCentralDirectory(MemoryRangeReader(served), served.size());
  ASSERT_TRUE(again);
  const cvn::zip::CentralEntry* music = cvn::zip::FindEntry(again->entries, "sounds/music.bin");
  ASSERT_NE(music, nullptr);
  EXPECT_EQ(cvn::zip::ReadEntryDetailed(MemoryRangeReader(served), *music).error, EntryReadError::kCorruptData);
}

}  // namespace
