// The launcher dialog: the toolkit's launcher window driven for the three games, with Play,
// installing, the window's placement and fullscreen, and the update banner.
#include "launcher/launcher.h"
#include "launcher/settings_pages.h"

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "launcher/info_pages.h"
#include "qlx/shell.h"
#include "rex/filesystem.h"
#include "rex/logging.h"
#include "rex/ui/imgui_drawer.h"
#include "rex/ui/window.h"

namespace cvn {

namespace {

namespace compat = rex::imgui_compat;

constexpr const char* kAuthorCredit = "by the Corvane port team";
constexpr const char* kAuthorLink = "https://github.com/corvane-port";

UpdateClientFactory& UpdateFactory() {
  static UpdateClientFactory factory;
  return factory;
}

#if defined(CVN_TEST_SEAMS)
std::function<std::unique_ptr<GamepadBackend>()>& GamepadBackendFactory() {
  static std::function<std::unique_ptr<GamepadBackend>()> factory;
  return factory;
}
bool g_press_install = false;
#endif

std::unique_ptr<GamepadBackend> MakeNavigationBackend() {
#if defined(CVN_TEST_SEAMS)
  if (GamepadBackendFactory()) return GamepadBackendFactory()();
#endif
  return nullptr;
}

bool InstallPressedBySeam() {
#if defined(CVN_TEST_SEAMS)
  return std::exchange(g_press_install, false);
#else
  return false;
#endif
}

void ClearFrameInput(ImGuiIO& io) {
  for (bool& down : io.MouseDown) down = false;
  io.InputQueueCharacters.resize(0);
  compat::GetKeyTable().Clear();
}

class LauncherDialog;
LauncherDialog* g_live_dialog = nullptr;

class LauncherDialog final : public rex::ui::ImGuiDialog {
 public:
  LauncherDialog(rex::ui::ImGuiDrawer* drawer, LauncherEnvironment&& environment, GameCatalog catalog,
                 LauncherCallbacks&& callbacks, GameSettings* settings);
  ~LauncherDialog() override;
  void OnClose() override;
  void OnDraw(ImGuiIO& io) override;

#if defined(CVN_TEST_SEAMS)
  testing::LauncherDialogView View() const;
  void SelectTabForTest(int tab) { SelectGame(tab); }
#endif

 private:
  // Configuration.
  qlx::LauncherConfig MakeConfig();
  qlx::TabStrip MakeTabStrip();
  std::function<bool()> PageShown(LauncherPage page);
  qlx::Fonts LauncherFonts() const;
  SettingsPages::Sources SettingsPageSources();

  // Readiness, selection and Play.
  const GameState& Selected() const { return catalog_.games[ToIndex(selected_)]; }
  std::string ReasonFor(const GameDefinition& game) const;
  bool IsSelectedGameReady() const;
  qlx::PlayCheck PlayCheck();
  void RequestPlay(double now);
  void StartGame(ImGuiIO& io, double now);
  void SelectGame(int tab);
  void LogGameFiles(const GameState& state);

  // Achievements and About pages.
  void AddInfoPages(qlx::LauncherConfig& config);
  AchievementsPageState achievements_page_;

  // Play page and installing.
  void DrawPlayPage(qlx::Ui& ui);
  void DrawInstallMessage(qlx::Ui& ui);
  void DrawInstallRow(qlx::Ui& ui);
  void BrowseAndInstall();
  void PollFileDialog();
  void StartInstall(const std::string& answer);
  void PollInstall();
  bool InstallRunning() const;

  // Window placement and fullscreen.
  rex::ui::Window* NativeWindow() const;
  bool IsFullscreen() const;
  void RequestFullscreen(bool target);
  void RestorePlacement();
  void SettleAndTrack(double now);
  void SavePlacement(const std::optional<WindowPlacement>& placement);
  void ToggleLauncherFullscreen();
  void FitWindowSizeToAspect();
  void ApplyMinimumWindowSize();

  // Update banner, closing.
  void DrawUpdateBanner();
  bool PrepareUpdateHandoff();
  void LetGoOfUpdateClient();
  void Finish(std::function<void()> then);
  void DrawCentredMessage(const char* text);
  void HandleSaveKey(ImGuiIO& io);
  void HandleFullscreenKey(bool dialog_open);

  // On-demand painting: the window paints on input and while something here changes by itself.
  void PaceWindow(bool on_demand);
  bool ChangesWithoutInput() const;
  rex::ui::Window* paced_window_ = nullptr;

  LauncherEnvironment environment_;
  LauncherCallbacks callbacks_;
  GameCatalog catalog_;
  GameSettings* settings_;
  GameId selected_;

  qlx::FileDialog file_dialog_;
  qlx::Task install_task_;
  std::shared_ptr<InstallOutcome> install_outcome_;
  std::string install_message_title_;
  std::string install_message_detail_;

  std::vector<MonitorInfo> monitors_;
  SettingsPages settings_pages_;
  HeaderArtCache header_art_;
  std::unique_ptr<qlx::Launcher> launcher_;
  std::unique_ptr<LauncherUpdateClient> update_;
  bool update_handoff_started_ = false;
  GamepadNavigation gamepad_;

  bool nav_flags_saved_ = false;
  int saved_config_nav_ = 0;
  int saved_backend_gamepad_ = 0;
  bool play_pending_ = false;
  double play_request_time_ = 0.0;
  PlayStartNotice play_notice_;
  bool finished_ = false;

  // Placement and fullscreen.
  std::optional<WindowPlacement> initial_placement_;
  bool tracking_ = false;
  PlacementTrack track_;
  FullscreenRequest fullscreen_request_;
  bool launcher_fullscreen_wanted_ = false;
  bool restore_owed_ = false;
  bool placement_waiting_ = false;

  // Leaving the launcher's fullscreen before a start.
  bool leave_requested_ = false;
  double leave_request_time_ = 0.0;
  bool leave_done_ = false;

#if defined(CVN_TEST_SEAMS)
  void RunScript();
  int script_frame_ = 0;
  std::vector<testing::ScriptStep> script_;
  std::vector<testing::ScriptStep> pad_releases_;
  std::unique_ptr<testing::VirtualGamepad> virtual_pad_;
#endif
};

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
  if (ToIndex(selected_) >= kGameCount) selected_ = GameId::Cvn1Gold;
  g_live_dialog = this;
  launcher_fullscreen_wanted_ = settings_->GetBool("cvn_launcher_fullscreen", flags::cvn_launcher_fullscreen);
  if (FindAspectRatio(settings_->Get("cvn_aspect_ratio", "16:9")) != 0) FitWindowSizeToAspect();
  launcher_ = std::make_unique<qlx::Launcher>(MakeConfig());
  if (UpdateFactory()) {
    update_ = UpdateFactory()(rex::filesystem::GetExecutableFolder());
    if (update_) update_->StartCheck(false);
  }
#if defined(CVN_TEST_SEAMS)
  if (const char* script = std::getenv("CVN_TEST_LAUNCHER_SCRIPT")) script_ = testing::ParseLauncherScript(script);
  for (const testing::ScriptStep& step : script_) {
    if (step.action.rfind("pad-", 0) == 0 && !virtual_pad_) virtual_pad_ = std::make_unique<testing::VirtualGamepad>();
  }
  // A controller connected and left alone (the idle benchmark).
  if (std::getenv("CVN_TEST_VIRTUAL_PAD") != nullptr && !virtual_pad_) {
    virtual_pad_ = std::make_unique<testing::VirtualGamepad>();
  }
#endif
  PaceWindow(true);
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
  if (g_live_dialog == this) g_live_dialog = nullptr;
}

void LauncherDialog::PaceWindow(bool on_demand) {
  // The drawer lets go of a dialog before deleting it: the window is remembered, not asked for.
  if (!on_demand) {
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
  const bool update_busy = update_ && update_->job().state.load() == static_cast<int32_t>(qlx::Task::State::Running);
  return InstallRunning() || play_pending_ || update_busy || fullscreen_request_.pending ||
         (leave_requested_ && !leave_done_) || gamepad_.AnyInputHeld();
}

// ---- Configuration ------------------------------------------------------------------------------

qlx::Fonts LauncherDialog::LauncherFonts() const {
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
  sources.game = [this]() -> const GameDefinition& { return *Selected().definition; };
  sources.monitors = monitors_;
  sources.adapters = ListGraphicsAdapters();
  sources.fit_window_size = [this] { FitWindowSizeToAspect(); };
  return sources;
}

qlx::TabStrip LauncherDialog::MakeTabStrip() {
  qlx::TabStrip strip;
  for (const GameDefinition& game : kGameDefinitions) {
    strip.tabs.push_back({std::string(game.header_title), std::string(game.short_name)});
  }
  strip.selected = [this] { return static_cast<int>(ToIndex(selected_)); };
  strip.select = [this](int tab) { SelectGame(tab); };
  return strip;
}

std::function<bool()> LauncherDialog::PageShown(LauncherPage page) {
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
  AddInfoPages(config);
  config.start_page = 0;
#if defined(CVN_TEST_SEAMS)
  if (const char* page = std::getenv("CVN_TEST_LAUNCHER_PAGE")) config.start_page = std::atoi(page);
#endif
  config.play_check = [this] { return PlayCheck(); };
  config.log_warning = [](const std::string& text) {
    REXLOG_IN("core", spdlog::level::warn, "cvn::(anonymous namespace)::LauncherDialog::OnDraw", "{}", text);
  };
  config.save_on_play = false;
  config.hint = kLauncherHint;
  config.note = kLauncherNote;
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
  return environment_.runtime_unavailable_reason ? environment_.runtime_unavailable_reason(game) : std::string();
}

bool LauncherDialog::IsSelectedGameReady() const {
  const GameState& state = Selected();
  return IsGameReady(state, ReasonFor(*state.definition));
}

qlx::PlayCheck LauncherDialog::PlayCheck() {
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
  catalog_.ScanGame(selected_);
  LogGameFiles(Selected());
  if (!IsSelectedGameReady()) {
    const GameState& state = Selected();
    launcher_->ShowToast(
        NotReadyMessage(*state.definition, state.files_check.status, ReasonFor(*state.definition)), 6.0);
    return;
  }
  // The game starts with this session's settings even when they cannot be kept.
  const bool saved = launcher_->SaveSettings();
  play_notice_ = NoticeBeforeStart(saved, launcher_->toast());
  if (!saved) {
    REXLOG_IN("core", spdlog::level::warn, "cvn::(anonymous namespace)::LauncherDialog::RequestPlay",
              "Starting {} with settings that were not saved: {}", Selected().definition->title, launcher_->toast());
  }
  achievements_page_.Drop();
  play_pending_ = true;
  play_request_time_ = now;
  launcher_->ShowToast("", 0.0);
}

void LauncherDialog::StartGame(ImGuiIO& io, double now) {
  if (now - play_request_time_ < play_notice_.delay) return;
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
  Finish([start = callbacks_.start_in_process, copy = state] {
    if (start) start(copy);
  });
}

void LauncherDialog::SelectGame(int tab) {
  const std::optional<GameId> id = tab >= 0 ? GameIdFromIndex(static_cast<uint32_t>(tab)) : std::nullopt;
  if (!id || *id == selected_) return;
  if (InstallRunning()) {
    launcher_->ShowToast(kWaitForInstallText, 4.0, qlx::ToastKind::kFailure);
    return;
  }
  install_message_title_.clear();
  install_message_detail_.clear();
  achievements_page_.Drop();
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

// ---- Play page and installing -------------------------------------------------------------------

bool LauncherDialog::InstallRunning() const {
  return install_task_.state.load() == static_cast<int32_t>(qlx::Task::State::Running);
}

void LauncherDialog::DrawPlayPage(qlx::Ui& ui) {
  const GameState& state = Selected();
  const StatusCardText card =
      PlayStatusCard(state, ReasonFor(*state.definition), InstallRunning(), install_task_.Progress());
  ui.StatusCard(card.state, card.title.c_str(), card.detail.empty() ? nullptr : card.detail.c_str(), card.progress);
  DrawInstallMessage(ui);
  DrawInstallRow(ui);
  ui.ShowLauncherRow("cvn_launcher");
  ui.EndRows();
}

void LauncherDialog::DrawInstallMessage(qlx::Ui& ui) {
  if (install_message_title_.empty()) return;
  ui.Gap(4);
  ImGui::PushStyleColor(ImGuiCol_Text, ui.Theme().Slot(14));
  ImGui::TextUnformatted(install_message_title_.c_str());
  ImGui::PopStyleColor();
  if (!install_message_detail_.empty()) ui.Caption(install_message_detail_.c_str());
  ui.Gap(4);
}

void LauncherDialog::DrawInstallRow(qlx::Ui& ui) {
  const GameState& state = Selected();
  const std::string help = GamePackageHelp(*state.definition);
  ui.BeginRow("Game package", help.c_str());
  if (InstallRunning()) {
    ui.TaskProgress(install_task_);
    return;
  }
  const ImVec2 size(ImGui::GetContentRegionAvail().x, 0.0f);
  bool pressed = false;
  if (state.files_check.status == GameFilesStatus::Missing) {
    pressed = ui.AccentButton("Install from package...", size);
  } else {
    pressed = ImGui::Button("Reinstall from package...", size);
  }
  if (InstallPressedBySeam()) pressed = true;
  if (!pressed) return;
  PollInstall();
  if (!InstallRunning()) BrowseAndInstall();
}

void LauncherDialog::BrowseAndInstall() {
  const GameDefinition& game = *Selected().definition;
  rex::ui::Window* window = NativeWindow();
  if (!file_dialog_.OpenFile(fmt::format("Select your {} disc image", game.title),
                             {{"Xbox 360 disc image", "*.iso;*.xiso"}}, window != nullptr ? window->x11_window() : 0)) {
    PollFileDialog();
    return;
  }
  // An answer that is there at once starts the install in this frame.
  PollFileDialog();
}

void LauncherDialog::PollFileDialog() {
  switch (file_dialog_.Poll()) {
    case qlx::FileDialog::State::kOpen:
      launcher_->RequestFrameAt(ImGui::GetTime() + kFileDialogPollSeconds);
      return;
    case qlx::FileDialog::State::kChosen:
      StartInstall(file_dialog_.answer());
      return;
    case qlx::FileDialog::State::kFailed:
      REXLOG_IN("core", spdlog::level::warn, "cvn::(anonymous namespace)::LauncherDialog::PollFileDialog", "{}",
                file_dialog_.error());
      launcher_->ShowToast(file_dialog_.error(), 8.0, qlx::ToastKind::kFailure);
      return;
    case qlx::FileDialog::State::kCancelled:
    case qlx::FileDialog::State::kIdle:
      return;
  }
}

void LauncherDialog::StartInstall(const std::string& answer) {
  const GameDefinition& game = *Selected().definition;
  install_message_title_.clear();
  install_message_detail_.clear();
  achievements_page_.Drop();
  install_outcome_ = std::make_shared<InstallOutcome>(game);
  const std::filesystem::path image(answer);
  qlx::Task::Job job = [outcome = install_outcome_, image, root = catalog_.games_root,
                        verify = catalog_.check_folder](qlx::Task& task) {
    return RunLauncherInstall(task, *outcome, image, root, verify);
  };
  if (install_task_.Start("Reading disc...", std::move(job))) {
    REXLOG_IN("core", spdlog::level::info, "cvn::(anonymous namespace)::LauncherDialog::BrowseAndInstall",
              "Installing {} from {}", game.title, answer);
  }
}

void LauncherDialog::PollInstall() {
  std::string result;
  const int32_t state = install_task_.Poll(&result);
  if (state == 0) return;
  const std::shared_ptr<InstallOutcome> outcome = std::move(install_outcome_);
  install_outcome_.reset();
  if (!outcome) return;
  const InstallReport report = ReportFinishedInstall(*outcome, state, result);
  if (outcome->target_game != nullptr) catalog_.ScanGame(outcome->target_game->id);
  REXLOG_IN("core", report.warning ? spdlog::level::warn : spdlog::level::info,
            "cvn::(anonymous namespace)::LauncherDialog::PollInstall", "{}", report.log_text);
  if (report.installed && outcome->target_game != nullptr) {
    LogGameFiles(catalog_.games[ToIndex(outcome->target_game->id)]);
  }
  if (report.warning) {
    install_message_title_ = report.message_title;
    install_message_detail_ = report.message_detail;
  }
  launcher_->ShowToast(report.toast, report.toast_seconds,
                       report.warning ? qlx::ToastKind::kFailure : qlx::ToastKind::kNotice);
}

// ---- Window placement and fullscreen ------------------------------------------------------------

// Callback 6 says whether there is a native window; the kit's window object behind it is the
// drawer's, which the placement helpers take.
rex::ui::Window* LauncherDialog::NativeWindow() const {
  if (!callbacks_.native_window || callbacks_.native_window() == nullptr || imgui_drawer() == nullptr) return nullptr;
  return imgui_drawer()->window();
}

bool LauncherDialog::IsFullscreen() const { return callbacks_.is_fullscreen && callbacks_.is_fullscreen(); }

void LauncherDialog::RequestFullscreen(bool target) {
  fullscreen_request_.target = target;
  fullscreen_request_.pending = true;
  fullscreen_request_.timer_started = false;
  if (callbacks_.set_fullscreen) callbacks_.set_fullscreen(target);
}

void LauncherDialog::RestorePlacement() {
  PendingPlacement& pending = PendingLauncherPlacement();
  pending.hook = false;
  const bool applied = std::exchange(pending.applied, false);
  rex::ui::Window* window = NativeWindow();
  bool minimized = false;
  const std::optional<WindowPlacement> current = ReadWindowPlacement(window, &minimized);
  if (applied) {
    initial_placement_ = pending.shown;
    tracking_ = true;
    track_.saved = pending.shown_requested;
    track_.normal = pending.shown_requested;
    track_.last_change = 0.0;
  } else if (current && !IsFullscreen()) {
    const WindowPlacement saved = ReadLauncherPlacement();
    initial_placement_ = current;
    tracking_ = true;
    track_.last_change = 0.0;
    if (IsUsableLauncherPlacement(saved, CollectWorkAreas())) {
      track_.saved = saved;
      track_.normal = saved;
      ApplyWindowPlacement(window, saved);
    } else {
      track_.saved.reset();
      track_.normal.reset();
    }
  }
  if (current && minimized && window != nullptr && window->sdl_window() != nullptr) {
    SDL_RestoreWindow(window->sdl_window());
    SDL_RaiseWindow(window->sdl_window());
  }
  if (launcher_fullscreen_wanted_) RequestFullscreen(true);
}

void LauncherDialog::SavePlacement(const std::optional<WindowPlacement>& placement) {
  if (!placement) return;
  if (!settings_->SaveNow(PlacementEntries(*placement))) {
    REXLOG_IN("core", spdlog::level::warn, "cvn::(anonymous namespace)::LauncherDialog::SavePlacement",
              "Could not save the launcher window placement");
  }
}

void LauncherDialog::SettleAndTrack(double now) {
  if (placement_waiting_) {
    // Nothing is tracked before the saved placement is on the window: the frame's late arrival
    // would be taken for a move.
    rex::ui::Window* window = NativeWindow();
    if (window == nullptr || PlacementHookProc(*window) || !PendingLauncherPlacement().hook) {
      placement_waiting_ = false;
      RestorePlacement();
    }
    return;
  }
  const bool fullscreen = IsFullscreen();
  const FullscreenSettle settle = SettleFullscreen(fullscreen_request_, fullscreen, now);
  if (restore_owed_) {
    if (!fullscreen && !fullscreen_request_.pending && !settle.waiting) {
      restore_owed_ = false;
      RestorePlacement();
    }
    return;
  }
  if (!tracking_) return;
  rex::ui::Window* window = NativeWindow();
  if (settle.left_fullscreen && track_.normal) {
    ApplyWindowPlacement(window, *track_.normal);
  } else if (settle.settled_windowed) {
    bool minimized = false;
    if (const std::optional<WindowPlacement> observed = ReadWindowPlacement(window, &minimized)) {
      SavePlacement(TrackPlacement(track_, *observed, minimized, IsFullscreen(), now));
    }
  }
}

void LauncherDialog::ToggleLauncherFullscreen() {
  const bool wanted = callbacks_.is_fullscreen ? !callbacks_.is_fullscreen() : true;
  RequestFullscreen(wanted);
  launcher_fullscreen_wanted_ = wanted;
  if (!settings_->SaveNow({{"cvn_launcher_fullscreen", wanted ? "true" : "false"}})) {
    REXLOG_IN("core", spdlog::level::warn, "cvn::(anonymous namespace)::LauncherDialog::ToggleLauncherFullscreen",
              "Could not save the launcher fullscreen state");
  }
}

void LauncherDialog::ApplyMinimumWindowSize() {
  rex::ui::Window* window = NativeWindow();
  if (window == nullptr) return;
  const ImVec2 minimum = launcher_->MinimumSize();
  if (minimum.x > 0 && minimum.y > 0) {
    window->SetMinimumSize(static_cast<int32_t>(std::ceil(minimum.x)), static_cast<int32_t>(std::ceil(minimum.y)));
  }
}

void LauncherDialog::FitWindowSizeToAspect() {
  const int32_t w = settings_->GetInt("window_width", 0);
  const int32_t h = settings_->GetInt("window_height", 0);
  const int32_t m = settings_->GetInt("monitor", 0);
  const uint32_t aspect = FindAspectRatio(settings_->Get("cvn_aspect_ratio", "16:9"));
  const std::optional<LauncherSize> size = FittedWindowSize(w, h, aspect, FitMonitor(monitors_, m));
  if (!size) return;
  settings_->Set("window_width", std::to_string(size->width));
  settings_->Set("window_height", std::to_string(size->height));
}

// ---- Update banner and closing ------------------------------------------------------------------

void LauncherDialog::DrawUpdateBanner() {
  if (!update_) return;
  const int action = update_->DrawBanner(launcher_->config.theme, launcher_->config.fonts, kLauncherHeaderHeight);
  if (action == 1) {
    update_->StartDownload();
  } else if (action == 2) {
    if (update_->state() != LauncherUpdateClient::kFailed) return;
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
  } else if (action == 3) {
    if (PrepareUpdateHandoff() && update_->StartInstall()) {
      update_handoff_started_ = true;
      Finish(callbacks_.quit);
    }
  }
}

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
  update_->job().cancel.store(true);
  // Its worker may still be inside a network request: the process ends soon, so it is not waited for.
  if (update_->job().state.load() == static_cast<int32_t>(qlx::Task::State::Running)) (void)update_.release();
}

void LauncherDialog::Finish(std::function<void()> then) {
  finished_ = true;
  LetGoOfUpdateClient();
  if (!update_handoff_started_) SavePlacement(PlacementToSaveOnClose(track_));
  REXLOG_IN("core", spdlog::level::info, "cvn::(anonymous namespace)::LauncherDialog::Finish", "Launcher closed");
  Close();
  if (then) then();
}

void LauncherDialog::OnClose() {
  PaceWindow(false);
  LetGoOfUpdateClient();
  ImGuiIO& io = GetIO();
  gamepad_.Release(io);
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
  // A long message (a failed save's reason with its path) wraps within the window.
  const float wrap = 0.8f * viewport->Size.x;
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap, text);
  const ImVec2 pos(viewport->Pos.x + (viewport->Size.x - extent.x) / 2,
                   viewport->Pos.y + (viewport->Size.y - extent.y) / 2);
  ImDrawList* draw_list = ImGui::GetForegroundDrawList();
  const float pad = 0.8f * size;
  draw_list->AddRectFilled(ImVec2(pos.x - pad, pos.y - pad), ImVec2(pos.x + extent.x + pad, pos.y + extent.y + pad),
                           qlx::ColorWithAlpha(launcher_->config.theme.background, 0.92f), pad);
  // A failed save is a failure; the plain start a notice (the accent is red on some games' tabs).
  const ImVec4& colour = qlx::ToastColour(launcher_->config.theme, play_notice_.kind);
  draw_list->AddText(font, size, pos, ImGui::GetColorU32(colour), text, nullptr, wrap);
}

void LauncherDialog::HandleFullscreenKey(bool dialog_open) {
  FullscreenKeyInput input;
  input.f11_pressed = compat::IsKeyPressed(compat::Key_F11, false);
  input.play_pending = play_pending_;
  input.request_pending = fullscreen_request_.pending;
  input.dialog_open = dialog_open;
  input.capturing_key = launcher_->IsCapturingKey();
  if (ShouldToggleFullscreenOnF11(input)) ToggleLauncherFullscreen();
}

void LauncherDialog::HandleSaveKey(ImGuiIO& io) {
  SaveKeyInput input;
  input.s_pressed = compat::IsKeyPressed(compat::Key_S, false);
  input.ctrl_held = io.KeyCtrl || compat::IsKeyDown(compat::Key_LeftCtrl) || compat::IsKeyDown(compat::Key_RightCtrl);
  input.wants_text_input = io.WantTextInput;
  input.popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  input.play_pending = play_pending_;
  input.capturing_key = launcher_->IsCapturingKey();
  if (ShouldSaveOnCtrlS(input)) launcher_->SaveSettings();
}

void LauncherDialog::OnDraw(ImGuiIO& io) {
  if (finished_) return;
#if defined(CVN_TEST_SEAMS)
  RunScript();
#endif
  PollFileDialog();
  PollInstall();
  if (update_) update_->Poll();
  const double now = ImGui::GetTime();
  // While the file dialog is open the launcher goes on drawing, but its input is the dialog's.
  const bool dialog_open = file_dialog_.is_open();
  if (dialog_open) ClearFrameInput(io);
  SettleAndTrack(now);
  if (!nav_flags_saved_) {
    nav_flags_saved_ = true;
    saved_config_nav_ = io.ConfigFlags & (ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
    saved_backend_gamepad_ = io.BackendFlags & ImGuiBackendFlags_HasGamepad;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  }
  gamepad_.Update(io);
  if (play_pending_) {
    StartGame(io, now);
    if (finished_) return;
    if (play_pending_) {
      ClearFrameInput(io);
      launcher_->RequestFrameAt(play_request_time_ + play_notice_.delay);
    }
  } else {
    HandleFullscreenKey(dialog_open);
  }
  if (!dialog_open) HandleSaveKey(io);
  const bool escape = compat::IsKeyPressed(compat::Key_Escape, false);

  launcher_->config.fonts = LauncherFonts();
  ImGui::BeginDisabled(play_pending_ || dialog_open);
  int result = launcher_->Frame();
  ImGui::EndDisabled();
  // A press that reached the launcher in the frame the dialog opened is the dialog's.
  if (dialog_open) result = 0;
  ApplyMinimumWindowSize();
#if defined(CVN_TEST_SEAMS)
  // A scripted run paints continuously, so its frame numbers advance without input.
  if (!script_.empty()) launcher_->KeepAnimating();
#endif
  if (ChangesWithoutInput()) launcher_->KeepAnimating();
  if (result == 0 && !play_pending_) DrawUpdateBanner();
  if (finished_) return;
  if (play_pending_) DrawCentredMessage(play_notice_.text.c_str());
  if (file_dialog_.is_open()) DrawCentredMessage(kChooseInDialogText);
  if (result == 2) {
    if (ShouldQuit(result, play_pending_, escape)) Finish(callbacks_.quit);
  } else if (result == 1) {
    RequestPlay(now);
  }
}

#if defined(CVN_TEST_SEAMS)
void LauncherDialog::RunScript() {
  ++script_frame_;
  constexpr int kPadPressFrames = 4;
  for (const testing::ScriptStep& release : pad_releases_) {
    if (release.frame == script_frame_ && virtual_pad_) virtual_pad_->SetButton(release.action, false);
  }
  for (const testing::ScriptStep& step : script_) {
    if (step.frame != script_frame_) continue;
    if (step.action == "install") {
      testing::PressInstallButton();
    } else if (step.action.size() == 4 && step.action.rfind("tab", 0) == 0) {
      SelectGame(step.action[3] - '0');
    } else if (step.action.size() == 5 && step.action.rfind("page", 0) == 0) {
      launcher_->SelectPage(step.action[4] - '0');
    } else if (step.action.rfind("pad-", 0) == 0 && virtual_pad_) {
      const std::string button = step.action.substr(4);
      if (virtual_pad_->SetButton(button, true)) pad_releases_.push_back({script_frame_ + kPadPressFrames, button});
    }
  }
}

testing::LauncherDialogView LauncherDialog::View() const {
  testing::LauncherDialogView view;
  view.exists = true;
  view.selected = selected_;
  view.play_pending = play_pending_;
  view.finished = finished_;
  view.install_running = InstallRunning();
  view.toast = launcher_->toast();
  view.play_notice = play_pending_ ? play_notice_.text : std::string();
  const GameState& state = Selected();
  const StatusCardText card = PlayStatusCard(state, ReasonFor(*state.definition), view.install_running, 0.0f);
  view.card_title = card.title;
  view.card_detail = card.detail;
  view.message_title = install_message_title_;
  view.message_detail = install_message_detail_;
  view.current_page = launcher_->current_page();
  view.saved_placement = track_.saved;
  view.normal_placement = track_.normal;
  view.tracking = tracking_;
  view.capturing_key = launcher_->IsCapturingKey();
  view.idle_frame_wait = launcher_->SecondsUntilNextFrame(std::numeric_limits<double>::infinity());
  return view;
}
#endif

#if defined(CVN_TEST_SEAMS)
// Test builds of the program read a few seams from the environment, so the GUI tests can drive
// the real program: the file dialog's answer and the free space an install sees.
void ApplyEnvironmentSeams() {
  if (const char* answer = std::getenv("CVN_TEST_DIALOG_ANSWER")) qlx::testing::SetDialogAnswer(std::string(answer));
  if (const char* space = std::getenv("CVN_TEST_FREE_SPACE")) {
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(space, &end, 10);
    if (end != space) testing::SetInstallFreeSpace(bytes);
  }
}
#endif

}  // namespace

void ShowLauncher(rex::ui::ImGuiDrawer* drawer, LauncherEnvironment&& environment, GameCatalog catalog,
                        LauncherCallbacks&& callbacks, GameSettings* settings) {
  if (drawer == nullptr || settings == nullptr) return;
#if defined(CVN_TEST_SEAMS)
  ApplyEnvironmentSeams();
#endif
  new LauncherDialog(drawer, std::move(environment), std::move(catalog), std::move(callbacks), settings);
}

void SetUpdateClientFactory(UpdateClientFactory factory) { UpdateFactory() = std::move(factory); }

#if defined(CVN_TEST_SEAMS)
namespace testing {
LauncherDialogView ViewLauncherDialog() {
  return g_live_dialog != nullptr ? g_live_dialog->View() : LauncherDialogView{};
}
void PressInstallButton() { g_press_install = true; }
void SelectLauncherTab(int index) {
  if (g_live_dialog != nullptr) g_live_dialog->SelectTabForTest(index);
}
void SetGamepadBackendFactory(std::function<std::unique_ptr<GamepadBackend>()> factory) {
  GamepadBackendFactory() = std::move(factory);
}
}  // namespace testing
#endif

}  // namespace cvn
