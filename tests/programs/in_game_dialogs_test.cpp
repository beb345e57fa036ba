// The in-game dialogs of a real game program and the launcher's Achievements page of the real
// bundle, each under an X server of its own: keys through xdotool (XTEST), the controller through
// a virtual SDL game controller, screenshots saved by the program on request.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "fixtures/release_files.h"
#include "fixtures/temp_dir.h"
#include "program_run.h"
#include "rex/ui/immediate_drawer.h"
#include "x11_session.h"  // last: Xlib defines macros such as None and Bool

#if defined(CVN_HAVE_GAME_PROGRAM) && defined(CVN_TEST_SEAMS)

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace cvn::testing;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

// Runs xdotool on the test's display and waits for it.
void XdoTool(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::vector<std::string> env = {"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
  const pid_t pid = cvn::testing::SpawnChild(args, &env);
  if (pid > 0) waitpid(pid, nullptr, 0);
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  // Pixels of exactly `rgb` inside the rectangle.
  int CountColour(uint32_t rgb, int x0, int y0, int x1, int y1) const {
    int count = 0;
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y) {
      for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
        const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
        count += (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) == rgb ? 1 : 0;
      }
    }
    return count;
  }
};

Picture ReadPicture(const fs::path& path) {
  Picture picture;
  const std::string bytes = ReadText(path);
  picture.rgba = rex::ui::DecodeImageRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                          &picture.width, &picture.height);
  return picture;
}

// Screenshots are kept next to the test binary's working folder, so a run leaves them to look at.
fs::path ArtifactFolder() {
  const fs::path folder = fs::current_path() / "in_game_dialogs_artifacts";
  fs::create_directories(folder);
  return folder;
}

class InGameDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    for (const char* file : {"rexgpu-xenos.so", "corvane_bundle", "corvane_cvn2"}) {
      ASSERT_TRUE(folder_.CopyFromBin(file)) << "build " << file << " first";
    }
    cvn::fixtures::WriteReleaseFolder(folder_.path() / "game" / "cvn2", cvn::fixtures::ReleaseFixtureFor("cvn2"));
    setenv("CVN_TEST_SCREENSHOT_KEY", "1", 1);
  }
  void TearDown() override {
    unsetenv("CVN_TEST_SCREENSHOT_KEY");
    unsetenv("CVN_TEST_VIRTUAL_PAD");
    unsetenv("CVN_TEST_LAUNCHER_PAGE");
  }

  fs::path Log() const { return folder_.path() / "logs" / "corvane_001.log"; }
  bool LogHas(const std::string& text, size_t times = 1) const { return Count(ReadText(Log()), text) >= times; }
  // Asks for the next numbered screenshot and waits until it is written.
  fs::path Shot(int number) {
    XdoTool(xvfb_.display(), {"key", "F12"});
    const fs::path shot = shot_base_.string() + "." + std::to_string(number) + ".png";
    EXPECT_TRUE(WaitFor([&] { return LogHas("Screenshot saved: " + shot.string()); }, kPatience)) << ReadText(Log());
    std::error_code error;
    fs::copy_file(shot, ArtifactFolder() / (artifact_prefix_ + std::to_string(number) + ".png"),
                  fs::copy_options::overwrite_existing, error);
    return shot;
  }
  void Key(const char* key) { XdoTool(xvfb_.display(), {"key", key}); }
  ::Window FocusWindowOf(pid_t pid) {
    XClient x(xvfb_.display());
    EXPECT_TRUE(x.ok()) << "no X server on " << xvfb_.display();
    ::Window window = 0;
    EXPECT_TRUE(WaitFor([&] { return (window = x.FindWindowOfProcess(pid)) != 0; }, kPatience));
    XdoTool(xvfb_.display(), {"windowfocus", "--sync", std::to_string(window)});
    return window;
  }

  XvfbSession xvfb_;
  ProgramFolder folder_;
  fs::path shot_base_ = folder_.path() / "shot";
  std::string artifact_prefix_;
};

TEST_F(InGameDialogsTest, TheOverlayOpensOnItsKeyAndClosesWithEscapeAndWithTheControllersB) {
  artifact_prefix_ = "overlay_";
  setenv("CVN_TEST_VIRTUAL_PAD", "1", 1);
  // An unlock from an earlier run, kept in the user-data folder.
  cvn::fixtures::WriteFile(folder_.path() / "user" / "cvn2" / "achievements" / "4156082F.toml",
                           "[[achievement]]\nid = 2\nunlocked = true\n");
  RunningProgram game(folder_.path(), "corvane_cvn2",
                      {"--user_data_root=" + (folder_.path() / "user").string(), "--cvn_skip_launcher=true",
                       "--screenshot_file=" + shot_base_.string()},
                      xvfb_.display());
  ASSERT_TRUE(game.started());
  ASSERT_TRUE(WaitFor([&] { return LogHas("Achievements: listed=2 unlocked=1"); }, kPatience)) << ReadText(Log());
  FocusWindowOf(game.pid());

  Key("F7");
  ASSERT_TRUE(WaitFor([&] { return LogHas("Achievements overlay opened"); }, kPatience)) << ReadText(Log());
  Shot(1);
  Key("Escape");
  ASSERT_TRUE(WaitFor([&] { return LogHas("Achievements overlay closed"); }, kPatience)) << ReadText(Log());
  Shot(2);

  Key("F7");
  ASSERT_TRUE(WaitFor([&] { return LogHas("Achievements overlay opened", 2); }, kPatience)) << ReadText(Log());
  Key("F10");  // the virtual controller's B, pressed for a few frames
  ASSERT_TRUE(WaitFor([&] { return LogHas("Achievements overlay closed", 2); }, kPatience)) << ReadText(Log());

  // The open overlay covers the middle of the picture; closed, the middle looks like before.
  const Picture open = ReadPicture(shot_base_.string() + ".1.png");
  const Picture closed = ReadPicture(shot_base_.string() + ".2.png");
  ASSERT_GT(open.width, 0);
  ASSERT_EQ(open.width, closed.width);
  EXPECT_NE(open.rgba, closed.rgba);
}

TEST_F(InGameDialogsTest, F2ShowsAndHidesTheFrameCounterInTheCorner) {
  artifact_prefix_ = "frame_counter_";
  RunningProgram game(folder_.path(), "corvane_cvn2",
                      {"--user_data_root=" + (folder_.path() / "user").string(), "--cvn_skip_launcher=true",
                       "--screenshot_file=" + shot_base_.string(), "--cvn_show_frame_counter=false"},
                      xvfb_.display());
  ASSERT_TRUE(game.started());
  ASSERT_TRUE(WaitFor([&] { return LogHas("Achievements: listed="); }, kPatience)) << ReadText(Log());
  FocusWindowOf(game.pid());
  std::this_thread::sleep_for(1500ms);  // the counter needs a measured second of frames
  const Picture before = ReadPicture(Shot(1));
  Key("F2");
  std::this_thread::sleep_for(300ms);
  const Picture shown = ReadPicture(Shot(2));
  Key("F2");
  std::this_thread::sleep_for(300ms);
  const Picture hidden = ReadPicture(Shot(3));
  ASSERT_GT(before.width, 0);
  // The box's outline is the second game's accent, in the top-right corner.
  const uint32_t accent = 0x3B6FB6;
  const int right = before.width;
  EXPECT_EQ(before.CountColour(accent, right - 300, 0, right, 80), 0);
  EXPECT_GT(shown.CountColour(accent, right - 300, 0, right, 80), 20);
  EXPECT_EQ(hidden.CountColour(accent, right - 300, 0, right, 80), 0);
}

TEST_F(InGameDialogsTest, TheAchievementsPageListsTheInstalledGamesRows) {
  artifact_prefix_ = "achievements_page_";
  setenv("CVN_TEST_LAUNCHER_PAGE", "4", 1);
  RunningProgram bundle(folder_.path(), "corvane_bundle",
                        {"--user_data_root=" + (folder_.path() / "user").string(), "--cvn_game=cvn2",
                         "--screenshot_file=" + shot_base_.string()},
                        xvfb_.display());
  ASSERT_TRUE(bundle.started());
  ASSERT_TRUE(WaitFor([&] { return LogHas("Launcher achievements: listed=2 unlocked=0"); }, kPatience))
      << ReadText(Log());
  FocusWindowOf(bundle.pid());
  const Picture page = ReadPicture(Shot(1));
  EXPECT_GT(page.width, 0);
}

}  // namespace

#endif
