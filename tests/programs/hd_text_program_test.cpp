// The first game's program rebuilding the font atlases of a synthetic font archive at start, end
// to end with the built program under an X server of its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <xxhash.h>

#include "fixtures/font_archive.h"
#include "fixtures/release_files.h"
#include "fixtures/zip_writer.h"
#include "program_run.h"
#include "x11_session.h"  // last: Xlib defines macros such as None and Bool

#if defined(CVN_HAVE_CVN1_PROGRAM) && defined(CVN_TEST_SEAMS)

namespace {

namespace fs = std::filesystem;
using namespace cvn::testing;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;

class HdTextProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    for (const char* file : {"rexgpu-xenos.so", "corvane_cvn1"}) {
      ASSERT_TRUE(folder_.CopyFromBin(file)) << "build " << file << " first";
    }
    // An installed release that passes the real files check, with the font archive beside it.
    cvn::fixtures::WriteReleaseFolder(game_, cvn::fixtures::ReleaseFixtureFor("cvn1"));
    fs::create_directories(game_ / "z");
    const std::vector<std::uint8_t> archive = cvn::fixtures::BuildFontArchive(cvn::fixtures::DefaultFontArchive());
    std::ofstream(game_ / "z" / "assetsfb.wad", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    on_disk_ = fmt::format("xxh3=0x{:016X}", XXH3_64bits(archive.data(), archive.size()));
  }

  // Runs the program until the game has read its font archive (after the post-setup step has
  // logged the HD text line), then closes its window; the session log.
  std::string RunUntilHdTextLine(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--user_data_root=" + (folder_.path() / "user").string(),
                                     "--game_data_root=" + game_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    RunningProgram game(folder_.path(), "corvane_cvn1", args, xvfb_.display());
    EXPECT_TRUE(game.started());
    const fs::path log = folder_.path() / "logs" / "corvane_001.log";
    // The game has read its archive once it says what it found in it.
    const auto read = [&] {
      const std::string text = ReadText(log);
      return text.find("Font archive parsed") != std::string::npos ||
             text.find("FONT ARCHIVE DOES NOT PARSE") != std::string::npos ||
             text.find("Font archive not read") != std::string::npos;
    };
    const bool logged = WaitFor([&] { return game.HasEnded() || read(); }, kStartTimeout);
    EXPECT_TRUE(logged) << ReadText(log) << game.Stderr();
    EXPECT_FALSE(game.HasEnded()) << ReadText(log) << game.Stderr();
    XClient x(xvfb_.display());
    ::Window window = 0;
    if (x.ok() && WaitFor([&] { return (window = x.FindWindowOfProcess(game.pid())) != 0; }, kStartTimeout)) {
      x.SendDeleteWindow(window);
      game.WaitForExit(kStartTimeout);
    }
    return ReadText(log);
  }

  XvfbSession xvfb_;
  ProgramFolder folder_;
  fs::path game_ = folder_.path() / "game" / "cvn1";
  std::string on_disk_;  // the digest of the archive in the game folder, as the game logs one
};

constexpr const char* kArchiveRead = "Font archive read: game:\\z\\assetsfb.wad | ";

TEST_F(HdTextProgramTest, TheProgramRebuildsTheFontAtlasesAtTheRenderScale) {
  const std::string log = RunUntilHdTextLine({"--resolution_scale=3"});
  EXPECT_NE(log.find("HD text: On | scale=4x | atlases=3 | added="), std::string::npos) << log;
  EXPECT_LT(log.find("Scheduling: "), log.find("HD text: On")) << log;
  // The game reads the rebuilt archive, not the one on disk.
  EXPECT_NE(log.find(kArchiveRead), std::string::npos) << log;
  EXPECT_EQ(log.find(on_disk_), std::string::npos) << log;
}

TEST_F(HdTextProgramTest, OffAndScaleOneKeepTheOriginalAtlases) {
  const std::string off = RunUntilHdTextLine({"--resolution_scale=2", "--cvn_hd_text=false"});
  EXPECT_NE(off.find("HD text: Off"), std::string::npos) << off;
  EXPECT_NE(off.find(std::string(kArchiveRead) + std::to_string(fs::file_size(game_ / "z" / "assetsfb.wad")) +
                     " bytes | " + on_disk_),
            std::string::npos)
      << off;
  fs::remove_all(folder_.path() / "logs");
  const std::string original = RunUntilHdTextLine({"--resolution_scale=1"});
  EXPECT_NE(original.find("HD text: On | scale=1x | original atlases"), std::string::npos) << original;
  EXPECT_NE(original.find(on_disk_), std::string::npos) << original;
}

// A font archive whose rebuild would not read back (a false end record after its own that adds
// up once the rebuild has moved it): the program says why and the game reads the archive on disk.
TEST_F(HdTextProgramTest, AFontArchiveWhoseRebuildWouldNotReadBackIsReadAsStored) {
  const std::string rebuilt = RunUntilHdTextLine({"--resolution_scale=3"});
  const std::size_t at = rebuilt.find(kArchiveRead);
  ASSERT_NE(at, std::string::npos) << rebuilt;
  const std::uint64_t served_size = std::stoull(rebuilt.substr(at + std::string_view(kArchiveRead).size()));
  std::vector<std::uint8_t> archive = cvn::fixtures::BuildFontArchive(cvn::fixtures::DefaultFontArchive());
  const std::uint64_t moved_by = served_size - archive.size();
  const std::uint64_t fake_at = archive.size() + 1;
  archive.push_back('X');
  const std::string fake = cvn::fixtures::ZipEndRecord(0, 0, static_cast<std::uint32_t>(fake_at + moved_by), 0);
  archive.insert(archive.end(), fake.begin(), fake.end());
  std::ofstream(game_ / "z" / "assetsfb.wad", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
  fs::remove_all(folder_.path() / "logs");

  const std::string log = RunUntilHdTextLine({"--resolution_scale=3"});
  EXPECT_NE(log.find("HD text: the archive overlay could not be built; original atlases"), std::string::npos) << log;
  EXPECT_NE(log.find(fmt::format("{}{} bytes | xxh3=0x{:016X}", kArchiveRead, archive.size(),
                                 XXH3_64bits(archive.data(), archive.size()))),
            std::string::npos)
      << log;
}

// A font archive whose last entry's data, counted from its own local header, runs into the
// central directory: its rebuild would list the same entries, but that entry would not read. The
// program says why it keeps the archive, never that HD text is on, and the game parses the
// archive on disk.
TEST_F(HdTextProgramTest, AFontArchiveWhoseRebuildDoesNotReadBackEntryByEntryIsReadAsStored) {
  const std::vector<std::uint8_t> archive =
      cvn::fixtures::BuildFontArchiveOverlappingItsDirectory(cvn::fixtures::DefaultFontArchive());
  std::ofstream(game_ / "z" / "assetsfb.wad", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));

  const std::string log = RunUntilHdTextLine({"--resolution_scale=3"});
  EXPECT_NE(log.find("HD text: the rebuilt archive's entry ui/readme.txt does not read back: its data runs into "
                     "the central directory; original atlases"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("HD text: On"), std::string::npos) << log;
  EXPECT_NE(log.find(fmt::format("{}{} bytes | xxh3=0x{:016X}", kArchiveRead, archive.size(),
                                 XXH3_64bits(archive.data(), archive.size()))),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Font archive parsed: game:\\z\\assetsfb.wad | 3 atlases"), std::string::npos) << log;
}

// The game reads every atlas the file system serves, at the size the render scale asks for, with
// each glyph of its table inside it and drawn there.
TEST_F(HdTextProgramTest, TheGameReadsEveryServedAtlasAtTheScaleWithItsGlyphsDrawn) {
  for (const auto& [scale, factor] : {std::pair{1u, 1u}, {2u, 2u}, {4u, 4u}}) {
    fs::remove_all(folder_.path() / "logs");
    const std::string log = RunUntilHdTextLine({"--resolution_scale=" + std::to_string(scale)});
    for (const cvn::fixtures::FixtureFont& font : cvn::fixtures::DefaultFontArchive().fonts) {
      const size_t glyphs = cvn::fixtures::PaintFontAtlas(font).glyphs.size();
      EXPECT_NE(log.find(fmt::format("Font atlas read: textures/fonts/{}.igb {}x{} | {} glyphs | {} drawn", font.texture,
                                     font.width * factor, font.height * factor, glyphs, glyphs)),
                std::string::npos)
          << "scale " << scale << "\n" << log;
    }
    EXPECT_NE(log.find("Font archive parsed: game:\\z\\assetsfb.wad | 3 atlases"), std::string::npos) << log;
  }
}

TEST_F(HdTextProgramTest, AnArchiveTheGameCannotReadIsSaidLoudly) {
  std::ofstream(game_ / "z" / "assetsfb.wad", std::ios::binary | std::ios::trunc) << "PK\x03\x04 not a font archive";
  const std::string log = RunUntilHdTextLine({"--resolution_scale=1"});
  EXPECT_NE(log.find("[error] [core] FONT ARCHIVE DOES NOT PARSE: game:\\z\\assetsfb.wad: no ZIP directory"),
            std::string::npos)
      << log;
}

}  // namespace

#endif
