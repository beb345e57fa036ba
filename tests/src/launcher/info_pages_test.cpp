// The Achievements and About pages: the list read through a temporary runtime from a fixture
// game folder, and the About page's folder actions through the shell recorder.
#include <gtest/gtest.h>

#include <fstream>

#include "fixtures/release_files.h"
#include "fixtures/temp_dir.h"
#include "diagnostics/session_log.h"
#include "launcher/info_pages.h"
#include "qlx/launcher_window.h"
#include "qlx/settings_store.h"
#include "qlx/shell.h"
#include "rex/cvar.h"
#include "rex/testing/capture_sink.h"
#include "../../qlx/imgui_harness.h"

namespace {

namespace fs = std::filesystem;
using cvn::fixtures::TempDir;

// Recording is switched on for the lifetime of this object, so a test that returns early from a
// failed ASSERT still switches it off. Declare it before the first call that may open a folder.
class ShellRecorder {
 public:
  ShellRecorder() { qlx::testing::RecordShellCommands(true); }
  ~ShellRecorder() { qlx::testing::RecordShellCommands(false); }
  std::vector<std::vector<std::string>> commands() { return qlx::testing::RecordedShellCommands(); }
};

// The last argument of the last recorded command: the path the file manager was asked to show.
std::string LastShown(ShellRecorder& recorder) {
  // The copy is taken once, so the checks and back() look at the same list. No command at all, or
  // a last command without arguments, gives an empty string rather than calling back() on an empty
  // vector.
  const auto commands = recorder.commands();
  return commands.empty() || commands.back().empty() ? std::string() : commands.back().back();
}

TEST(LauncherAchievementsTest, AnInstalledFixtureGameListsItsRowsSortedWithTheStoresUnlocks) {
  TempDir temp("launcher_achievements");
  const fs::path game = temp.path() / "game";
  const fs::path user = temp.path() / "user";
  cvn::fixtures::WriteReleaseFolder(game, cvn::fixtures::ReleaseFixtureFor("cvn1"));
  // Only id 5 is unlocked in the store file, whose name is the game's title id in hex. The checks
  // below therefore expect the middle row unlocked and the first one locked.
  cvn::fixtures::WriteFile(user / "achievements" / "415607DA.toml", "[[achievement]]\nid = 5\nunlocked = true\n");
  cvn::LauncherAchievements list(game, user, nullptr);
  ASSERT_TRUE(list.loaded);
  ASSERT_EQ(list.rows.size(), 3u);
  EXPECT_EQ(list.rows[0].info.id, 3u);
  EXPECT_EQ(list.rows[1].info.id, 5u);
  // The top bit is set in this id, so it comes last only if ids are compared as unsigned. Read as
  // a signed 32-bit number it would be negative and sort ahead of 3.
  EXPECT_EQ(list.rows[2].info.id, 0x80000001u);
  EXPECT_TRUE(list.rows[1].unlocked);
  EXPECT_FALSE(list.rows[0].unlocked);
  EXPECT_NE(list.icons(), nullptr);
  // The first two numbers agree with the rows checked above: one unlocked out of three.
  EXPECT_EQ(cvn::SummarizeAchievements(list.rows), (cvn::AchievementSummary{1, 3, 20, 80}));
}

TEST(LauncherAchievementsTest, AFolderWithoutAnExecutableOrWithoutATableIsNotLoaded) {
  TempDir temp("launcher_achievements");
  // The capture has to exist before the list is built, because the warning is logged while the
  // constructor runs.
  rex::testing::ScopedCapture capture("core");
  cvn::LauncherAchievements missing(temp.path() / "nothing", temp.path() / "user", nullptr);
  EXPECT_FALSE(missing.loaded);
  EXPECT_EQ(missing.temporary_runtime, nullptr);
  bool warned = false;
  for (const auto& record : capture.records()) {
    // Other records may arrive on the same logger and are skipped. The checks in this loop run
    // only for a matching record, so the flag tested afterwards is what proves that the warning
    // came at all.
    if (record.text != "Launcher achievements: default.xex could not be loaded") continue;
    warned = true;
    EXPECT_TRUE(record.ComesFrom("src/launcher/launcher_achievements")) << record.file;
    EXPECT_GT(record.line, 1);
    // The expected function name is fixed text, so moving the log call into a helper or renaming
    // the class breaks this check even if the message stays the same.
    EXPECT_EQ(record.function, "cvn::LauncherAchievements::LauncherAchievements");
  }
  EXPECT_TRUE(warned);

  // This executable carries a title id but no achievements. The runtime is kept in this case,
  // while the missing folder above leaves it null, which tells the two failures apart.
  cvn::fixtures::Xex2Options plain;
  plain.title_id = 0x415607DA;
  cvn::fixtures::WriteFile(temp.path() / "plain" / "default.xex", cvn::fixtures::MakeXex2Header(plain));
  cvn::LauncherAchievements empty(temp.path() / "plain", temp.path() / "user", nullptr);
  EXPECT_FALSE(empty.loaded);  // loaded, but an empty list counts as not read
  EXPECT_NE(empty.temporary_runtime, nullptr);
}

// Member order matters: MakeConfig() hands out the address of store_, so launcher_ is declared
// last, built after the store and destroyed before it.
class InfoPagesTest : public ::testing::Test {
 protected:
  InfoPagesTest() : launcher_(MakeConfig()) {}
  qlx::LauncherConfig MakeConfig() {
    qlx::LauncherConfig config;
    config.settings = &store_;
    return config;
  }
  // Runs the body as one complete page inside a single ImGui frame. The fonts are filled in there
  // because ImGui::GetFont() needs the frame's current font, and the row state is reset first so
  // that successive calls start alike.
  void Draw(const std::function<void(qlx::Ui&)>& body) {
    harness_.WindowFrame([&] {
      qlx::FillMissingFonts(launcher_.config.fonts, ImGui::GetFont());
      launcher_.ui().ResetRows();
      body(launcher_.ui());
      launcher_.ui().EndRows();
    });
  }
  TempDir temp_{"info_pages"};
  qlx::testing::ImGuiHarness harness_;
  qlx::MemorySettings store_;
  qlx::Launcher launcher_;
};

TEST_F(InfoPagesTest, TheAchievementsPageReadsTheListOnceAndOnlyForVerifiedFiles) {
  cvn::GameState game;
  game.definition = &cvn::FindGameDefinition(cvn::GameId::Cvn2);
  game.folder = temp_.path() / "cvn2";
  cvn::fixtures::WriteReleaseFolder(game.folder, cvn::fixtures::ReleaseFixtureFor("cvn2"));
  cvn::LauncherEnvironment environment;
  environment.user_data_root = temp_.path() / "user_data";
  cvn::AchievementsPageState state;

  // The folder already holds a complete release, so it is this status, not the files on disk, that
  // keeps the page from reading the list.
  game.files_check.status = cvn::GameFilesStatus::Missing;
  Draw([&](qlx::Ui& ui) { cvn::DrawAchievementsPage(ui, game, environment, state); });
  EXPECT_FALSE(state.achievements_tried);

  game.files_check.status = cvn::GameFilesStatus::Valid;
  Draw([&](qlx::Ui& ui) { cvn::DrawAchievementsPage(ui, game, environment, state); });
  ASSERT_TRUE(state.achievements);
  const cvn::LauncherAchievements* first = state.achievements.get();
  Draw([&](qlx::Ui& ui) { cvn::DrawAchievementsPage(ui, game, environment, state); });
  EXPECT_EQ(state.achievements.get(), first);
  ASSERT_TRUE(state.achievements->loaded);
  EXPECT_EQ(state.achievements->rows.front().info.name, "Old Friends");

  // A failed read is not repeated until the selection changes.
  state.Drop();
  // The status stays Valid while the executable disappears, so the page does try to read and
  // fails. Without the Drop() before it, the list already loaded would be kept, as the second draw
  // showed.
  fs::remove(game.folder / "default.xex");
  Draw([&](qlx::Ui& ui) { cvn::DrawAchievementsPage(ui, game, environment, state); });
  EXPECT_TRUE(state.achievements_tried);
  EXPECT_FALSE(state.achievements->loaded);
}

TEST_F(InfoPagesTest, TheAboutPageDrawsItsRowsAndTheGameLine) {
  cvn::GameState game;
  game.definition = &cvn::FindGameDefinition(cvn::GameId::Cvn2);
  game.folder = temp_.path() / "missing";
  cvn::LauncherEnvironment environment;
  environment.user_data_root = temp_.path();
  // The input keeps pointers to game and environment, so both must stay alive until the page has
  // been drawn. The game folder does not exist, and the page must draw regardless.
  cvn::AboutPageInput input{&game, temp_.path(), &environment, [] { return true; }};
  Draw([&](qlx::Ui& ui) { cvn::DrawAboutPage(ui, input); });
  EXPECT_EQ(cvn::AboutGameText(*game.definition), "Xbox 360 disc, title 4156082F, Corvane 2");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // game's name after the comma is left open.
  EXPECT_EQ(cvn::AboutGameText(cvn::FindGameDefinition(cvn::GameId::Cvn1)).rfind("Xbox 360 disc, title 415607DA, ", 0),
            0u);
  EXPECT_STREQ(cvn::UserDataHelpText(cvn::UserDataLocation::Kind::ExplicitRoot),
               "Saves, achievements and settings are stored in the folder given by --user_data_root");
  EXPECT_STREQ(cvn::UserDataHelpText(cvn::UserDataLocation::Kind::Migrated),
               "Saves, achievements and settings are stored in the portable user_data folder");
}

TEST(AboutActionsTest, TheSettingsFileIsShownOnlyAfterASuccessfulSave) {
  TempDir temp("about_actions");
  ShellRecorder recorder;
  const fs::path file = temp.path() / "settings.toml";
  int saves = 0;
  // The callback counts its calls and then reports failure, which shows that saving was attempted
  // exactly once before the action gave up.
  cvn::ShowSettingsFile([&] { ++saves; return false; }, file, temp.path());
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(recorder.commands().empty());  // the save failed: nothing opened

  cvn::ShowSettingsFile([&] { return true; }, file, temp.path());
  EXPECT_EQ(LastShown(recorder), temp.path().string());  // no file yet: the root
  // The file is created inside the save callback, so it is found only if its existence is checked
  // after saving. A check made earlier would show the root folder again.
  cvn::ShowSettingsFile([&] { cvn::fixtures::WriteFile(file, "a = 1\n"); return true; }, file, temp.path());
  const auto commands = recorder.commands();
  // Two commands in total: none from the failed save and one from each of the two successful ones.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands.back(), qlx::ShowInExplorerCommand(file.string()));
}

TEST(AboutActionsTest, TheLogsFolderIsCreatedElseItsParentIsShownWithAWarning) {
  TempDir temp("about_actions");
  ShellRecorder recorder;
  // Neither data nor logs exists yet, so the folder has to be created together with its parent.
  const fs::path logs = temp.path() / "data" / "logs";
  cvn::OpenLogsFolder(logs);
  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_EQ(recorder.commands().back(), qlx::ShowInExplorerCommand(logs.string()));

  // A file where a parent folder should be.
  cvn::fixtures::WriteFile(temp.path() / "blocked", "x");
  // A folder cannot be created below a regular file, whatever rights the test runs with, so this
  // failure is reliable. The parent shown instead is the file itself.
  const fs::path blocked = temp.path() / "blocked" / "logs";
  // Started only now, so records from the successful call above cannot count as the warning.
  rex::testing::ScopedCapture capture("core");
  cvn::OpenLogsFolder(blocked);
  EXPECT_EQ(recorder.commands().back(), qlx::ShowInExplorerCommand(blocked.parent_path().string()));
  bool warned = false;
  for (const auto& record : capture.records()) {
    if (record.text.rfind("Could not create the logs folder: ", 0) != 0) continue;
    warned = true;
    // The record is expected to name the dialog's member function, although the test calls the
    // free function of the same name.
    EXPECT_EQ(record.function, "cvn::(anonymous namespace)::LauncherDialog::OpenLogsFolder");
  }
  EXPECT_TRUE(warned);
}

TEST(AboutActionsTest, DetailedLoggingFollowsTheChoiceAtOnce) {
  // The flag is global to the process, so its value is copied here and put back at the end. The
  // checks in between are all EXPECT, which carry on after a failure and so still reach the
  // restore.
  const std::string before = rex::cvar::GetFlagByName("detailed_logging");
  qlx::MemorySettings store;
  store.Set("detailed_logging", "false");
  cvn::ApplyDetailedLogging(&store);
  EXPECT_EQ(rex::cvar::GetFlagByName("detailed_logging"), "false");
  store.Set("detailed_logging", "true");
  cvn::ApplyDetailedLogging(&store);
  EXPECT_EQ(rex::cvar::GetFlagByName("detailed_logging"), "true");
  cvn::ApplyDetailedLogging(nullptr);  // no store: the default, on
  EXPECT_EQ(rex::cvar::GetFlagByName("detailed_logging"), "true");
  // The flag is restored first and the sinks are configured after it, so that later tests do not
  // inherit this test's choice.
  rex::cvar::SetFlagByName("detailed_logging", before);
  cvn::ConfigureLogSinks();
}

}  // namespace
