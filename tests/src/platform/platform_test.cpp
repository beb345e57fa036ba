// Platform helpers: display order and the expected display, the started program's command line
// and session variables (a real child process: this test binary itself, which answers as a probe
// when asked through the environment), and the on-disk names of the table's programs.

#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/session_log.h"
#include "rex/cvar.h"
#include "rex/testing/capture_sink.h"
#include "rex/ui/window.h"
#include "rex/ui/windowed_app_context.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kProbeVariable = "CVN_PLATFORM_TEST_PROBE";

// When this binary is started as the relaunched program, it writes its arguments and the two
// session variables to the file the probe variable names, and ends before any test runs.
[[maybe_unused]] const bool kProbe = [] {
  const char* out = std::getenv(kProbeVariable);
  if (out == nullptr || out[0] == '\0') return false;
  // Descriptors inherited beyond the standard three, listed before this probe opens any itself
  // (the listing's own descriptor is the one gone once it ends).
  std::vector<std::string> listed, inherited;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const std::string name = entry.path().filename().string();
    if (std::stoi(name) > 2) listed.push_back(name);
  }
  for (const std::string& fd : listed) {
    if (fs::exists(fs::path("/proc/self/fd") / fd)) inherited.push_back(fd);
  }
  std::ofstream file(out, std::ios::binary);
  for (const std::string& fd : inherited) file << "fd:" << fd << '\n';
  for (const std::string& arg : cvn::OwnCommandLine()) file << "arg:" << arg << '\n';
  for (const char* name : {"CVN_SESSION_LOG", "CVN_SESSION_PARENT"}) {
    const char* value = std::getenv(name);
    file << "env:" << name << '=' << (value ? value : "<unset>") << '\n';
  }
  file.close();
  std::_Exit(0);
}();

cvn::MonitorInfo Monitor(int32_t x, int32_t y, bool primary, int32_t width = 1920) {
  cvn::MonitorInfo m;
  m.x = x;
  m.y = y;
  m.width = width;
  m.height = 1080;
  m.primary = primary;
  return m;
}

TEST(MonitorListTest, PrimaryDisplaysComeFirstAndTheRestKeepTheirOrder) {
  std::vector<cvn::MonitorInfo> monitors = {Monitor(-1920, 0, false), Monitor(0, 0, true), Monitor(1920, 0, false)};
  cvn::OrderPrimaryFirst(monitors);
  EXPECT_EQ(monitors[0].x, 0);
  EXPECT_EQ(monitors[1].x, -1920);
  EXPECT_EQ(monitors[2].x, 1920);
}

TEST(MonitorListTest, TheMonitorSettingNamesAPositionCountedFromOneElseThePrimary) {
  // Already ordered: the primary first.
  const std::vector<cvn::MonitorInfo> monitors = {Monitor(0, 0, true), Monitor(1920, 0, false)};
  struct Case {
    int32_t setting;
    size_t expected;
  };
  for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{0, 0}, Case{-1, 0}, Case{3, 0}, Case{100, 0}}) {
    EXPECT_EQ(cvn::ExpectedMonitorIndex(monitors, c.setting), c.expected) << "setting " << c.setting;
  }
  // No primary: the first entry.
  const std::vector<cvn::MonitorInfo> none_primary = {Monitor(100, 0, false), Monitor(0, 0, false)};
  EXPECT_EQ(cvn::ExpectedMonitorIndex(none_primary, 0), 0u);
  EXPECT_FALSE(cvn::ExpectedMonitorIndex({}, 1).has_value());
}

TEST(MonitorListTest, AWindowOnAnotherDisplayWarnsWithBothPositions) {
  const std::vector<cvn::MonitorInfo> monitors = {Monitor(0, 0, true), Monitor(1920, 0, false)};
  EXPECT_FALSE(cvn::DisplayMismatchWarning(monitors, 2, 1920, 0).has_value());
  EXPECT_FALSE(cvn::DisplayMismatchWarning(monitors, 0, 0, 0).has_value());
  EXPECT_EQ(cvn::DisplayMismatchWarning(monitors, 2, 0, 0).value_or(""),
            "Window opened on the display at (0, 0), but monitor setting 2 names (1920, 0)");
  // An expected display without a size says nothing; so does an empty list.
  EXPECT_FALSE(cvn::DisplayMismatchWarning({Monitor(0, 0, true, 0)}, 0, 5, 5).has_value());
  EXPECT_FALSE(cvn::DisplayMismatchWarning({}, 0, 5, 5).has_value());
}

TEST(PlatformNamesTest, TableProgramNamesMapToTheFilesOnDisk) {
  EXPECT_EQ(cvn::ProgramFileOnDisk("corvane_cvn1.exe"), "corvane_cvn1");
  EXPECT_EQ(cvn::ProgramFileOnDisk("corvane_cvn1_gold.exe"), "corvane_cvn1_gold");
  EXPECT_EQ(cvn::ProgramFileOnDisk("rexgpu-xenos.dll"), "rexgpu-xenos.so");
  EXPECT_EQ(cvn::ProgramFileOnDisk("corvane_bundle"), "corvane_bundle");
  EXPECT_EQ(cvn::ProgramFileOnDisk(""), "");
}

TEST(PlatformNamesTest, UiFontsAreTheDejaVuFiles) {
  const cvn::UiFontFiles files = cvn::UiFontFilesIn("/fonts");
  EXPECT_EQ(files.regular, fs::path("/fonts/DejaVuSans.ttf"));
  EXPECT_EQ(files.semibold, fs::path("/fonts/DejaVuSans-Bold.ttf"));
  EXPECT_EQ(files.bold, fs::path("/fonts/DejaVuSans-Bold.ttf"));
}

TEST(WindowPlacementTest, NoWindowReadsNothingAndApplyingDoesNothing) {
  rex::testing::ScopedCapture capture("core");
  rex::ui::WindowedAppContext context;
  // No window, a window never opened (no system window behind it), and one already destroyed.
  auto unopened = rex::ui::Window::Create(context, "unopened", 640, 360);
  rex::ui::Window* destroyed = rex::ui::Window::Create(context, "destroyed", 640, 360).get();
  ASSERT_FALSE(rex::ui::Window::IsAlive(destroyed));
  const cvn::WindowPlacement placement{10, 20, 1290, 740, true};
  for (rex::ui::Window* window : {static_cast<rex::ui::Window*>(nullptr), unopened.get(), destroyed}) {
    SCOPED_TRACE(window == nullptr ? "none" : window == destroyed ? "destroyed" : "unopened");
    bool minimized = true;
    EXPECT_FALSE(cvn::ReadWindowPlacement(window, &minimized).has_value());
    EXPECT_TRUE(minimized) << "left as it was";
    EXPECT_FALSE(cvn::ReadWindowPlacement(window).has_value());
    cvn::ApplyWindowPlacement(window, placement);
    cvn::CompleteLauncherHandoff(window);
    cvn::CheckWindowDisplay(window, 1);
  }
  EXPECT_EQ(unopened->width(), 640);
  EXPECT_EQ(unopened->height(), 360);
  EXPECT_EQ(unopened->phase(), rex::ui::Window::Phase::kNotOpened);
  EXPECT_EQ(unopened->sdl_window(), nullptr);
  EXPECT_FALSE(unopened->IsFullscreen());
  // Nothing was restored, raised or found on the wrong display.
  EXPECT_TRUE(capture.records().empty()) << capture.records().front().text;
}

TEST(WindowPlacementTest, TheSavedPlacementIsAppliedOnlyWhenItLiesOnADisplay) {
  const std::vector<cvn::WorkArea> areas = {{0, 0, 1920, 1040}, {1920, 0, 3840, 1080}};
  cvn::WindowPlacement on_second{2000, 100, 3000, 800, true};
  cvn::RequestLauncherPlacement(on_second, cvn::PlacementOnWorkArea(on_second, areas));
  const cvn::PendingPlacement& pending = cvn::PendingLauncherPlacement();
  EXPECT_TRUE(pending.hook);
  EXPECT_TRUE(pending.apply_target);
  EXPECT_EQ(pending.target.left, 2000);
  EXPECT_TRUE(pending.maximize);
  EXPECT_FALSE(pending.applied);

  const cvn::WindowPlacement off_screen{5000, 5000, 6000, 6000, false};
  cvn::RequestLauncherPlacement(off_screen, cvn::PlacementOnWorkArea(off_screen, areas));
  EXPECT_FALSE(cvn::PendingLauncherPlacement().apply_target);
  // An empty rectangle (no saved placement) lies nowhere.
  EXPECT_FALSE(cvn::PlacementOnWorkArea(cvn::WindowPlacement{}, areas));
  cvn::PendingLauncherPlacement() = cvn::PendingPlacement{};
}

// Placing the outer rectangle before SDL knows the frame puts the client where the frame should
// be, and the window grows by the frame at every start.
TEST(WindowPlacementTest, TheSavedPlacementWaitsForTheWindowManagersFrame) {
  const cvn::FrameExtents frame{1, 1, 24, 1};
  const cvn::FrameExtents unknown{};
  struct Case {
    bool manager;
    std::optional<cvn::FrameExtents> published;
    cvn::FrameExtents sdl;
    double waited;
    bool ready;
  } cases[] = {
      {false, std::nullopt, unknown, 0.0, true},  // no manager: no frame to wait for
      {true, std::nullopt, unknown, 0.0, false},  // not framed yet
      {true, frame, unknown, 0.2, false},         // published, SDL has not taken it in
      {true, frame, frame, 0.2, true},
      {true, cvn::FrameExtents{}, unknown, 0.0, true},  // a manager that draws no frame
      {true, std::nullopt, unknown, cvn::kFrameWaitSeconds, true},  // waited long enough
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cvn::FrameReadyForPlacement(c.manager, c.published, c.sdl, c.waited), c.ready)
        << c.manager << " " << c.published.has_value() << " " << c.waited;
  }
}

TEST(MessageBoxTextTest, LinesBreakAtBlanksThenAfterASlashThenWhereTheyMust) {
  const struct {
    const char* text;
    size_t columns;
    const char* wrapped;
  } cases[] = {
      {"short enough", 20, "short enough"},
      {"one two three four", 9, "one two\nthree\nfour"},
      {"exactly nine", 12, "exactly nine"},
      {"kept\nbreaks stay", 11, "kept\nbreaks stay"},
      {"see /home/user/games/corvane now", 12, "see\n/home/user/\ngames/\ncorvane now"},
      {"abcdefghij", 4, "abcd\nefgh\nij"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9", 4, "\xC3\xA9\xC3\xA9\xC3\xA9\n\xC3\xA9"},  // characters, not bytes
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9\n\xC3\xA9"},                   // never inside one
  };
  for (const auto& c : cases) EXPECT_EQ(cvn::WrapMessageText(c.text, c.columns), c.wrapped) << c.text;
}

TEST(MessageBoxTextTest, TheLineLengthFollowsTheScreen) {
  EXPECT_EQ(cvn::MessageBoxColumns(1280), 100u);  // 3/5 of 1280 px holds more than is readable
  EXPECT_EQ(cvn::MessageBoxColumns(800), 68u);
  EXPECT_EQ(cvn::MessageBoxColumns(320), 40u);  // never narrower than this
  EXPECT_EQ(cvn::MessageBoxColumns(0), 100u);   // not known
}

TEST(RelaunchTest, TheStartedProgramGetsTheOwnCommandLineAndTheTwoFlags) {
  const std::vector<std::string> own = {"/games/corvane_bundle", "--cvn_launcher=false"};
  const std::vector<std::string> expected = {"/games/corvane_bundle", "--cvn_launcher=false",
                                             "--cvn_skip_launcher=true", "--cvn_launcher_handoff=true"};
  EXPECT_EQ(cvn::RelaunchArguments(own, "--cvn_skip_launcher=true"), expected);
  EXPECT_EQ(cvn::RelaunchArguments(own, "  --cvn_skip_launcher=true  "), expected);
  const std::vector<std::string> no_extra = {"/games/corvane_bundle", "--cvn_launcher=false",
                                             "--cvn_launcher_handoff=true"};
  EXPECT_EQ(cvn::RelaunchArguments(own, ""), no_extra);
}

class RelaunchProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cvn_relaunch_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    log_ = folder_ / "logs" / "corvane_007.log";
    fs::create_directories(log_.parent_path());
    std::ofstream(log_) << "session\n";
    saved_log_file_ = rex::cvar::GetFlagByName("log_file");
    rex::cvar::SetFlagByName("log_file", log_.string());
  }
  void TearDown() override {
    rex::cvar::SetFlagByName("log_file", saved_log_file_);
    unsetenv("CVN_SESSION_LOG");
    unsetenv("CVN_SESSION_PARENT");
    unsetenv(kProbeVariable);
    cvn::session_handed_over.store(false);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path folder_;
  fs::path log_;
  std::string saved_log_file_;
};

TEST_F(RelaunchProcessTest, TheChildRunsWithTheSessionVariablesAndTheExtendedCommandLine) {
  const fs::path out = folder_ / "probe.txt";
  setenv(kProbeVariable, out.c_str(), 1);
  rex::testing::ScopedCapture capture("core");
  // A descriptor of the launcher without close-on-exec must not reach the game.
  const int leaked = ::open(log_.c_str(), O_RDONLY);
  ASSERT_GE(leaked, 0);
  pid_t pid = -1;
  const bool started = cvn::RelaunchExecutable("/proc/self/exe", "--cvn_skip_launcher=true", &pid);
  ::close(leaked);
  ASSERT_TRUE(started);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(cvn::session_handed_over.load());

  std::ostringstream expected;
  for (const std::string& arg : cvn::RelaunchArguments(cvn::OwnCommandLine(), "--cvn_skip_launcher=true")) {
    expected << "arg:" << arg << '\n';
  }
  expected << "env:CVN_SESSION_LOG=" << log_.string() << '\n';
  expected << "env:CVN_SESSION_PARENT=" << getpid() << '\n';
  std::ifstream file(out, std::ios::binary);
  std::ostringstream written;
  written << file.rdbuf();
  EXPECT_EQ(written.str(), expected.str());
  EXPECT_TRUE(capture.contains("Launcher handoff: exe pid=" + std::to_string(pid) +
                               " show=normal foreground_granted=true"));
}

TEST_F(RelaunchProcessTest, AFailedStartLogsTheErrorAndLeavesNeitherVariable) {
  rex::testing::ScopedCapture capture("core");
  EXPECT_FALSE(cvn::RelaunchExecutable(folder_ / "corvane_cvn2", "--cvn_skip_launcher=true"));
  EXPECT_EQ(std::getenv("CVN_SESSION_LOG"), nullptr);
  EXPECT_EQ(std::getenv("CVN_SESSION_PARENT"), nullptr);
  EXPECT_FALSE(cvn::session_handed_over.load());
  const auto records = capture.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().text, "Relaunch failed (2: No such file or directory)");
  EXPECT_EQ(records.back().level, spdlog::level::err);
}

}  // namespace
