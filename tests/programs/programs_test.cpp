// The built programs end to end, each under an X server of its own: the bundle launcher opens
// its window, renders frames and exits 0 when the window is closed; a game program runs its
// guest loop; a game program without game data fails with exit code 1.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/release_files.h"
#include "program_run.h"
#include "rex/ui/immediate_drawer.h"
#include "x11_session.h"  // last: Xlib defines macros such as None and Bool

namespace {

namespace fs = std::filesystem;
using namespace cvn::testing;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;
constexpr auto kExitTimeout = 20s;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    ASSERT_TRUE(folder_.CopyFromBin("rexgpu-xenos.so")) << "build rexgpu-xenos first";
  }

  void CopyProgram(const std::string& program) {
    ASSERT_TRUE(folder_.CopyFromBin(program)) << "build " << program << " first";
  }

  std::vector<std::string> CommonArgs() const {
    return {"--log_file=" + LogPath().string(), "--user_data_root=" + (folder_.path() / "user").string()};
  }
  fs::path LogPath() const { return folder_.path() / "run.log"; }

  // The program's window, once it is mapped; 0 after the timeout.
  ::Window WaitForWindow(XClient& x, RunningProgram& program) {
    ::Window window = 0;
    WaitFor([&] { return program.HasEnded() || (window = x.FindWindowOfProcess(program.pid())) != 0; },
            kStartTimeout);
    return window;
  }

  // The screenshot the program saves after it has rendered frames: decoded RGBA, empty when absent.
  std::vector<uint8_t> ReadScreenshot(const fs::path& path, int* width, int* height) {
    const std::string bytes = ReadText(path);
    return rex::ui::DecodeImageRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), width, height);
  }

  static size_t DistinctColours(const std::vector<uint8_t>& rgba) {
    std::vector<uint32_t> colours;
    for (size_t i = 0; i + 3 < rgba.size() && colours.size() < 16; i += 4) {
      const uint32_t c = rgba[i] | rgba[i + 1] << 8 | rgba[i + 2] << 16;
      if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
    }
    return colours.size();
  }

  XvfbSession xvfb_;
  ProgramFolder folder_;
};

TEST_F(ProgramTest, BundleRendersFramesAndExitsZeroWhenItsWindowCloses) {
  CopyProgram("corvane_bundle");
  const fs::path shot = folder_.path() / "frames.png";
  auto args = CommonArgs();
  args.push_back("--screenshot_file=" + shot.string());
  args.push_back("--screenshot_frame=5");
  RunningProgram bundle(folder_.path(), "corvane_bundle", args, xvfb_.display());
  ASSERT_TRUE(bundle.started());
  XClient x(xvfb_.display());
  ASSERT_TRUE(x.ok());
  const ::Window window = WaitForWindow(x, bundle);
  ASSERT_NE(window, 0u) << "no window; stderr: " << bundle.Stderr();

  // The fifth frame's screenshot shows that frames are rendered, with the launcher's text.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(shot) || bundle.HasEnded(); }, kStartTimeout));
  ASSERT_FALSE(bundle.HasEnded()) << "ended without a close; stderr: " << bundle.Stderr();
  int width = 0;
  int height = 0;
  const auto pixels = ReadScreenshot(shot, &width, &height);
  // The launcher's 1280x720 window is held to 90 % of the 1280-wide test display.
  EXPECT_EQ(width, 1152);
  EXPECT_EQ(height, 720);
  EXPECT_GT(DistinctColours(pixels), 2u) << "the frame shows more than a cleared background";

  x.SendDeleteWindow(window);
  const auto exit_code = bundle.WaitForExit(kExitTimeout);
  ASSERT_TRUE(exit_code.has_value()) << "still running after the close";
  EXPECT_EQ(*exit_code, 0) << bundle.Stderr();
  EXPECT_NE(ReadText(LogPath()).find("Window closing, hard-exiting process."), std::string::npos)
      << ReadText(LogPath());
}

TEST_F(ProgramTest, BundleSavesAScreenshotAndQuitsWithExitCodeZero) {
  CopyProgram("corvane_bundle");
  const fs::path shot = folder_.path() / "shot.png";
  auto args = CommonArgs();
  args.push_back("--screenshot_file=" + shot.string());
  args.push_back("--screenshot_frame=10");
  args.push_back("--quit_after_screenshot=true");
  RunningProgram bundle(folder_.path(), "corvane_bundle", args, xvfb_.display());
  const auto exit_code = bundle.WaitForExit(kStartTimeout);
  ASSERT_TRUE(exit_code.has_value());
  EXPECT_EQ(*exit_code, 0) << bundle.Stderr();
  int width = 0;
  int height = 0;
  EXPECT_FALSE(ReadScreenshot(shot, &width, &height).empty());
  const std::string log = ReadText(LogPath());
  EXPECT_NE(log.find("Execution complete: clean exit, uptime "), std::string::npos) << log;
}

TEST_F(ProgramTest, ScreenshotThatCannotBeWrittenFailsTheRun) {
  CopyProgram("corvane_bundle");
  auto args = CommonArgs();
  args.push_back("--screenshot_file=" + (folder_.path() / "no_such_folder" / "shot.png").string());
  args.push_back("--screenshot_frame=2");
  args.push_back("--quit_after_screenshot=true");
  RunningProgram bundle(folder_.path(), "corvane_bundle", args, xvfb_.display());
  const auto exit_code = bundle.WaitForExit(kStartTimeout);
  ASSERT_TRUE(exit_code.has_value());
  EXPECT_EQ(*exit_code, 1);
  EXPECT_NE(bundle.Stderr().find("Could not write the screenshot"), std::string::npos) << bundle.Stderr();
}

// Graphics drivers read both values from the program's exported symbols.
TEST(ProgramExportsTest, BundleExportsTheHighPerformanceGpuValues) {
  ProgramFolder folder;
  const fs::path listing = folder.path() / "symbols.txt";
  const std::string program = (fs::path(CVN_BIN_DIR) / "corvane_bundle").string();
  std::vector<std::string> args = {"nm", "-D", "--defined-only", program};
  cvn::testing::ChildIo io;
  io.stdout_path = listing.string();
  const pid_t pid = cvn::testing::SpawnChild(args, nullptr, io);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string symbols = ReadText(listing);
  EXPECT_NE(symbols.find(" D NvOptimusEnablement"), std::string::npos) << symbols.substr(0, 500);
  EXPECT_NE(symbols.find(" D AmdPowerXpressRequestHighPerformance"), std::string::npos);
}

#if defined(CVN_HAVE_GAME_PROGRAM)
TEST_F(ProgramTest, GameProgramWithoutGameDataFailsWithExitCodeOne) {
  CopyProgram("corvane_cvn2");
  RunningProgram game(folder_.path(), "corvane_cvn2", CommonArgs(), xvfb_.display());
  const auto exit_code = game.WaitForExit(kStartTimeout);
  ASSERT_TRUE(exit_code.has_value());
  EXPECT_EQ(*exit_code, 1);
  EXPECT_NE(game.Stderr().find("The runtime was given no game folder to load from."), std::string::npos) << game.Stderr();
  EXPECT_NE(ReadText(LogPath()).find("The runtime was given no game folder to load from."), std::string::npos);
}

TEST_F(ProgramTest, GameProgramPresentsGuestFramesUntilItsWindowCloses) {
  CopyProgram("corvane_cvn2");
  // A game program boots only verified files: the release fixture, whose digest the test build pins.
  const fs::path game_folder = folder_.path() / "game" / "cvn2";
  cvn::fixtures::WriteReleaseFolder(game_folder, cvn::fixtures::ReleaseFixtureFor("cvn2"));
  const fs::path shot = folder_.path() / "guest.png";
  auto args = CommonArgs();
  args.push_back("--game_data_root=" + game_folder.string());
  args.push_back("--screenshot_file=" + shot.string());
  args.push_back("--screenshot_frame=3");
  RunningProgram game(folder_.path(), "corvane_cvn2", args, xvfb_.display());
  XClient x(xvfb_.display());
  ASSERT_TRUE(x.ok());
  const ::Window window = WaitForWindow(x, game);
  ASSERT_NE(window, 0u) << "no window; stderr: " << game.Stderr();
  // Frames come from the guest loop: the screenshot appears only once it presents.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(shot) || game.HasEnded(); }, kStartTimeout));
  ASSERT_FALSE(game.HasEnded()) << game.Stderr();
  x.SendDeleteWindow(window);
  const auto exit_code = game.WaitForExit(kExitTimeout);
  ASSERT_TRUE(exit_code.has_value());
  EXPECT_EQ(*exit_code, 0) << game.Stderr();
  EXPECT_NE(ReadText(LogPath()).find("Window closing, hard-exiting process."), std::string::npos);
}
#endif

}  // namespace
