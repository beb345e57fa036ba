// The first game's program rebuilding the font atlases of a synthetic font archive at start, end
// to end with the built program under an X server of its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/font_archive.h"
#include "fixtures/release_files.h"
#include "program_run.h"
#include "x11_session.h"  // last: Xlib defines macros such as None and Bool

#if defined(CVN_HAVE_CVN1_PROGRAM) && defined(CVN_TEST_SEAMS)

namespace {

namespace fs = std::filesystem;
using cvn::testing::ProgramFolder;
using cvn::testing::ReadText;
using cvn::testing::RunningProgram;
using cvn::testing::WaitFor;
using cvn::testing::XClient;
using cvn::testing::XvfbSession;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;

class HdTextProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    for (const char* file : {"rexgpu-xenos.so", "corvane_cvn1"}) {
      ASSERT_TRUE(folder_.CopyFromBin(file)) << "build " << file << " first";
    }
    // The base edition's release fixture, whose digest the test build pins: the program boots it.
    cvn::fixtures::WriteReleaseFolder(game_, cvn::fixtures::ReleaseFixtureFor("cvn1"));
    fs::create_directories(game_ / "z");
    const std::vector<std::uint8_t> archive = cvn::fixtures::BuildFontArchive(cvn::fixtures::DefaultFontArchive());
    std::ofstream(game_ / "z" / "assetsfb.wad", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
  }

  // Runs the program until its post-setup step has logged the HD text line, then closes its
  // window; the session log.
  std::string RunUntilHdTextLine(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--user_data_root=" + (folder_.path() / "user").string(),
                                     "--game_data_root=" + game_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    RunningProgram game(folder_.path(), "corvane_cvn1", args, xvfb_.display());
    EXPECT_TRUE(game.started());
    const fs::path log = folder_.path() / "logs" / "corvane_001.log";
    const bool logged =
        WaitFor([&] { return game.HasEnded() || ReadText(log).find("HD text: ") != std::string::npos; }, kStartTimeout);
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
};

TEST_F(HdTextProgramTest, TheProgramRebuildsTheFontAtlasesAtTheRenderScale) {
  const std::string log = RunUntilHdTextLine({"--resolution_scale=3"});
  EXPECT_NE(log.find("HD text: On | scale=4x | atlases=3 | added="), std::string::npos) << log;
  EXPECT_LT(log.find("Scheduling: "), log.find("HD text: On")) << log;
}

TEST_F(HdTextProgramTest, OffAndScaleOneKeepTheOriginalAtlases) {
  EXPECT_NE(RunUntilHdTextLine({"--resolution_scale=2", "--cvn_hd_text=false"}).find("HD text: Off"),
            std::string::npos);
  fs::remove_all(folder_.path() / "logs");
  EXPECT_NE(RunUntilHdTextLine({"--resolution_scale=1"}).find("HD text: On | scale=1x | original atlases"),
            std::string::npos);
}

}  // namespace

#endif
