// The bundle launcher as a new user meets it: an empty games folder, each game's status, a disc
// image picked in the file dialog, the install, the game turning ready, and Play (with a
// controller) starting the game's program with the hand-over while the launcher ends.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bundle_gui/launcher_keys.h"
#include "fixtures/disc_image.h"
#include "fixtures/release_files.h"
#include "programs/program_run.h"
#include "programs/window_manager.h"
#include "programs/x11_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace cvn::testing;

constexpr auto kTimeout = 30s;

// The second game's disc: its release fixture, whose digest the test build pins, so the install
// and the launcher go through the real files check.
std::vector<cvn::fixtures::DiscNode> SecondGameTree() {
  return cvn::fixtures::ReleaseDiscTree(cvn::fixtures::ReleaseFixtureFor("cvn2"));
}

// Stands in for the game's program: records how it was started.
constexpr const char* kStandInProgram =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "printf '%s\\n' \"$@\" > \"$dir/started_args.txt\"\n"
    "env > \"$dir/started_env.txt\"\n";

struct Pixel {
  int r = 0, g = 0, b = 0;
};

std::optional<Pixel> PixelAt(const fs::path& png, int x_from_right, int y) {
  int width = 0, height = 0, channels = 0;
  unsigned char* data = stbi_load(png.c_str(), &width, &height, &channels, 3);
  if (data == nullptr) return std::nullopt;
  const int x = width - 1 - x_from_right;
  Pixel pixel;
  if (x >= 0 && y < height) {
    const unsigned char* p = data + (static_cast<size_t>(y) * width + x) * 3;
    pixel = {p[0], p[1], p[2]};
  }
  stbi_image_free(data);
  return pixel;
}

class BundleJourneyTest : public ::testing::Test, protected LauncherKeys {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    display_ = xvfb_.display();
    for (const char* file : {"rexgpu-xenos.so", "corvane_bundle"}) {
      ASSERT_TRUE(folder_.CopyFromBin(file)) << "build " << file << " first";
    }
    const fs::path program = folder_.path() / "corvane_cvn2";
    std::ofstream(program) << kStandInProgram;
    ::chmod(program.c_str(), 0755);
    fs::create_directories(folder_.path() / "game");
    artifacts_ = fs::path(CVN_TEST_ARTIFACT_DIR) / "bundle_gui";
    fs::create_directories(artifacts_);
  }
  void TearDown() override {
    for (const char* name :
         {"CVN_TEST_DIALOG_ANSWER", "CVN_TEST_FREE_SPACE", "CVN_TEST_LAUNCHER_SCRIPT", "CVN_TEST_PROGRESS_FILE"}) {
      unsetenv(name);
    }
  }

  fs::path Disc() const { return folder_.path() / "game" / "corvane2.iso"; }
  fs::path SessionLog() const { return folder_.path() / "logs" / "corvane_001.log"; }
  std::string Log() const {
    std::string all;
    if (!fs::exists(folder_.path() / "logs")) return all;
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(folder_.path() / "logs")) logs.push_back(entry.path());
    std::sort(logs.begin(), logs.end());
    for (const fs::path& log : logs) all += ReadText(log);
    return all;
  }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

  std::vector<std::string> Args(const std::string& game, const std::string& screenshot) const {
    std::vector<std::string> args = {"--user_data_root=" + (folder_.path() / "user").string(), "--cvn_game=" + game};
    if (!screenshot.empty()) {
      args.push_back("--screenshot_file=" + (artifacts_ / screenshot).string());
      args.push_back("--screenshot_frame=15");
    }
    return args;
  }

  void CloseWindow(RunningProgram& program) {
    XClient x(xvfb_.display());
    ASSERT_TRUE(x.ok());
    ::Window window = 0;
    ASSERT_TRUE(WaitFor([&] { return (window = x.FindWindowOfProcess(program.pid())) != 0; }, kTimeout));
    x.SendDeleteWindow(window);
    ASSERT_TRUE(program.WaitForExit(kTimeout).has_value()) << "the launcher did not close";
  }

  // The stand-in game program outlives the launcher that started it.
  cvn::testing::AdoptOrphans adopt_orphans_;
  XvfbSession xvfb_;
  ProgramFolder folder_;
  fs::path artifacts_;
};

TEST_F(BundleJourneyTest, FromAnEmptyGamesFolderToPlayingTheInstalledGame) {
  cvn::fixtures::DiscImageDesc disc;
  disc.root = SecondGameTree();
  cvn::fixtures::WriteDiscImage(Disc(), disc);
  const fs::path before = artifacts_ / "play_page_before_install.png";
  const fs::path after = artifacts_ / "play_page_after_install.png";
  fs::remove(before);
  fs::remove(after);

  // First start: every game needs its files. Look at the other two games, come back, pick the
  // disc image in the file dialog and install.
  setenv("CVN_TEST_DIALOG_ANSWER", Disc().c_str(), 1);
  setenv("CVN_TEST_FREE_SPACE", "1099511627776", 1);  // the real profile wants 7 GB
  setenv("CVN_TEST_LAUNCHER_SCRIPT", "tab0@25,tab1@30,tab2@35,install@40", 1);
  {
    RunningProgram bundle(folder_.path(), "corvane_bundle", Args("cvn2", before.filename()), xvfb_.display());
    ASSERT_TRUE(bundle.started());
    ASSERT_TRUE(WaitFor([&] { return LogHas("Game files installed: "); }, kTimeout)) << Log() << bundle.Stderr();
    EXPECT_TRUE(LogHas("Game files (cvn1): missing")) << Log();
    EXPECT_TRUE(LogHas("Game files (cvn1-gold): missing")) << Log();
    EXPECT_TRUE(LogHas("Installing Corvane 2 from " + Disc().string())) << Log();
    // The launcher checks the new files once the install's outcome reaches its window: a record
    // the log writes a moment after the install's own.
    EXPECT_TRUE(WaitFor([&] { return LogHas("Game files (cvn2): valid"); }, kTimeout)) << Log();
    CloseWindow(bundle);
  }
  EXPECT_TRUE(fs::exists(before)) << "no screenshot before the install";
  EXPECT_EQ(fs::file_size(folder_.path() / "game" / "cvn2" / "default.xex"), 12664832u);

  // Second start: the game is ready; the controller's Start button plays it.
  unsetenv("CVN_TEST_DIALOG_ANSWER");
  setenv("CVN_TEST_LAUNCHER_SCRIPT", "pad-start@30", 1);
  const std::vector<std::string> args = Args("cvn2", after.filename());
  RunningProgram bundle(folder_.path(), "corvane_bundle", args, xvfb_.display());
  ASSERT_TRUE(bundle.started());
  const auto exit_code = bundle.WaitForExit(kTimeout);
  ASSERT_TRUE(exit_code.has_value()) << "the launcher is still running\n" << Log();
  EXPECT_EQ(*exit_code, 0) << bundle.Stderr();
  EXPECT_TRUE(fs::exists(after)) << "no screenshot after the install";

  ASSERT_TRUE(WaitFor([&] { return fs::exists(folder_.path() / "started_env.txt"); }, kTimeout)) << Log();
  std::vector<std::string> expected(args.begin(), args.end());
  expected.push_back("--cvn_skip_launcher=true");
  expected.push_back("--cvn_launcher_handoff=true");
  std::vector<std::string> started;
  std::ifstream lines(folder_.path() / "started_args.txt");
  for (std::string line; std::getline(lines, line);) started.push_back(line);
  EXPECT_EQ(started, expected);
  const std::string environment = ReadText(folder_.path() / "started_env.txt");
  EXPECT_NE(environment.find("CVN_SESSION_LOG="), std::string::npos);
  EXPECT_NE(environment.find("CVN_SESSION_PARENT=" + std::to_string(bundle.pid())), std::string::npos);
  EXPECT_TRUE(LogHas("Launcher closed")) << Log();
}

// By keyboard alone: up from Play into the Play page, Enter on "Install from package...", the
// disc picked in the file dialog. The install replaces the button the focus was on, and the
// ready game's row shows "Reinstall from package..." instead: the focus goes to Play, so the
// hint's "Enter  Play" holds and the next Enter plays the game just installed.
TEST_F(BundleJourneyTest, AfterAnInstallByKeyboardTheNextEnterPlaysTheGame) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  cvn::fixtures::DiscImageDesc disc;
  disc.root = SecondGameTree();
  cvn::fixtures::WriteDiscImage(Disc(), disc);
  setenv("CVN_TEST_DIALOG_ANSWER", Disc().c_str(), 1);
  setenv("CVN_TEST_FREE_SPACE", "1099511627776", 1);
  progress_ = folder_.path() / "progress.txt";
  setenv("CVN_TEST_PROGRESS_FILE", progress_.c_str(), 1);
  RunningProgram bundle(folder_.path(), "corvane_bundle", Args("cvn2", ""), xvfb_.display());
  ASSERT_TRUE(bundle.started());
  XClient x(xvfb_.display());
  ASSERT_TRUE(x.ok());
  ::Window window = 0;
  ASSERT_TRUE(WaitFor([&] { return (window = x.FindWindowOfProcess(bundle.pid())) != 0; }, kTimeout)) << Log();
  WaitForFrames(3);
  Xdotool({"windowfocus", "--sync", std::to_string(window)});
  Xdotool({"mousemove", "0", "0"});
  Keys({"Up", "Return"});  // the page's frame, then its first control: the install button
  Key("Return");
  ASSERT_TRUE(WaitFor([&] { return LogHas("Game files installed: "); }, kTimeout)) << Log() << bundle.Stderr();
  Key("Return");
  EXPECT_TRUE(WaitFor([&] { return fs::exists(folder_.path() / "started_args.txt"); }, kTimeout))
      << "Enter after the install did not play\n" << Log();
  const auto exit_code = bundle.WaitForExit(kTimeout);
  ASSERT_TRUE(exit_code.has_value()) << "the launcher is still running\n" << Log();
  EXPECT_EQ(*exit_code, 0) << bundle.Stderr();
  EXPECT_TRUE(LogHas("Installing Corvane 2 from " + Disc().string())) << Log();
}

// A disc of the right game and size whose executable differs by one byte: the install is refused
// as another version, and nothing is left in the games folder.
TEST_F(BundleJourneyTest, ADiscWhoseDigestDoesNotMatchIsNotInstalled) {
  cvn::fixtures::DiscImageDesc disc;
  disc.root = SecondGameTree();
  disc.root[0].data.back() ^= 1;
  cvn::fixtures::WriteDiscImage(Disc(), disc);
  setenv("CVN_TEST_DIALOG_ANSWER", Disc().c_str(), 1);
  setenv("CVN_TEST_FREE_SPACE", "1099511627776", 1);
  setenv("CVN_TEST_LAUNCHER_SCRIPT", "install@25", 1);
  RunningProgram bundle(folder_.path(), "corvane_bundle", Args("cvn2", ""), xvfb_.display());
  ASSERT_TRUE(bundle.started());
  ASSERT_TRUE(WaitFor([&] { return LogHas("Game install failed: "); }, kTimeout)) << Log() << bundle.Stderr();
  EXPECT_TRUE(LogHas("Game install failed: Different version of the game")) << Log();
  EXPECT_FALSE(LogHas("Game files installed: ")) << Log();
  CloseWindow(bundle);
  EXPECT_FALSE(fs::exists(folder_.path() / "game" / "cvn2")) << "no copy was activated";
}

TEST_F(BundleJourneyTest, EachGameHasItsOwnColours) {
  const fs::path first = artifacts_ / "header_cvn1.png";
  const fs::path second = artifacts_ / "header_cvn2.png";
  for (const auto& [game, shot] : std::map<std::string, fs::path>{{"cvn1", first}, {"cvn2", second}}) {
    fs::remove(shot);
    RunningProgram bundle(folder_.path(), "corvane_bundle", Args(game, shot.filename()), xvfb_.display());
    ASSERT_TRUE(bundle.started());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(shot); }, kTimeout)) << Log();
    CloseWindow(bundle);
  }
  // The header's top-right corner carries the game's accent: red for the first game, blue for
  // the second.
  const auto red = PixelAt(first, 2, 2);
  const auto blue = PixelAt(second, 2, 2);
  ASSERT_TRUE(red && blue);
  EXPECT_GT(red->r, red->b);
  EXPECT_GT(blue->b, blue->r);
}

// The window opens where it was last left, framed by a window manager: its outer rectangle is the
// saved one, and what it tracks and saves is that same rectangle, so it keeps its size start
// after start.
TEST_F(BundleJourneyTest, OpensAtTheSavedPlacement) {
  WindowManagerSession manager(xvfb_.display());
  ASSERT_TRUE(manager.ok()) << "openbox did not start";
  fs::create_directories(folder_.path() / "user");
  const fs::path settings = folder_.path() / "user" / "settings.toml";
  std::ofstream(settings)
      << "cvn_launcher_x = 60\ncvn_launcher_y = 40\ncvn_launcher_width = 1180\ncvn_launcher_height = 740\n"
         "cvn_launcher_maximized = false\n";
  Display* display = cvn::testing::OpenXDisplay(xvfb_.display());
  ASSERT_NE(display, nullptr);
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    RunningProgram bundle(folder_.path(), "corvane_bundle", Args("cvn2", ""), xvfb_.display());
    ASSERT_TRUE(bundle.started());
    ::Window window = 0;
    ASSERT_TRUE(WaitFor([&] { return (window = FindClientOfProcess(display, bundle.pid())) != 0; }, kTimeout));
    std::optional<OuterRect> outer;
    const bool placed = WaitFor(
        [&] {
          outer = ReadOuterRect(display, window);
          return outer && outer->framed && outer->left == 60 && outer->top == 40 && outer->width == 1180 &&
                 outer->height == 740;
        },
        10s);
    ASSERT_TRUE(outer.has_value());
    EXPECT_TRUE(placed) << outer->left << "," << outer->top << " " << outer->width << "x" << outer->height
                        << (outer->framed ? " framed" : " not framed");
    // Long past the half second of stillness after which a tracked change is saved.
    std::this_thread::sleep_for(1500ms);
    XClient x(xvfb_.display());
    ASSERT_TRUE(x.ok());
    x.SendDeleteWindow(window);
    ASSERT_TRUE(bundle.WaitForExit(kTimeout).has_value()) << "the launcher did not close";
    const std::string text = ReadText(settings);
    for (const char* line : {"cvn_launcher_x = 60", "cvn_launcher_y = 40", "cvn_launcher_width = 1180",
                             "cvn_launcher_height = 740"}) {
      EXPECT_NE(text.find(line), std::string::npos) << "after start " << start << ":\n" << text;
    }
  }
  XCloseDisplay(display);
}

// The file dialog is a program of its own, attached to the launcher's window: the launcher
// goes on painting while it is open (its screenshot frame comes while the dialog waits), and
// installs from the answer once the dialog ends.
TEST_F(BundleJourneyTest, TheFileDialogIsAttachedAndTheLauncherKeepsDrawing) {
  cvn::fixtures::DiscImageDesc disc;
  disc.root = SecondGameTree();
  cvn::fixtures::WriteDiscImage(Disc(), disc);
  const fs::path fake = folder_.path() / "fake_bin";
  const fs::path release = folder_.path() / "release_dialog";
  const fs::path dialog_args = folder_.path() / "dialog_args.txt";
  fs::create_directories(fake);
  std::ofstream(fake / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << dialog_args.string()
                                 << "'\nwhile [ ! -e '" << release.string() << "' ]; do sleep 0.05; done\necho '"
                                 << Disc().string() << "'\n";
  fs::permissions(fake / "zenity", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (fake.string() + ":" + old_path).c_str(), 1);
  setenv("CVN_TEST_FREE_SPACE", "1099511627776", 1);
  setenv("CVN_TEST_LAUNCHER_SCRIPT", "install@10", 1);
  const fs::path shot = artifacts_ / "file_dialog_open.png";
  fs::remove(shot);
  std::vector<std::string> args = Args("cvn2", "");
  args.push_back("--screenshot_file=" + shot.string());
  args.push_back("--screenshot_frame=60");
  RunningProgram bundle(folder_.path(), "corvane_bundle", args, xvfb_.display());
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(bundle.started());
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dialog_args); }, kTimeout)) << Log() << bundle.Stderr();
  XClient x(xvfb_.display());
  ASSERT_TRUE(x.ok());
  ::Window window = 0;
  ASSERT_TRUE(WaitFor([&] { return (window = x.FindWindowOfProcess(bundle.pid())) != 0; }, kTimeout));
  EXPECT_TRUE(WaitFor([&] { return ReadText(dialog_args).find("--modal") != std::string::npos; }, 5s));
  EXPECT_NE(ReadText(dialog_args).find("--attach=" + std::to_string(window) + "\n"), std::string::npos)
      << ReadText(dialog_args) << " window " << window;
  EXPECT_TRUE(WaitFor([&] { return fs::exists(shot); }, kTimeout)) << "the launcher stopped painting";
  EXPECT_FALSE(LogHas("Installing Corvane 2"));
  std::ofstream(release) << "";
  ASSERT_TRUE(WaitFor([&] { return LogHas("Game files installed: "); }, kTimeout)) << Log();
  x.SendDeleteWindow(window);
  EXPECT_TRUE(bundle.WaitForExit(kTimeout).has_value());
}

}  // namespace
