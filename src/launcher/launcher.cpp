// The launcher dialog: the toolkit's launcher window driven for the three games, with the game
// tabs, Play, the update banner and closing. Its Play page and installing, its placement and
// fullscreen, and its test seams live beside it (launcher_dialog.h names where).
#include "launcher/launcher_dialog.h"

#include <cfloat>
#include <cstdlib>
#include <string>
#include <utility>

#include "rex/filesystem.h"
#include "rex/logging.h"
#include "rex/ui/imgui_drawer.h"
#include "rex/ui/window.h"
#include "settings/settings.h"

namespace cvn {

namespace {

namespace compat = rex::imgui_compat;

constexpr const char* kAuthorCredit = "by the Corvane port team";
constexpr const char* kAuthorLink = "https://github.com/corvane-port";

UpdateClientFactory& UpdateFactory() {
  static UpdateClientFactory factory;
  return factory;
}

// Empties the mouse buttons, typed characters and key table for the current frame only. The mouse
// position and wheel are left as they are.
void ClearFrameInput(ImGuiIO& io) {
  for (bool& down : io.MouseDown) down = false;
  io.InputQueueCharacters.resize(0);
  compat::GetKeyTable().Clear();
}

}  // namespace

// The header art and the later steps read environment_, not the parameter, which has been moved
// from. SettingsPageSources copies monitors_, so the class must declare monitors_ before
// settings_pages_: members are built in declaration order, not in the order of this list.
LauncherDialog::LauncherDialog(rex::ui::ImGuiDrawer* drawer, LauncherEnvironment&& environment, GameCatalog catalog,
                               LauncherCallbacks&& callbacks, GameSettings* settings)
    : ImGuiDialog(drawer),
      environment_(std::move(environment)),
      callbacks_(std::move(callbacks)),
      catalog_(std::move(catalog)),
      settings_(settings),
      selected_(settings->selected_game),
      monitors_(ListMonitors()),
      settings_pages_(SettingsPageSources()),
      header_art_(environment_.immediate_drawer, rex::filesystem::GetExecutableFolder()),
      gamepad_(MakeNavigationBackend()) {
  // A stored selection outside the known games falls back here, before MakeConfig uses it for the
  // theme, the header art and the tabs.
  if (ToIndex(selected_) >= kGameCount) selected_ = GameId::Cvn1Gold;
  launcher_fullscreen_wanted_ = settings_->GetBool(keys::kLauncherFullscreen, flags::cvn_launcher_fullscreen);
  if (StoredAspectRatio(*settings_) != 0) FitWindowSizeToAspect();
  launcher_ = std::make_unique<qlx::Launcher>(MakeConfig());
  if (UpdateFactory()) {
    // The factory may return null. update_ then stays empty, and each later use tests it first.
    update_ = UpdateFactory()(rex::filesystem::GetExecutableFolder());
    if (update_) update_->StartCheck(false);
  }
#if defined(CVN_TEST_SEAMS)
  StartSeams();
#endif
  // Has to follow the creation of launcher_, which the pacing callback dereferences.
  PaceWindow(true);
  // A window that is already fullscreen must leave it first, so the restore is only noted as owed.
  // Otherwise the placement is restored at once, unless a placement hook is pending on a native
  // window.
  if (callbacks_.is_fullscreen && callbacks_.is_fullscreen()) {
    restore_owed_ = true;
    RequestFullscreen(false);
  } else if (PendingLauncherPlacement().hook && NativeWindow() != nullptr) {
    // The saved placement waits for the window manager's frame (SettleAndTrack).
    placement_waiting_ = true;
  } else {
    RestorePlacement();
  }
}

LauncherDialog::~LauncherDialog() {
  PaceWindow(false);
#if defined(CVN_TEST_SEAMS)
  EndSeams();
#endif
}

void LauncherDialog::PaceWindow(bool on_demand) {
  // The drawer lets go of a dialog before deleting it: the window is remembered, not asked for.
  if (!on_demand) {
    // The callback captures this dialog, so it must be removed before the dialog goes away. Both
    // OnClose and the destructor come here; the second call finds no remembered window and does
    // nothing.
    if (paced_window_ != nullptr) paced_window_->SetPaintPacing(nullptr);
    paced_window_ = nullptr;
    return;
  }
  paced_window_ = imgui_drawer() != nullptr ? imgui_drawer()->window() : nullptr;
  if (paced_window_ == nullptr) return;
  paced_window_->SetPaintPacing([this](double since_input) { return launcher_->SecondsUntilNextFrame(since_input); });
}

// A controller's events wake the window like keys do; a button held down repeats its move only
// through frames. An install's progress, a pending Play or fullscreen change and an update check
// move on their own.
bool LauncherDialog::ChangesWithoutInput() const {
  // StartGame measures its fullscreen wait only when a frame is drawn. Without the
  // leave_requested_ term here, that wait could stall until the next input.
  const bool update_busy = update_ && update_->job().state.load() == static_cast<int32_t>(qlx::Task::State::Running);
  return InstallRunning() || play_pending_ || update_busy || fullscreen_request_.pending ||
         (leave_requested_ && !leave_done_) || gamepad_.AnyInputHeld();
}

// ---- Configuration ------------------------------------------------------------------------------

qlx::Fonts LauncherDialog::LauncherFonts() const {
  // Without a regular face the size stays unscaled: 16 pixels at scale 1.5 gives 24 with the face
  // and 16 without it.
  const UiFonts& fonts = CurrentUiFonts();
  qlx::Fonts out;
  out.regular = fonts.regular;
  out.semibold = fonts.semibold;
  out.bold = fonts.bold;
  // The faces are rasterised at the UI scale; the toolkit takes its scale from this size.
  out.size = fonts.regular != nullptr ? fonts.pixel_size * fonts.scale : fonts.pixel_size;
  return out;
}

SettingsPages::Sources LauncherDialog::SettingsPageSources() {
  SettingsPages::Sources sources;
  // Looked up at each call, so the settings pages follow the selected tab. The monitor and adapter
  // lists below are taken once, when the dialog is built.
  sources.game = [this]() -> const GameDefinition& { return *Selected().definition; };
  sources.monitors = monitors_;
  sources.adapters = ListGraphicsAdapters();
  sources.fit_window_size = [this] { FitWindowSizeToAspect(); };
  return sources;
}

qlx::TabStrip LauncherDialog::MakeTabStrip() {
  qlx::TabStrip strip;
  // A tab's position doubles as its game's index: `selected` returns ToIndex and SelectGame
  // converts back with GameIdFromIndex. The table's order must therefore match the GameId values.
  for (const GameDefinition& game : kGameDefinitions) {
    strip.tabs.push_back({std::string(game.header_title), std::string(game.short_name)});
  }
  strip.selected = [this] { return static_cast<int>(ToIndex(selected_)); };
  strip.select = [this](int tab) { SelectGame(tab); };
  return strip;
}

std::function<bool()> LauncherDialog::PageShown(LauncherPage page) {
  // Evaluated at each call rather than stored, so switching games changes which pages appear
  // without rebuilding the configuration.
  return [this, page] { return PageBitSet(Selected().definition->launcher_pages, page); };
}

qlx::LauncherConfig LauncherDialog::MakeConfig() {
  qlx::LauncherConfig config;
  config.title = "CORVANE";
  config.subtitle_segments = {
      {"PC PORT   \xC2\xB7   ", ""},
      {"v" + PortVersion() + "   \xC2\xB7   ", ""},
      {kAuthorCredit, kAuthorLink},
  };
  config.header_painter = header_art_.LoadHeaderArt(selected_);
  config.theme = GameTheme(selected_);
  config.fonts = LauncherFonts();
  config.settings = settings_;
  // The index serves as position in kLauncherPages, as LauncherPage value and as place in
  // config.pages. A page that is hidden for a game is still added, which keeps the three aligned.
  for (int i = 0; i < kLauncherPageCount; ++i) {
    qlx::Page page;
    page.title = kLauncherPages[i].title;
    page.subtitle = kLauncherPages[i].subtitle;
    page.visible = PageShown(static_cast<LauncherPage>(i));
    if (i == static_cast<int>(LauncherPage::Play)) {
      page.draw = [this](qlx::Ui& ui) { DrawPlayPage(ui); };
      page.badge = [this] { return !IsSelectedGameReady(); };
    } else {
      page.draw = settings_pages_.DrawFunction(i);
    }
    config.pages.push_back(std::move(page));
  }
  // Replaces the draw functions at indices 4 and 6, so it must run after the loop has added all
  // seven pages.
  AddInfoPages(config);
  config.start_page = 0;
#if defined(CVN_TEST_SEAMS)
  if (const char* page = std::getenv("CVN_TEST_LAUNCHER_PAGE")) config.start_page = std::atoi(page);
#endif
  config.play_check = [this] { return PlayCheck(); };
  config.log_warning = [](const std::string& text) {
    REXLOG_IN("core", spdlog::level::warn, "cvn::(anonymous namespace)::LauncherDialog::OnDraw", "{}", text);
  };
  // RequestPlay saves by itself, because it must know whether the save worked before it lets the
  // start go on.
  config.save_on_play = false;
  config.hint = kLauncherHint;
  config.note = kLauncherNote;
  // The Controls page's key rows take Enter as it names the key.
  config.enter_key_name = std::string(BindingKeyName(compat::Key_Enter).value_or("Return"));
  config.tabs = MakeTabStrip();
  config.header_height = kLauncherHeaderHeight;
  config.minimum_page_width = kLauncherMinimumPageWidth;
  config.minimum_body_height = kLauncherMinimumBodyHeight;
  return config;
}

void LauncherDialog::AddInfoPages(qlx::LauncherConfig& config) {
  config.pages[static_cast<int>(LauncherPage::Achievements)].draw = [this](qlx::Ui& ui) {
    DrawAchievementsPage(ui, Selected(), environment_, achievements_page_);
  };
  config.pages[static_cast<int>(LauncherPage::About)].draw = [this](qlx::Ui& ui) {
    AboutPageInput input;
    input.game = &Selected();
    input.games_root = catalog_.games_root;
    input.environment = &environment_;
    input.save_settings = [this] { return launcher_->SaveSettings(); };
    DrawAboutPage(ui, input);
  };
}

// ---- Readiness, selection and Play --------------------------------------------------------------

std::string LauncherDialog::ReasonFor(const GameDefinition& game) const {
  // Calling an empty std::function would throw, so an unset callback gives an empty reason
  // instead.
  return environment_.runtime_unavailable_reason ? environment_.runtime_unavailable_reason(game) : std::string();
}

bool LauncherDialog::IsSelectedGameReady() const {
  const GameState& state = Selected();
  return IsGameReady(state, ReasonFor(*state.definition));
}

qlx::PlayCheck LauncherDialog::PlayCheck() {
  // Tested before readiness, so a running install blocks Play whatever the last file scan found.
  if (InstallRunning()) return {false, kWaitForInstallText, 0};
  if (IsSelectedGameReady()) return {true, "", -1};
  const GameState& state = Selected();
  return {false, NotReadyMessage(*state.definition, state.files_check.status, ReasonFor(*state.definition)), 0};
}

void LauncherDialog::LogGameFiles(const GameState& state) {
  REXLOG_IN("core", spdlog::level::info, "cvn::(anonymous namespace)::LogGameFiles", "{}", GameFilesLogText(state));
}

void LauncherDialog::RequestPlay(double now) {
  if (play_pending_ || InstallRunning()) return;
  // Scans again because the files may have changed since the tab was selected; the readiness test
  // below uses this fresh result.
  catalog_.ScanGame(selected_);
  LogGameFiles(Selected());
  if (!IsSelectedGameReady()) {
    const GameState& state = Selected();
    launcher_->ShowToast(
        NotReadyMessage(*state.definition, state.files_check.status, ReasonFor(*state.definition)), 6.0);
    return;
  }
  // The game reads its settings from the files: a start after a failed save would run with
  // values the user did not choose. The save's own notice says why; Play can be pressed again.
  if (!launcher_->SaveSettings()) return;
  achievements_page_.Drop();
  // Only marks the start as pending. OnDraw calls StartGame from the next frame on, which leaves
  // time for the starting message to be drawn before the game takes over.
  play_pending_ = true;
  play_request_time_ = now;
  launcher_->ShowToast("", 0.0);
}

// Called at every frame while a start is pending. A return that leaves play_pending_ set means
// "try again next frame"; a failed start clears it so that Play works again, and a successful one
// ends in Finish.
void LauncherDialog::StartGame(double now) {
  if (now - play_request_time_ < kPlayStartDelay) return;
  // The request is sent once and the wait is measured from it. Asked at 10.0 s, the start goes on
  // at the first frame where now - 10.0 reaches kFullscreenSettleSeconds. After that leave_done_
  // lets it pass even if the window still reports fullscreen.
  if (IsFullscreen() && !leave_done_) {
    if (!leave_requested_) {
      leave_requested_ = true;
      leave_request_time_ = now;
      RequestFullscreen(false);
    }
    leave_done_ = now - leave_request_time_ >= kFullscreenSettleSeconds;
    if (!leave_done_) return;
  }
  const GameState& state = Selected();
  // Three ways to start, tried in order: the game's own program, a new window, then this process.
  // The first two close the launcher only after the callback reports success, so a failure leaves
  // it open with a toast.
  if (callbacks_.runs_in_own_program && callbacks_.runs_in_own_program(*state.definition)) {
    if (callbacks_.start_game_program && callbacks_.start_game_program(state)) {
      Finish({});
      return;
    }
    play_pending_ = false;
    launcher_->ShowToast(kProgramStartFailedText, 8.0, qlx::ToastKind::kFailure);
    return;
  }
  if (callbacks_.needs_new_window && callbacks_.needs_new_window()) {
    if (callbacks_.open_new_window && callbacks_.open_new_window()) {
      Finish({});
      return;
    }
    play_pending_ = false;
    launcher_->ShowToast(kNewWindowStartFailedText, 8.0, qlx::ToastKind::kFailure);
    return;
  }
  if (tracking_ && !IsFullscreen() && initial_placement_) ApplyWindowPlacement(NativeWindow(), *initial_placement_);
  REXLOG_IN("core", spdlog::level::info, "cvn::(anonymous namespace)::LauncherDialog::StartGame", "Starting {}",
            state.definition->title);
  // Finish closes the dialog before it runs this, so the lambda holds its own copies of the
  // callback and the game state and does not capture the dialog.
  Finish([start = callbacks_.start_in_process, copy = state] {
    if (start) start(copy);
  });
}

void LauncherDialog::SelectGame(int tab) {
  // The sign is tested before the cast, as -1 would turn into 4294967295. An unknown index or the
  // tab already selected changes nothing.
  const std::optional<GameId> id = tab >= 0 ? GameIdFromIndex(static_cast<uint32_t>(tab)) : std::nullopt;
  if (!id || *id == selected_) return;
  if (InstallRunning()) {
    launcher_->ShowToast(kWaitForInstallText, 4.0, qlx::ToastKind::kFailure);
    return;
  }
  install_message_title_.clear();
  install_message_detail_.clear();
  achievements_page_.Drop();
  // The theme, header art, saved selection and scan below all read selected_, so it has to change
  // before them. The install messages and achievements of the previous game are dropped first.
  selected_ = *id;
  launcher_->config.theme = GameTheme(selected_);
  launcher_->config.header_painter = header_art_.LoadHeaderArt(selected_);
  settings_->SetSelectedGame(selected_);
  FitWindowSizeToAspect();
  catalog_.ScanGame(selected_);
  catalog_.ScanDiscImages();
  const GameState& state = Selected();
  REXLOG_IN("core", spdlog::level::info, "cvn::(anonymous namespace)::LauncherDialog::SelectGame", "{}",
            FormatSelectedGame(state, ReasonFor(*state.definition)));
  LogGameFiles(state);
}

// ---- Update banner and closing ------------------------------------------------------------------

void LauncherDialog::DrawUpdateBanner() {
  if (!update_) return;
  const LauncherUpdateClient::BannerPress action = update_->DrawBanner(launcher_->config.theme, launcher_->config.fonts, kLauncherHeaderHeight);
  if (action == LauncherUpdateClient::BannerPress::kUpdateNow) {
    update_->StartDownload();
  } else if (action == LauncherUpdateClient::BannerPress::kRetry) {
    // Retry counts only while the client is still in its failed state. What failed decides the
    // path: a download or check starts again with the launcher open, while an install must also
    // prepare the handoff and close.
    if (update_->state() != LauncherUpdateClient::State::kFailed) return;
    switch (update_->failed_action()) {
      case LauncherUpdateClient::Action::kInstall:
        if (PrepareUpdateHandoff() && update_->Retry()) {
          update_handoff_started_ = true;
          Finish(callbacks_.quit);
        }
        break;
      case LauncherUpdateClient::Action::kDownload:
        update_->StartDownload();
        break;
      case LauncherUpdateClient::Action::kCheck:
        update_->StartCheck(true);
        break;
    }
  } else if (action == LauncherUpdateClient::BannerPress::kRestartToUpdate) {
    // The order of the && matters: the updater starts only once settings and placement are dealt
    // with. The flag is set before Finish, which would otherwise save the placement a second time.
    if (PrepareUpdateHandoff() && update_->StartInstall()) {
      update_handoff_started_ = true;
      Finish(callbacks_.quit);
    }
  }
}

// False means the launcher stays open: an install or a pending start is in the way, or the
// settings could not be saved. In those cases the placement is not written either.
bool LauncherDialog::PrepareUpdateHandoff() {
  if (InstallRunning() || play_pending_) {
    launcher_->ShowToast(kWaitForInstallUpdateText, 5.0, qlx::ToastKind::kFailure);
    return false;
  }
  if (!launcher_->SaveSettings()) return false;
  SavePlacement(PlacementToSaveOnClose(track_));
  return true;
}

void LauncherDialog::LetGoOfUpdateClient() {
  if (!update_) return;
  // Cancel is raised first so that a running worker can see it. Releasing the pointer keeps the
  // client alive for that worker and leaves update_ null, so the later call from OnClose returns
  // at once. An idle client is destroyed with the dialog.
  update_->job().cancel.store(true);
  // Its worker may still be inside a network request: the process ends soon, so it is not waited for.
  if (update_->job().state.load() == static_cast<int32_t>(qlx::Task::State::Running)) (void)update_.release();
}

void LauncherDialog::Finish(std::function<void()> then) {
  // Set before anything else because OnDraw tests it on entry and again after StartGame and the
  // banner, to stop drawing once the launcher has closed.
  finished_ = true;
  LetGoOfUpdateClient();
  if (!update_handoff_started_) SavePlacement(PlacementToSaveOnClose(track_));
  REXLOG_IN("core", spdlog::level::info, "cvn::(anonymous namespace)::LauncherDialog::Finish", "Launcher closed");
  // `then` runs last, when the placement is saved and the close has been requested, since it may
  // start the game or quit.
  Close();
  if (then) then();
}

void LauncherDialog::OnClose() {
  PaceWindow(false);
  LetGoOfUpdateClient();
  ImGuiIO& io = GetIO();
  gamepad_.Release();
  // Skipped if no frame was drawn, since nothing was changed then. Only the navigation bits are
  // put back: with 1 saved and 3 set now, (3 & ~3) | 1 gives 1, and other flags changed meanwhile
  // survive.
  if (nav_flags_saved_) {
    constexpr int kNavBits = ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.ConfigFlags = (io.ConfigFlags & ~kNavBits) | saved_config_nav_;
    io.BackendFlags = (io.BackendFlags & ~ImGuiBackendFlags_HasGamepad) | saved_backend_gamepad_;
  }
}

void LauncherDialog::DrawCentredMessage(const char* text) {
  const UiFonts& fonts = CurrentUiFonts();
  ImFont* font = fonts.semibold != nullptr ? fonts.semibold : ImGui::GetFont();
  const float size = 1.25f * (fonts.regular != nullptr ? fonts.pixel_size * fonts.scale : ImGui::GetFontSize());
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // A long message wraps within the window.
  const float wrap = 0.8f * viewport->Size.x;
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap, text);
  const ImVec2 pos(viewport->Pos.x + (viewport->Size.x - extent.x) / 2,
                   viewport->Pos.y + (viewport->Size.y - extent.y) / 2);
  ImDrawList* draw_list = ImGui::GetForegroundDrawList();
  const float pad = 0.8f * size;
  draw_list->AddRectFilled(ImVec2(pos.x - pad, pos.y - pad), ImVec2(pos.x + extent.x + pad, pos.y + extent.y + pad),
                           qlx::ColorWithAlpha(launcher_->config.theme.background, 0.92f), pad);
  // A notice's colour: the accent is red on some games' tabs.
  const ImVec4& colour = qlx::ToastColour(launcher_->config.theme, qlx::ToastKind::kNotice);
  draw_list->AddText(font, size, pos, ImGui::GetColorU32(colour), text, nullptr, wrap);
}

void LauncherDialog::HandleSaveKey(ImGuiIO& io) {
  SaveKeyInput input;
  // The false turns off key repeat, so holding Ctrl+S saves once.
  input.s_pressed = compat::IsKeyPressed(compat::Key_S, false);
  input.ctrl_held = io.KeyCtrl || compat::IsKeyDown(compat::Key_LeftCtrl) || compat::IsKeyDown(compat::Key_RightCtrl);
  input.wants_text_input = io.WantTextInput;
  input.popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  input.play_pending = play_pending_;
  input.capturing_key = launcher_->IsCapturingKey();
  if (ShouldSaveOnCtrlS(input)) launcher_->SaveSettings();
}

// Polling comes first, so the frame shows current install, file dialog and update states. Input is
// then cleared where needed before any key is read, the launcher draws, and its result is acted on
// last.
void LauncherDialog::OnDraw(ImGuiIO& io) {
  if (finished_) return;
  PollFileDialog();
  PollInstall();
  if (update_) update_->Poll();
  const double now = ImGui::GetTime();
  // While the file dialog is open the launcher goes on drawing, but its input is the dialog's.
  const bool dialog_open = file_dialog_.is_open();
  if (dialog_open) ClearFrameInput(io);
  SettleAndTrack(now);
  // The host's navigation flags must be saved once, before they are changed. A later save would
  // record the launcher's own flags, and OnClose would restore those.
  if (!nav_flags_saved_) {
    nav_flags_saved_ = true;
    saved_config_nav_ = io.ConfigFlags & (ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
    saved_backend_gamepad_ = io.BackendFlags & ImGuiBackendFlags_HasGamepad;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  }
  gamepad_.Update(io);
#if defined(CVN_TEST_SEAMS)
  RunScript();
#endif
  if (play_pending_) {
    StartGame(now);
    // StartGame may have closed the launcher or failed and cleared play_pending_, so both are
    // tested again.
    if (finished_) return;
    if (play_pending_) {
      ClearFrameInput(io);
      // No input is needed to go on: this asks for a frame at the moment the start delay ends.
      launcher_->RequestFrameAt(play_request_time_ + kPlayStartDelay);
    }
  } else {
    HandleFullscreenKey(dialog_open);
  }
  if (!dialog_open) HandleSaveKey(io);
  const bool escape = compat::IsKeyPressed(compat::Key_Escape, false);

  // Refreshed before each Frame, so a change of UI fonts or scale shows without rebuilding the
  // launcher.
  launcher_->config.fonts = LauncherFonts();
  ImGui::BeginDisabled(play_pending_ || dialog_open);
  qlx::FrameResult result = launcher_->Frame();
  ImGui::EndDisabled();
  // A press that reached the launcher in the frame the dialog opened is the dialog's.
  if (dialog_open) result = qlx::FrameResult::kShowing;
  ApplyMinimumWindowSize();
#if defined(CVN_TEST_SEAMS)
  // A scripted run paints continuously, so its frame numbers advance without input.
  if (!script_.empty()) launcher_->KeepAnimating();
#endif
  if (ChangesWithoutInput()) launcher_->KeepAnimating();
  if (result == qlx::FrameResult::kShowing && !play_pending_) DrawUpdateBanner();
  // A banner press can hand over to the updater and call Finish, after which nothing more may be
  // drawn or started.
  if (finished_) return;
  if (play_pending_) DrawCentredMessage(kStartingGameText);
  // Asks again instead of using dialog_open, because Frame may have opened the dialog during this
  // very frame.
  if (file_dialog_.is_open()) DrawCentredMessage(kChooseInDialogText);
  if (result == qlx::FrameResult::kQuit) {
    if (ShouldQuit(result, play_pending_, escape)) Finish(callbacks_.quit);
  } else if (result == qlx::FrameResult::kPlay) {
    RequestPlay(now);
  }
}

void ShowLauncher(rex::ui::ImGuiDrawer* drawer, LauncherEnvironment&& environment, GameCatalog catalog,
                        LauncherCallbacks&& callbacks, GameSettings* settings) {
  // The constructor reads settings->selected_game in its initialiser list, so a null must be
  // turned away here. No dialog is created then, and no callback runs.
  if (drawer == nullptr || settings == nullptr) return;
#if defined(CVN_TEST_SEAMS)
  ApplyEnvironmentSeams();
#endif
  new LauncherDialog(drawer, std::move(environment), std::move(catalog), std::move(callbacks), settings);
}

// Takes effect only for launchers created afterwards, since the constructor consults the factory
// once.
void SetUpdateClientFactory(UpdateClientFactory factory) { UpdateFactory() = std::move(factory); }

}  // namespace cvn
