// The skeleton's run order: a recording application runs the start-up without a window.

#include "rex/rex_app.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rex/cvar.h"
#include "rex/filesystem.h"
#include "rex/kit_flags.h"
#include "rex/logging.h"
#include "rex/testing/capture_sink.h"
#include "rex/ui/key_binds.h"

#if defined(CVN_TEST_SEAMS)

namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// Writes each start-up, launch and shutdown hook into calls in the order the base class invokes
// it, so that a test can compare the whole sequence at once. Conditions seen inside a hook are
// recorded as a different string, which makes that same comparison fail.
class RecordingApp : public rex::ReXApp {
 public:
  // Selects what OnFinalizePaths answers: kNone gives no paths, the other two return the paths
  // they were handed. kStopGuestAtLaunch also asks the guest to stop once the module has been
  // launched.
  enum class Paths { kNone, kGiven, kStopGuestAtLaunch };

  RecordingApp(rex::ui::WindowedAppContext& context, std::string name, Paths paths)
      : ReXApp(context, std::move(name), "", rex::PPCImageInfo{}), paths_mode_(paths) {
    // Set in the constructor so that it already holds when OnInitialize runs.
    SetHeadlessForTesting(true);
  }

  Calls calls;
  // A copy of what PrepareUserData received, kept because the tests look at it after OnInitialize
  // has returned.
  rex::PathConfig prepared_paths;
  int overlays_requested = 0;

  void PrepareUserData(rex::PathConfig& paths) override {
    calls.push_back("PrepareUserData");
    prepared_paths = paths;
  }
  void OnPostInitLogging() override { calls.push_back("OnPostInitLogging"); }
  void OnPreSetup(rex::RuntimeConfig& /*config*/) override {
    calls.push_back(window() == nullptr ? "OnPreSetup" : "OnPreSetup with a window");
  }
  void ApplyStyle(ImGuiStyle& /*style*/) override { calls.push_back("ApplyStyle"); }
  void ConfigureFonts(ImFontAtlas* /*atlas*/) override { calls.push_back("ConfigureFonts"); }
  void OnOverlaysReady() override { calls.push_back("OnOverlaysReady"); }
  std::optional<rex::PathConfig> OnFinalizePaths(const rex::PathConfig& paths, ResumeCallback /*resume*/) override {
    calls.push_back("OnFinalizePaths");
    if (paths_mode_ == Paths::kNone) return std::nullopt;
    return paths;
  }
  void OnGuestCodeLoaded() override {
    calls.push_back(runtime() != nullptr ? "OnGuestCodeLoaded" : "OnGuestCodeLoaded without runtime");
  }
  void OnPostSetup() override { calls.push_back("OnPostSetup"); }
  // Records the call and then hands over to the base class, which does the actual launch; without
  // that the hooks around the launch would not follow.
  void LaunchModule() override {
    calls.push_back("LaunchModule");
    ReXApp::LaunchModule();
  }
  void OnPreLaunchModule() override { calls.push_back("OnPreLaunchModule"); }
  void OnPostLaunchModule() override {
    calls.push_back("OnPostLaunchModule");
    // Without this request the loop in the last test would have to wait for the guest to end by
    // itself.
    if (paths_mode_ == Paths::kStopGuestAtLaunch) runtime()->RequestGuestStop();
  }
  void OnModuleExited() override { calls.push_back("OnModuleExited"); }
  void OnShutdown() override { calls.push_back("OnShutdown"); }
  // Counts the request and returns null, so the key binding can be tested without building a
  // dialog.
  std::unique_ptr<rex::ui::ImGuiDialog> CreateAchievementsOverlay() override {
    ++overlays_requested;
    return nullptr;
  }

 private:
  Paths paths_mode_;
};

// Gives each test its own temporary folder and points the log and user data flags into it. Flags
// belong to the process rather than to the fixture, so they have to be put back after every test.
class ReXAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "rex_app_XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer of pattern,
    // which afterwards holds the real folder name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    SetFlag("log_file", (dir_ / "test.log").string());
    SetFlag("user_data_root", (dir_ / "user").string());
  }
  void TearDown() override {
    // Logging ends first because the log file lies in the folder removed below.
    rex::ShutdownLogging();
    // A test that changes a further flag, directly or through a configuration file, needs its name
    // in this list, or the value carries over into later tests.
    for (const char* name : {"log_file", "user_data_root", "game_data_root", "gpu_plugin", "cache_root"}) {
      rex::cvar::ResetToDefault(name);
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  static void SetFlag(const char* name, const std::string& value) {
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but continues.
    ASSERT_TRUE(rex::cvar::SetFlagByName(name, value)) << name;
  }
  fs::path MakeGameFolder() {
    const fs::path game = dir_ / "game";
    fs::create_directories(game);
    // The temporary stream is destroyed at the end of this statement, so the four bytes are in the
    // file before the path is returned.
    std::ofstream(game / "default.xex", std::ios::binary) << "XEX2";
    return game;
  }

  fs::path dir_;
  // As a fixture member it outlives the application objects, which are locals of the test bodies
  // and hold on to it.
  rex::ui::WindowedAppContext context_;
};

// Returning no paths is not an error: start-up succeeds with drawer and plugin present, but the
// sequence stops at OnFinalizePaths and no runtime exists.
TEST_F(ReXAppTest, WithoutPathsTheLoopRunsWithoutARuntime) {
  rex::testing::ScopedCapture capture("core");
  RecordingApp app(context_, "rexapptest", RecordingApp::Paths::kNone);
  ASSERT_TRUE(app.OnInitialize());
  EXPECT_EQ(app.calls, (Calls{"PrepareUserData", "OnPostInitLogging", "OnPreSetup", "ApplyStyle", "ConfigureFonts",
                              "OnOverlaysReady", "OnFinalizePaths"}));
  EXPECT_EQ(app.runtime(), nullptr);
  EXPECT_NE(app.imgui_drawer(), nullptr);
  EXPECT_NE(app.gpu_plugin(), nullptr);

  // The kit's achievements key asks the application for its overlay.
  EXPECT_TRUE(rex::ui::DispatchBinds(rex::ui::VirtualKey::kF7, false));
  EXPECT_EQ(app.overlays_requested, 1);

  app.calls.clear();
  app.OnDestroy();
  EXPECT_EQ(app.calls, (Calls{"OnShutdown"}));
  const auto records = capture.records();
  // Must be fatal, since back() on an empty vector is undefined.
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().text, "Execution complete") << "the kit's record comes after OnShutdown";
  EXPECT_FALSE(rex::ui::DispatchBinds(rex::ui::VirtualKey::kF7, false)) << "no action of a destroyed app";
}

TEST_F(ReXAppTest, PathRecordComesFromTheKitFlags) {
  SetFlag("game_data_root", (dir_ / "games" / "one").string());
  RecordingApp app(context_, "rexapptest", RecordingApp::Paths::kNone);
  ASSERT_TRUE(app.OnInitialize());
  const rex::PathConfig& paths = app.prepared_paths;
  EXPECT_EQ(paths.game_data_root, dir_ / "games" / "one");
  EXPECT_EQ(paths.user_data_root, dir_ / "user");
  // No cache_root flag is set here, so the value is derived as the cache folder below
  // user_data_root.
  EXPECT_EQ(paths.cache_root, dir_ / "user" / "cache");
  EXPECT_EQ(paths.config_path, rex::filesystem::GetExecutableFolder() / "rexapptest.toml");
  EXPECT_EQ(app.game_data_root(), dir_ / "games" / "one");
  EXPECT_EQ(app.user_data_root(), dir_ / "user");
  app.OnDestroy();

  // Second half, without an application: with its flag reset, the user root becomes the user
  // folder plus the name, and an explicit cache_root is taken as given instead of being derived.
  rex::cvar::ResetToDefault("user_data_root");
  SetFlag("cache_root", (dir_ / "cache").string());
  const rex::PathConfig defaults = rex::PathConfigFromFlags("rexapptest");
  EXPECT_EQ(defaults.user_data_root, rex::filesystem::GetUserFolder() / "rexapptest");
  EXPECT_EQ(defaults.cache_root, dir_ / "cache");
}

TEST_F(ReXAppTest, ConfigurationFileNextToTheExecutableIsRead) {
  // The file has to sit beside the executable, outside dir_, so the process id keeps test
  // processes running side by side from sharing one.
  const std::string name = "rexapptest_config_" + std::to_string(::getpid());
  const fs::path config = rex::filesystem::GetExecutableFolder() / (name + ".toml");
  std::ofstream(config) << "cache_root = \"" << (dir_ / "from_config").string() << "\"\n";
  RecordingApp app(context_, name, RecordingApp::Paths::kNone);
  const bool started = app.OnInitialize();
  // Removed before the result is asserted, because a failing ASSERT returns at once and would
  // leave the file behind.
  fs::remove(config);
  ASSERT_TRUE(started);
  EXPECT_EQ(rex::cvar::GetFlagByName("cache_root"), (dir_ / "from_config").string());
  app.OnDestroy();
}

// Here game_data_root keeps its default and kGiven passes the paths on unchanged, so the start-up
// goes on to the runtime step and fails there. OnDestroy still has to work after a failed
// OnInitialize and still reports OnShutdown.
TEST_F(ReXAppTest, EmptyGameDataRootStopsTheStartUpWithThePartsMessage) {
  rex::testing::ScopedCapture capture("core");
  RecordingApp app(context_, "rexapptest", RecordingApp::Paths::kGiven);
  EXPECT_FALSE(app.OnInitialize());
  EXPECT_EQ(app.calls.back(), "OnFinalizePaths") << "nothing after the failed runtime step";
  EXPECT_TRUE(capture.contains("The runtime was given no game folder to load from."));
  app.OnDestroy();
  EXPECT_EQ(app.calls.back(), "OnShutdown");
}

TEST_F(ReXAppTest, MissingGpuPluginStopsThePresentationStep) {
  SetFlag("gpu_plugin", "rexgpu-missing");
  RecordingApp app(context_, "rexapptest", RecordingApp::Paths::kGiven);
  EXPECT_FALSE(app.OnInitialize());
  // The sequence ends before ApplyStyle, so the missing plugin is noticed ahead of any style, font
  // or path step.
  EXPECT_EQ(app.calls, (Calls{"PrepareUserData", "OnPostInitLogging", "OnPreSetup"}));
  app.OnDestroy();
}

// OnInitialize gets as far as LaunchModule, but the hooks around the launch arrive only while the
// message loop runs. Clearing calls in between shows which side each hook belongs to.
TEST_F(ReXAppTest, GameRunsUntilItsMainThreadEndsThenTearsDown) {
  SetFlag("game_data_root", MakeGameFolder().string());
  RecordingApp app(context_, "rexapptest", RecordingApp::Paths::kStopGuestAtLaunch);
  ASSERT_TRUE(app.OnInitialize());
  EXPECT_EQ(app.calls, (Calls{"PrepareUserData", "OnPostInitLogging", "OnPreSetup", "ApplyStyle", "ConfigureFonts",
                              "OnOverlaysReady", "OnFinalizePaths", "OnGuestCodeLoaded", "OnPostSetup",
                              "LaunchModule"}));
  app.calls.clear();
  // The launch step runs from the loop; the guest thread's end ends the loop.
  EXPECT_EQ(context_.RunMainMessageLoop(), 0);
  EXPECT_EQ(app.calls, (Calls{"OnPreLaunchModule", "OnPostLaunchModule", "OnModuleExited"}));
  app.OnDestroy();
  EXPECT_EQ(app.calls.back(), "OnShutdown");
  // OnDestroy has released the runtime, so it must not be used after this point.
  EXPECT_EQ(app.runtime(), nullptr);
}

}  // namespace

#endif  // CVN_TEST_SEAMS
