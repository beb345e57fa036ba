// The launcher dialog: Play, installing, fullscreen, game switching and the update banner.
#include "launcher_dialog_fixture.h"
#include "qlx/file_util.h"

namespace {

using namespace launcher_dialog_fixture;

TEST_F(LauncherDialogTest, PlayStartsTheGameProgramAfterTheSavedMessage) {
  MarkInstalled(GameId::Cvn2);
  Open();
  EXPECT_EQ(View().card_title, "Ready to play");
  rex::testing::ScopedCapture capture("core");
  Tap(compat::Key_Enter);
  ASSERT_TRUE(View().play_pending);
  EXPECT_TRUE(fs::exists(root_ / "settings.toml"));  // saved before the start
  int frames = 0;
  while (View().exists && frames < 200) {
    Frames(1);
    ++frames;
  }
  EXPECT_EQ(recorded_.program_starts, 1);
  EXPECT_EQ(recorded_.started_game, GameId::Cvn2);
  EXPECT_GE(frames, 22);  // 0.4 s at the drawer's 1/60 s frames, less the press frames
  EXPECT_EQ(drawer_->dialog_count(), 0u);
  bool closed = false;
  for (const auto& record : capture.records()) {
    if (record.text == "Launcher closed") {
      closed = true;
      EXPECT_EQ(record.function, "cvn::(anonymous namespace)::LauncherDialog::Finish");
      EXPECT_TRUE(record.ComesFrom("src/launcher")) << record.file;
      EXPECT_GT(record.line, 1);
    }
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(capture.contains("Game files (cvn2): valid"));
  EXPECT_EQ(recorded_.quits, 0);
}

// The game's program reads its settings from the files, so Play goes only as far as the save:
// while it fails, the save's own notice stands and nothing starts; once the cause is mended the
// same press saves and starts the selected game, whose files then hold the values just chosen.
TEST_F(LauncherDialogTest, PlayStartsTheGameOnlyWithTheSettingsSaved) {
  MarkInstalled(GameId::Cvn2);
  const fs::path file = root_ / "settings.toml";
  const std::string users_lines = "# my notes\nwindow_width = 1920\n";
  { std::ofstream(file) << users_lines; }
  std::string shared_at_start;
  std::string game_file_at_start;
  start_check_ = [&] {
    shared_at_start = ReadFile(file);
    game_file_at_start = ReadFile(settings_.GameSettingsPath(GameId::Cvn2));
  };
  Open();
  settings_.Set("cvn_frame_rate", "120");  // the selected game's own value
  settings_.Set("cvn_show_fps", "false");  // a shared one
  const int page = View().current_page;

  // A folder stands where the file goes (the user's file set aside, as a full disk or a
  // read-only folder would keep the save from writing).
  fs::rename(file, root_ / "mine.toml");
  fs::create_directory(file);
  rex::testing::ScopedCapture capture("core");
  Tap(compat::Key_Enter);
  const std::string why = "Could not save the settings: " + file.string() + " could not be written: it is a folder.";
  EXPECT_FALSE(View().play_pending);
  EXPECT_EQ(View().toast, why);
  Frames(60);  // past the 0.4 s a start would wait
  EXPECT_EQ(recorded_.program_starts, 0);
  EXPECT_TRUE(View().exists);
  EXPECT_EQ(View().toast, why) << "the failure stands for its 6 s";
  EXPECT_EQ(View().selected, GameId::Cvn2);
  EXPECT_EQ(View().current_page, page);
  EXPECT_FALSE(fs::exists(settings_.GameSettingsPath(GameId::Cvn2))) << "no file is written after a failed one";
  EXPECT_FALSE(capture.contains("Starting"));

  // Mended: the same Play saves and starts.
  fs::remove(file);
  fs::rename(root_ / "mine.toml", file);
  Tap(compat::Key_Enter);
  ASSERT_TRUE(View().play_pending);
  for (int frames = 0; View().exists && frames < 200; ++frames) Frames(1);
  EXPECT_EQ(recorded_.program_starts, 1);
  EXPECT_EQ(recorded_.started_game, GameId::Cvn2);
  EXPECT_EQ(shared_at_start.rfind(users_lines, 0), 0u) << shared_at_start;
  EXPECT_NE(shared_at_start.find("\ncvn_show_fps = false\n"), std::string::npos) << shared_at_start;
  EXPECT_EQ(cvn::ReadGameValues(settings_.GameSettingsPath(GameId::Cvn2)).at("cvn_frame_rate"), "120");
  EXPECT_NE(game_file_at_start.find("\ncvn_frame_rate = 120\n"), std::string::npos) << game_file_at_start;
}

TEST_F(LauncherDialogTest, AGameThatIsNotReadyIsNotStarted) {
  Open();
  EXPECT_EQ(View().card_title, "Game files needed");
  Tap(compat::Key_Enter);
  EXPECT_FALSE(View().play_pending);
  EXPECT_EQ(View().toast, "The game files are not ready: see the Play page.");

  // A reason against the build shows as the card's detail and as the Play message.
  MarkInstalled(GameId::Cvn2);
  reason_ = "The game's program is missing.";
  cvn::testing::SelectLauncherTab(0);
  cvn::testing::SelectLauncherTab(2);
  Frames(1);
  EXPECT_EQ(View().card_title, "Game files verified");
  EXPECT_EQ(View().card_detail, reason_);
  Tap(compat::Key_Enter);
  EXPECT_EQ(View().toast, reason_);
  EXPECT_EQ(recorded_.program_starts, 0);
}

TEST_F(LauncherDialogTest, FilesRemovedAfterOpeningFailThePlayRescan) {
  MarkInstalled(GameId::Cvn2);
  Open();
  fs::remove(games_ / "cvn2" / kMarker);
  Tap(compat::Key_Enter);
  EXPECT_FALSE(View().play_pending);
  EXPECT_EQ(View().toast, "The game files are not ready: see the Play page.");
  EXPECT_EQ(View().card_title, "Game files needed");
  Frames(40);
  EXPECT_EQ(recorded_.program_starts, 0);
}

TEST_F(LauncherDialogTest, AFailedProgramStartKeepsTheLauncherOpen) {
  MarkInstalled(GameId::Cvn2);
  program_starts_ = false;
  Open();
  Tap(compat::Key_Enter);
  Frames(40);
  EXPECT_EQ(recorded_.program_starts, 1);
  EXPECT_FALSE(View().play_pending);
  EXPECT_TRUE(View().exists);
  EXPECT_EQ(View().toast, cvn::kProgramStartFailedText);
  // Play can be pressed again.
  Tap(compat::Key_Enter);
  EXPECT_TRUE(View().play_pending);
}

TEST_F(LauncherDialogTest, LeavesItsOwnFullscreenBeforeStarting) {
  MarkInstalled(GameId::Cvn2);
  Open();
  fullscreen_ = true;
  recorded_.fullscreen_requests.clear();
  Tap(compat::Key_Enter);
  Frames(30);  // past 0.4 s: the window is asked to leave fullscreen and the start waits
  EXPECT_EQ(recorded_.fullscreen_requests, std::vector<bool>{false});
  EXPECT_EQ(recorded_.program_starts, 0);
  Frames(100);  // the window never left it: started after 1.5 s anyway
  EXPECT_EQ(recorded_.program_starts, 1);
}

TEST_F(LauncherDialogTest, EscapeNeverQuitsAndCtrlSSaves) {
  Open();
  Tap(compat::Key_Escape);
  Frames(2);
  EXPECT_TRUE(View().exists);
  EXPECT_EQ(recorded_.quits, 0);

  settings_.Set("cvn_skip_intro", "true");
  compat::AddKeyEvent(compat::Key_LeftCtrl, true);
  Tap(compat::Key_S);
  compat::AddKeyEvent(compat::Key_LeftCtrl, false);
  Frames(1);
  EXPECT_EQ(View().toast, "Settings saved.");
  EXPECT_NE(ReadFile(settings_.GameSettingsPath(GameId::Cvn2)).find("cvn_skip_intro = true"), std::string::npos);
}

TEST_F(LauncherDialogTest, F11TogglesAndRemembersTheLauncherFullscreen) {
  Open();
  recorded_.fullscreen_requests.clear();
  Tap(compat::Key_F11);
  EXPECT_EQ(recorded_.fullscreen_requests, std::vector<bool>{true});
  EXPECT_NE(ReadFile(root_ / "settings.toml").find("cvn_launcher_fullscreen = true"), std::string::npos);
  // A second press while the first request waits is ignored.
  Tap(compat::Key_F11);
  EXPECT_EQ(recorded_.fullscreen_requests.size(), 1u);
  fullscreen_ = true;
  Frames(2);
  Tap(compat::Key_F11);
  EXPECT_EQ(recorded_.fullscreen_requests, (std::vector<bool>{true, false}));
}

TEST_F(LauncherDialogTest, AWindowFullscreenAtStartIsAskedToLeaveIt) {
  fullscreen_ = true;
  Open();
  ASSERT_FALSE(recorded_.fullscreen_requests.empty());
  EXPECT_FALSE(recorded_.fullscreen_requests.front());
}

TEST_F(LauncherDialogTest, SwitchingGamesRescansAndSavesTheChoice) {
  MarkInstalled(GameId::Cvn1);
  Open();
  EXPECT_EQ(View().selected, GameId::Cvn2);
  EXPECT_EQ(View().card_title, "Game files needed");
  rex::testing::ScopedCapture capture("core");
  cvn::testing::SelectLauncherTab(0);
  EXPECT_EQ(View().selected, GameId::Cvn1);
  EXPECT_EQ(settings_.selected_game, GameId::Cvn1);
  EXPECT_EQ(View().card_title, "Ready to play");
  EXPECT_TRUE(capture.contains("Selected game: "));
  EXPECT_TRUE(capture.contains("Game files (cvn1): valid"));
  capture.sink().clear();
  cvn::testing::SelectLauncherTab(0);  // the selected one: nothing, not even a rescan
  EXPECT_FALSE(capture.contains("Game files"));
  cvn::testing::SelectLauncherTab(9);
  EXPECT_EQ(View().selected, GameId::Cvn1);
}

TEST_F(LauncherDialogTest, InstallsFromThePickedDiscImage) {
  const fs::path image = root_ / "corvane2.iso";
  WriteSecondGameDisc(image);
  Open();
  EXPECT_EQ(View().card_title, "Game files needed");
  qlx::testing::SetDialogAnswer(image.string());
  hold_verification_ = true;
  cvn::testing::PressInstallButton();
  Frames(1);
  ASSERT_TRUE(View().install_running);
  EXPECT_EQ(View().card_title, "Installing game files");
  // While the install runs, games cannot be switched and Play waits.
  cvn::testing::SelectLauncherTab(0);
  EXPECT_EQ(View().selected, GameId::Cvn2);
  EXPECT_EQ(View().toast, "Wait for the install to finish.");
  hold_verification_ = false;
  FinishInstall();
  EXPECT_EQ(View().card_title, "Ready to play");
  EXPECT_EQ(View().toast, "Game files installed. Corvane 2 is ready.");
  EXPECT_TRUE(View().message_title.empty());
  EXPECT_TRUE(fs::exists(games_ / "cvn2" / "default.xex"));
}

// An install started by keyboard replaces the button the focus was on with its progress row, and
// its end puts a button back: each time the focus goes on to a control that is there, so the
// hint says what Enter does and Enter does it. Once the game is ready that is Play; after a
// failure it is the row's button, which asks for a disc again.
TEST_F(LauncherDialogTest, AnInstallByKeyboardKeepsTheFocusOnAControlThatIsThere) {
  const fs::path disc = root_ / "corvane2.iso";
  WriteSecondGameDisc(disc);
  const fs::path unverified = root_ / "changed.iso";
  WriteSecondGameDisc(unverified, false);
  struct Case {
    const char* what;
    fs::path image;
    const char* card_after;
    const char* hint_after;
  };
  const Case cases[] = {
      {"a failed install", unverified, "Game files needed", "Enter  Select     Alt+F4  Quit     Ctrl+S  Save"},
      {"an install", disc, "Ready to play", cvn::kLauncherHint},
  };
  const ImGuiContext* g = nullptr;
  const auto ring_on_a_control = [&] { return g->NavId != 0 && !g->NavDisableHighlight && g->NavIdIsAlive; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open();
    g = ImGui::GetCurrentContext();
    qlx::testing::SetDialogAnswer(c.image.string());
    hold_verification_ = true;
    Arrow(ImGuiKey_UpArrow);
    Hold(compat::Key_Enter);  // into the page: the install button
    ASSERT_EQ(View().hint, "Enter  Select     Alt+F4  Quit     Ctrl+S  Save");
    Hold(compat::Key_Enter);
    ASSERT_TRUE(View().install_running);
    EXPECT_TRUE(ring_on_a_control()) << "while the install runs";
    hold_verification_ = false;
    FinishInstall();
    Frames(2);
    EXPECT_EQ(View().card_title, c.card_after);
    EXPECT_TRUE(ring_on_a_control()) << "after the install";
    EXPECT_EQ(View().hint, c.hint_after);
    rex::testing::ScopedCapture capture("core");
    Hold(compat::Key_Enter);
    Frames(2);
    const bool ready = std::string_view(c.card_after) == "Ready to play";
    EXPECT_EQ(View().play_pending, ready) << "Enter did not play";
    EXPECT_EQ(capture.contains("Installing Corvane 2 from " + c.image.string()), !ready)
        << "Enter did not ask for a disc again";
    FinishInstall();
    drawer_.reset();
  }
}

TEST_F(LauncherDialogTest, AFailedInstallShowsItsTitleUntilTheGameChanges) {
  const fs::path not_a_disc = root_ / "notes.iso";
  std::ofstream(not_a_disc) << "not a disc image";
  Open();
  qlx::testing::SetDialogAnswer(not_a_disc.string());
  cvn::testing::PressInstallButton();
  Frames(1);
  FinishInstall();
  EXPECT_EQ(View().message_title, "Not a disc image");
  EXPECT_EQ(View().toast, "Install failed: Not a disc image");
  EXPECT_EQ(View().card_title, "Game files needed");
  cvn::testing::SelectLauncherTab(1);
  EXPECT_TRUE(View().message_title.empty());
}

TEST_F(LauncherDialogTest, APickedDiscImageThatIsGoneIsNamed) {
  const fs::path gone = root_ / "moved away.iso";
  Open();
  qlx::testing::SetDialogAnswer(gone.string());
  cvn::testing::PressInstallButton();
  Frames(1);
  FinishInstall();
  EXPECT_EQ(View().message_title, "Disc image not found");
  EXPECT_EQ(View().message_detail, gone.string() + " does not exist.");
  EXPECT_EQ(View().toast, "Install failed: Disc image not found");
}

// An install job that ends by an exception never writes its outcome: the launcher reports the
// failure with the job's text and never claims the files were installed.
TEST_F(LauncherDialogTest, AnInstallEndedByAnExceptionIsReportedAsFailed) {
  const fs::path image = root_ / "corvane2.iso";
  WriteSecondGameDisc(image);
  verify_throws_ = true;
  Open();
  rex::testing::ScopedCapture capture("core");
  qlx::testing::SetDialogAnswer(image.string());
  cvn::testing::PressInstallButton();
  Frames(1);
  FinishInstall();
  EXPECT_EQ(View().toast, "Install failed: verification blew up");
  EXPECT_EQ(View().message_detail, "verification blew up");
  EXPECT_FALSE(View().message_title.empty());
  EXPECT_EQ(View().card_title, "Game files needed");
  EXPECT_FALSE(capture.contains("Game files installed"));
  EXPECT_TRUE(capture.contains("Game install failed: "));
}

TEST_F(LauncherDialogTest, AGameWithoutItsOwnProgramStartsInThisProcessAfterFinishing) {
  MarkInstalled(GameId::Cvn2);
  own_program_ = false;
  Open();
  Tap(compat::Key_Enter);
  Frames(40);
  EXPECT_EQ(recorded_.program_starts, 0);
  EXPECT_EQ(recorded_.started_game, GameId::Cvn2);
  EXPECT_EQ(drawer_->dialog_count(), 0u);
}

// A display scale change while the launcher runs rebuilds its faces in place: the fonts that the
// launcher, ImGui and anyone else hold stay the same objects, now at the new size, and a font
// the UI faces do not own (the kit's default) is left alone.
TEST_F(LauncherDialogTest, AScaleChangeKeepsEveryHeldFont) {
  font_atlas_ = [](ImFontAtlas* atlas) {
    atlas->AddFontDefault();
    cvn::LoadUiFonts(atlas, 1.0f);
  };
  Open();
  ImGuiIO& io = drawer_->GetIO();
  const cvn::UiFonts before = cvn::CurrentUiFonts();
  ASSERT_NE(before.regular, nullptr) << "the UI faces are a package dependency";
  ASSERT_EQ(io.Fonts->Fonts.Size, 4);
  ImFont* kit_default = io.Fonts->Fonts[0];
  const ImVector<ImFont*> held = io.Fonts->Fonts;
  EXPECT_FLOAT_EQ(before.regular->FontSize, 18.0f);

  rex::ui::ImmediateDrawer immediate;
  ASSERT_TRUE(cvn::RebuildUiFonts(drawer_.get(), &immediate, 1.5f));
  Frames(3);  // the launcher keeps drawing with the rebuilt atlas
  EXPECT_TRUE(View().exists);
  const cvn::UiFonts& after = cvn::CurrentUiFonts();
  EXPECT_EQ(after.regular, before.regular);
  EXPECT_EQ(after.semibold, before.semibold);
  EXPECT_EQ(after.bold, before.bold);
  ASSERT_EQ(io.Fonts->Fonts.Size, held.Size);
  for (int i = 0; i < held.Size; ++i) EXPECT_EQ(io.Fonts->Fonts[i], held[i]) << "font " << i << " was replaced";
  EXPECT_FLOAT_EQ(after.regular->FontSize, 27.0f);
  EXPECT_FLOAT_EQ(after.bold->FontSize, 27.0f);
  EXPECT_EQ(after.regular->ContainerAtlas, io.Fonts);
  EXPECT_GT(after.regular->Glyphs.Size, 100);
  EXPECT_FLOAT_EQ(kit_default->FontSize, 13.0f);
  EXPECT_TRUE(io.Fonts->IsBuilt());
  EXPECT_FALSE(cvn::RebuildUiFonts(drawer_.get(), &immediate, 1.5002f)) << "below a thousandth: no rebuild";
  cvn::CurrentUiFonts() = cvn::UiFonts{};
}

// The file dialog is a program of its own: the launcher goes on drawing while it is open, takes
// no input meanwhile, and installs from the answer once the dialog ends.
TEST_F(LauncherDialogTest, TheFileDialogRunsBesideTheLauncher) {
  const fs::path image = root_ / "corvane2.iso";
  WriteSecondGameDisc(image);
  MarkInstalled(GameId::Cvn2);  // ready: Enter would play
  std::ofstream(games_ / "cvn2" / "default.xex") << "old";  // a game folder the install may replace
  const fs::path fake = root_ / "bin";
  fs::create_directories(fake);
  std::ofstream(fake / "zenity") << "#!/bin/sh\nwhile [ ! -e \"" << (root_ / "release").string()
                                 << "\" ]; do sleep 0.02; done\necho \"" << image.string() << "\"\n";
  fs::permissions(fake / "zenity", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (fake.string() + ":" + old_path).c_str(), 1);
  Open();
  cvn::testing::PressInstallButton();
  Frames(1);
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(View().install_running);
  recorded_.fullscreen_requests.clear();
  Tap(compat::Key_Enter);  // the dialog's time: no Play
  Tap(compat::Key_F11);
  Frames(5);
  EXPECT_TRUE(View().exists);
  EXPECT_FALSE(View().play_pending);
  EXPECT_TRUE(recorded_.fullscreen_requests.empty());
  std::ofstream(root_ / "release") << "";
  for (int i = 0; i < 500 && !View().install_running; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Frames(1);
  }
  FinishInstall();
  EXPECT_EQ(View().toast, "Game files installed. Corvane 2 is ready.");
  Tap(compat::Key_F11);  // the launcher's input again
  EXPECT_EQ(recorded_.fullscreen_requests, std::vector<bool>{true});
}

TEST_F(LauncherDialogTest, WithoutTheDialogProgramTheLauncherSaysSo) {
  Open();
  const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (root_ / "nothing here").c_str(), 1);
  cvn::testing::PressInstallButton();
  Frames(1);
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(View().toast, qlx::kNoDialogProgramText);
  EXPECT_FALSE(View().install_running);
  Frames(2);
  EXPECT_TRUE(View().exists);
}

TEST_F(LauncherDialogTest, ACancelledFileDialogStartsNothing) {
  // A failed install leaves its message; an install that starts clears it at once.
  const fs::path not_a_disc = root_ / "notes.iso";
  std::ofstream(not_a_disc) << "not a disc image";
  Open();
  qlx::testing::SetDialogAnswer(not_a_disc.string());
  cvn::testing::PressInstallButton();
  Frames(1);
  FinishInstall();
  ASSERT_EQ(View().message_title, "Not a disc image");

  qlx::testing::SetDialogAnswer(std::string());
  cvn::testing::PressInstallButton();
  Frames(1);
  EXPECT_FALSE(View().install_running);
  EXPECT_EQ(View().message_title, "Not a disc image") << "the cancelled dialog started an install";
}

class FakeUpdates final : public cvn::LauncherUpdateClient {
 public:
  struct Log {
    std::vector<std::string> calls;
    cvn::LauncherUpdateClient::BannerPress banner_action = cvn::LauncherUpdateClient::BannerPress::kNone;
    bool install_ok = true;
    cvn::LauncherUpdateClient::State state = cvn::LauncherUpdateClient::State::kIdle;
    Action failed = Action::kCheck;
  };
  explicit FakeUpdates(Log& log) : log_(log) {}
  void StartCheck(bool user_asked) override { log_.calls.push_back(user_asked ? "check(user)" : "check"); }
  void StartDownload() override { log_.calls.push_back("download"); }
  bool StartInstall() override {
    log_.calls.push_back("install");
    return log_.install_ok;
  }
  bool Retry() override {
    log_.calls.push_back("retry");
    return true;
  }
  void Poll() override {}
  State state() const override { return log_.state; }
  Action failed_action() const override { return log_.failed; }
  qlx::Task& job() override { return job_; }
  BannerPress DrawBanner(const qlx::Theme&, const qlx::Fonts&, float) override {
    return std::exchange(log_.banner_action, BannerPress::kNone);
  }

 private:
  Log& log_;
  qlx::Task job_;
};

class LauncherUpdateTest : public LauncherDialogTest {
 protected:
  void SetUp() override {
    LauncherDialogTest::SetUp();
    cvn::SetUpdateClientFactory([this](const fs::path&) { return std::make_unique<FakeUpdates>(log_); });
  }
  void TearDown() override {
    cvn::SetUpdateClientFactory({});
    LauncherDialogTest::TearDown();
  }
  FakeUpdates::Log log_;
};

TEST_F(LauncherUpdateTest, BannerActionsDriveTheUpdateClient) {
  Open();
  EXPECT_EQ(log_.calls, std::vector<std::string>{"check"});
  log_.banner_action = cvn::LauncherUpdateClient::BannerPress::kUpdateNow;
  Frames(1);
  EXPECT_EQ(log_.calls.back(), "download");
  log_.state = cvn::LauncherUpdateClient::State::kFailed;
  log_.failed = cvn::LauncherUpdateClient::Action::kCheck;
  log_.banner_action = cvn::LauncherUpdateClient::BannerPress::kRetry;
  Frames(1);
  EXPECT_EQ(log_.calls.back(), "check(user)");
  log_.state = cvn::LauncherUpdateClient::State::kIdle;
  log_.banner_action = cvn::LauncherUpdateClient::BannerPress::kRetry;  // not failed: nothing
  const size_t before = log_.calls.size();
  Frames(1);
  EXPECT_EQ(log_.calls.size(), before);
  log_.banner_action = cvn::LauncherUpdateClient::BannerPress::kRestartToUpdate;
  Frames(1);
  EXPECT_EQ(log_.calls.back(), "install");
  EXPECT_EQ(recorded_.quits, 1);
  EXPECT_FALSE(View().exists);
}

TEST_F(LauncherUpdateTest, TheHandOffWaitsForARunningInstall) {
  const fs::path image = root_ / "corvane2.iso";
  WriteSecondGameDisc(image);
  Open();
  qlx::testing::SetDialogAnswer(image.string());
  hold_verification_ = true;  // the install stays running until released
  cvn::testing::PressInstallButton();
  Frames(1);
  ASSERT_TRUE(View().install_running);
  log_.banner_action = cvn::LauncherUpdateClient::BannerPress::kRestartToUpdate;
  Frames(1);
  EXPECT_EQ(View().toast, "Wait for the current install to finish.");
  EXPECT_EQ(std::count(log_.calls.begin(), log_.calls.end(), "install"), 0);
  EXPECT_EQ(recorded_.quits, 0);
  hold_verification_ = false;
  FinishInstall();
  EXPECT_TRUE(View().exists);
}

}  // namespace
