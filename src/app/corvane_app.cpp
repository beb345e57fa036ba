/*
 * Runs one application as either the launcher or a single game's program, depending on whether the
 * linked image names an own game. The kit drives it through hooks: folders are settled before the
 * log opens, then settings load, a game is selected, and the final paths either go to the runtime
 * or are held back while the launcher shows. The launcher starts a game's program as a separate
 * process and then ends. The members settings_, catalog_ and user_data_location_ carry results
 * from one hook to later ones, so the hooks depend on that order. Several ways out use std::_Exit
 * and flush the log first.
 */
#include "app/corvane_app.h"

#include <SDL2/SDL.h>
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "app/startup_update.h"
#include "app/update_client.h"
#include "core/game_table.h"
#include "core/launch_arguments.h"
#include "core/recompiled_image.h"
#include "core/setting_keys.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/hang_watchdog.h"
#include "diagnostics/session_log.h"
#include "diagnostics/session_log_places.h"
#include "diagnostics/session_report.h"
#include "diagnostics/shader_cache.h"
#include "hd_text/hd_text_vfs.h"
#include "hooks/guest_hook_calls.h"
#include "hooks/guest_hook_report.h"
#include "launcher/corner_overlays.h"
#include "launcher/launcher_achievements.h"
#include "launcher/modal_dialog.h"
#include "launcher/launcher.h"
#include "platform/game_routing.h"
#include "platform/platform.h"
#include "platform/window_host.h"
#include "qlx/process.h"
#include "qlx/shell.h"
#include "rex/cvar.h"
#include "rex/filesystem.h"
#include "rex/kit_flags.h"
#include "rex/logging.h"
#include "rex/ui/key_binds.h"
#include "settings/startup_diagnostics.h"

// Drivers of machines with two graphics processors run programs that export these on the
// high-performance one.
extern "C" {
__attribute__((visibility("default"))) int32_t NvOptimusEnablement = 1;
__attribute__((visibility("default"))) int32_t AmdPowerXpressRequestHighPerformance = 1;
}

namespace {

namespace fs = std::filesystem;
using cvn::GameId;

constexpr const char* kUsage = "";
constexpr const char* kBundleTitle = "Corvane Bundle Recompiled";

const cvn::RecompiledImage& Image() { return cvn::GetRecompiledImage(); }

fs::path ExecutableFolder() { return rex::filesystem::GetExecutableFolder(); }

// Goes through atoi: an empty flag or one that does not start with a number reads as 0, and "2x"
// reads as 2, so a caller cannot tell a bad value from a real 0.
int FlagAsInt(std::string_view name) { return std::atoi(rex::cvar::GetFlagByName(name).c_str()); }

// The Escape listener of the game window: one per process, replaced at each OnPostSetup.
struct EscapeListener {
  // Owned here, while the window is handed only a raw pointer to it; the listener must be taken
  // off the window before it is destroyed.
  std::unique_ptr<cvn::EscapeKey> listener;
  // Not owned, and it may be gone by the time the listener is removed, so it is checked with
  // IsAlive before use.
  rex::ui::Window* window = nullptr;
};
EscapeListener& Escape() {
  static EscapeListener escape;
  return escape;
}

// Detaches the listener first and frees it second, since the window would otherwise hold a
// dangling pointer. When the window has already been destroyed there is nothing to detach from and
// only the listener is freed. Both fields end up null, so calling this again does nothing.
void RemoveEscapeListener() {
  EscapeListener& escape = Escape();
  if (escape.listener && escape.window != nullptr && rex::ui::Window::IsAlive(escape.window)) {
    escape.window->RemoveInputListener(escape.listener.get());
  }
  escape.listener.reset();
  escape.window = nullptr;
}

#if defined(CVN_TEST_SEAMS)
// GUI tests of a game program: a virtual game controller whose B button F10 presses for a few
// frames, so the controller path into the in-game dialogs runs for real.
class VirtualPadOnF10 final : public rex::ui::ImGuiDialog {
 public:
  explicit VirtualPadOnF10(rex::ui::ImGuiDrawer* drawer) : ImGuiDialog(drawer) {}
  void OnDraw(ImGuiIO&) override {
    // The countdown runs before the key check, so a press is not counted down in its own frame:
    // F10 in frame 10 sets 6, frames 11 to 15 bring it to 1, and frame 16 reaches 0 and releases
    // the button.
    if (release_in_ > 0 && --release_in_ == 0) pad_.SetButton("b", false);
    if (rex::imgui_compat::IsKeyPressed(rex::imgui_compat::Key_F10, false) && pad_.SetButton("b", true)) {
      release_in_ = 6;
    }
  }

 private:
  cvn::testing::VirtualGamepad pad_;
  int release_in_ = 0;
};
#endif

// Registered as the achievement manager's unlock callback in LogAchievementStore. The count is
// shared by the whole process and atomic, so calls from different threads do not race on it;
// CountLoggedUnlock decides from it whether this unlock still gets a line.
void LogUnlock(uint32_t id, const std::string& label) {
  static std::atomic<uint32_t> unlocks{0};
  if (cvn::CountLoggedUnlock(unlocks)) REXLOG_INFO("core", "Achievement unlocked: id={} label={}", id, label);
}

}  // namespace

namespace rex {
std::unique_ptr<ReXApp> CreateApplication(ui::WindowedAppContext& app_context) {
  return CorvaneApp::Create(app_context);
}
}  // namespace rex

std::unique_ptr<CorvaneApp> CorvaneApp::Create(rex::ui::WindowedAppContext& app_context) {
  // Initialising a function-local static runs the lambda once, at the first Create, however many
  // applications are made. It happens before OnPostInitLogging installs the crash reports, so the
  // guest lookups are already in place by then. An image without generated code has no guest
  // functions to look up and registers none.
  static const bool lookups_installed = [] {
    const cvn::RecompiledImage& image = Image();
    if (image.has_generated_code == 0) return false;
    cvn::SetCrashReportGuestLookups(image.image.func_mappings, &cvn::LookupGuestFunction,
                                    &cvn::CaptureGuestThreadState);
    return true;
  }();
  (void)lookups_installed;
  return std::unique_ptr<CorvaneApp>(new CorvaneApp(app_context));
}

CorvaneApp::CorvaneApp(rex::ui::WindowedAppContext& app_context)
    : ReXApp(app_context, "corvane", kUsage, Image().image) {}

CorvaneApp::~CorvaneApp() = default;

// ---- Environment ----------------------------------------------------------------------------

void CorvaneApp::PrepareUserData(rex::PathConfig& paths) {
  configuration_path_ = paths.config_path;
  // Kept before the default below fills an empty path: later steps use this copy to tell a folder
  // the user gave from the "game" folder next to the executable.
  game_data_root_argument_ = paths.game_data_root;
  const fs::path executable_folder = ExecutableFolder();
  if (paths.game_data_root.empty()) paths.game_data_root = executable_folder / "game";

  cvn::UserDataRequest request;
  request.executable_folder = executable_folder;
  request.default_root = paths.user_data_root;
  request.root_from_flag = !REXCVAR_GET(user_data_root).empty();
  user_data_location_ = cvn::ResolveUserDataRoot(request);
  // Only worked out here and acted on at the end of the hook, because the log that must carry the
  // reason has no place until the user data root is final.
  const std::optional<std::string> refusal = cvn::NoWritableUserDataFolder(user_data_location_);
  if (user_data_location_.root != paths.user_data_root) {
    paths.user_data_root = user_data_location_.root;
    // The cache follows the user data to its new root, for example to "<root>/cache", unless the
    // cache_root flag names a folder; an explicit choice is left alone.
    if (REXCVAR_GET(cache_root).empty()) paths.cache_root = user_data_location_.root / "cache";
  }

  // Needs the final user data root, so it comes after the root may have been moved above.
  log_places_ = cvn::SessionLogPlaces(executable_folder, paths.user_data_root, cvn::LogPlaceEnvironment::FromProcess());
  ChooseSessionLog();
  if (refusal) {
    // The kit would open the log only after this hook: the reason must be in a log all the same.
    OpenLogBeforeLogging();
    RefuseToStart(*refusal);
  }
}

void CorvaneApp::OnPostInitLogging() {
  cvn::MarkSessionStart();
  // Crash reports are installed only when the session log could be kept somewhere.
  if (KeepSessionLogSomewhere()) cvn::InstallCrashReports();
  const cvn::UserDataMessage user_data = cvn::DescribeUserDataLocation(user_data_location_);
  if (user_data.warning) {
    REXLOG_WARN("core", "{}", user_data.text);
  } else {
    REXLOG_INFO("core", "{}", user_data.text);
  }
  for (const std::string& warning : start_warnings_) REXLOG_WARN("core", "{}", warning);
  // Before anything is loaded from the installation: an update the updater could not finish is
  // finished, one being installed is waited for, and files replaced under this process mean a
  // new start.
  cvn::SettleInstallationUpdate(ExecutableFolder(), [](const std::string& text) { RefuseToStart(text); });
  settings_.LoadPlayerSettings(user_data_root() / "settings.toml", configuration_path_);
  cvn::ConfigureLogSinks();
  cvn::RegisterSessionLogExitHandler();
  cvn::SweepDiscardedSessionLogs();
  cvn::PruneSessionLogs();
  const cvn::BuildInfo banner;
  REXLOG_INFO("core", "{}", cvn::BannerVersionLine(banner));
  REXLOG_INFO("core", "{}", cvn::BannerBuildLine(banner));
  const auto own_game = Image().own_game;
  REXLOG_INFO("core", "Program: {}", own_game ? cvn::FindGameDefinition(*own_game).key : std::string_view("launcher"));
  // A game's program can be built without its recompiled code; it still starts, and the later
  // hooks that touch guest functions test the same field and step aside.
  if (own_game && Image().has_generated_code == 0) {
    REXLOG_WARN("core", "Recompiled game code is not part of this build");
  }
  if (const std::optional<std::string> adapter = cvn::ApplyGraphicsAdapter()) {
    settings_.KeepChosenValue(cvn::keys::kGraphicsAdapter, *adapter);
  }
}

// ---- Presentation ---------------------------------------------------------------------------

void CorvaneApp::OnPreSetup(rex::RuntimeConfig& config) {
  // Runs while the configuration can still be changed: it may swap the function table that the
  // runtime is going to be built on.
  BindGuestFunctions(config);
  for (const std::string& line : cvn::MigrateUserDataLayout(user_data_location_.root)) {
    REXLOG_INFO("core", "{}", line);
  }
  settings_.LoadGameFiles();
  games_root_ = cvn::flags::cvn_games_root.empty() ? ExecutableFolder() / "game" : fs::path(cvn::flags::cvn_games_root);
  catalog_.reset();
  catalog_.emplace(games_root_, game_data_root_argument_, &cvn::ProbeDiscImage, cvn::FolderCheck());

  const auto own_game = Image().own_game;
  // What the folder given holds, before a game program claims it for its own game.
  const std::optional<cvn::GameId> found_in_data_root = catalog_->data_root_game;
  if (own_game) catalog_->ClaimDataRoot(*own_game);
  std::error_code data_root_error;
  // The error_code overload does not throw. A folder that cannot be examined yields false and so
  // counts as missing, while an empty argument means no folder was given and is not missing.
  const bool data_root_missing =
      !game_data_root_argument_.empty() && !fs::exists(game_data_root_argument_, data_root_error);
  // True when the catalogue found this program's game somewhere other than the folder given. It
  // must be read after ClaimDataRoot, which may change what the catalogue holds for the game.
  const bool games_folder_used =
      own_game && catalog_->games[cvn::ToIndex(*own_game)].folder != fs::path(game_data_root_argument_);
  const cvn::GameSelection selection = cvn::SelectGame({own_game, found_in_data_root, game_data_root_argument_,
                                                        cvn::flags::cvn_game, data_root_missing, games_folder_used});
  for (const std::string& warning : selection.warnings) REXLOG_WARN("core", "{}", warning);
  // Has to precede SelectedGameState, which looks up whatever game the settings name at that
  // moment.
  if (selection.select) settings_.SetSelectedGame(*selection.select);

  const cvn::GameState state = SelectedGameState();
  const std::string reason = cvn::RuntimeUnavailableReason(*state.definition);
  REXLOG_INFO("core", "{}", cvn::FormatSelectedGame(state, reason));

  // A game's program never decides about the launcher, so it leaves here; what follows applies to
  // the launcher program alone.
  if (own_game) {
    set_guest_frame_rate(cvn::FindGameDefinition(*own_game).native_frame_rate);
    cvn::ApplyUpscalerEffect(settings_);
    settings_.CaptureWindowValues();
    return;
  }
  const bool ready = cvn::IsGameReady(state, reason);
  // Taken whether or not the game is ready, so a skip request cannot linger and affect a later
  // decision.
  const bool skip = cvn::TakeSkipLauncher();  // applies to this start only
  show_launcher_ = cvn::ShouldShowLauncher(ready, cvn::flags::cvn_launcher, qlx::IsShiftHeld(), skip);
  // Does not return: the process ends with code 0 once the game's program has started and with 1
  // when it could not be. The lines below therefore run only when the launcher will be shown.
  if (!show_launcher_) StartRuntimeAndExit(state);
  cvn::PrepareLauncherWindow();
  settings_.CaptureWindowValues();
}

bool CorvaneApp::SetupPresentation() {
  if (ReXApp::SetupPresentation()) return true;
  // No launcher is offered without graphics: the start-up ends with exit code 1.
  REXLOG_WARN("core", "Graphics unavailable; neither the launcher nor a game can open without graphics");
  return false;
}

// The scale is the window's DPI relative to its medium DPI: 144 against a medium of 96 gives 1.5.
// A window that reports 0 falls back to the medium value and gets 1.0, as does a start without a
// window.
void CorvaneApp::ConfigureFonts(ImFontAtlas* atlas) {
  float scale = 1.0f;
  if (rex::ui::Window* w = window()) {
    const float dpi = w->GetDpi() != 0.0f ? w->GetDpi() : w->GetMediumDpi();
    scale = dpi / w->GetMediumDpi();
  }
  cvn::LoadUiFonts(atlas, scale);
}

void CorvaneApp::RebuildFonts(float scale) { cvn::RebuildUiFonts(imgui_drawer(), immediate_drawer(), scale); }

// ---- Paths ----------------------------------------------------------------------------------

cvn::GameState CorvaneApp::SelectedGameState() const {
  const uint32_t index = cvn::ToIndex(settings_.selected_game);
  if (catalog_ && index < cvn::kGameCount) return catalog_->games[index];
  cvn::GameState state;
  state.definition = &cvn::FindGameDefinition(settings_.selected_game);
  return state;
}

// Returning paths lets the start go on with them, which only a game's program does. The launcher
// returns nullopt and stays on screen, since its games run in other processes.
std::optional<rex::PathConfig> CorvaneApp::OnFinalizePaths(const rex::PathConfig& paths, ResumeCallback /*resume*/) {
  if (window() != nullptr) window()->SetTitle(kBundleTitle);
  settings_.SyncLateFlags();
  const cvn::GameState state = SelectedGameState();
  if (Image().own_game) return FinalizeGamePaths(paths, state);

  // Without a drawer the launcher cannot be drawn, so the selected game is started directly and
  // this call does not come back.
  if (imgui_drawer() == nullptr) StartRuntimeAndExit(state);
  REXLOG_INFO("core", "Launcher shown");
  OpenLauncher(paths);
  return std::nullopt;
}

std::optional<rex::PathConfig> CorvaneApp::FinalizeGamePaths(const rex::PathConfig& paths,
                                                             const cvn::GameState& state) {
  // Taken before the window test, so the handoff is used up even when there is no window to
  // complete it with.
  const bool handoff = cvn::TakeLauncherHandoff();
  if (handoff && window() != nullptr) cvn::CompleteLauncherHandoff(window());

  const cvn::GameDefinition& row = *state.definition;
  const std::string runtime_reason = cvn::BuildRuntimeReason(row);
  const bool ready = cvn::IsGameReady(state, runtime_reason);
  // The running game and the title come from the profile the files matched, not from the row this
  // program was built for, so they describe what is really in the folder. When the files are not
  // ready, running_game stays as it was and the bundle title remains.
  if (ready && state.files_check.profile != nullptr) {
    if (auto id = cvn::FindGameByProfileId(state.files_check.profile->profile_id)) {
      cvn::running_game = *id;
      if (window() != nullptr) window()->SetTitle(cvn::RecompiledTitle(cvn::FindGameDefinition(*id)));
    }
  }
  cvn::ApplySettingsForGame(settings_, Image().own_game);

  // Paths are routed and returned even when the game is not ready; the reason is then logged as an
  // error and the start continues with them.
  const cvn::RoutedPaths routed = cvn::RoutePaths(paths, state, ready);
  if (routed.ready) {
    REXLOG_INFO("core", "{}", routed.line);
  } else {
    REXLOG_ERROR("core", "{}", cvn::NotReadyReason(state, runtime_reason));
    REXLOG_ERROR("core", "{}", routed.line);
  }
  // Repairs the cache folder the runtime is about to be given, before the paths are returned, so
  // damaged records are dropped before the runtime can read them.
  for (const cvn::ShaderCacheRepairResult& repaired : cvn::RepairShaderCache(routed.paths.cache_root)) {
    REXLOG_WARN("core", "Shader cache {}: dropped {} damaged record(s), kept {}", repaired.file, repaired.dropped,
                repaired.kept);
  }
  LogPipelineStorage(routed.paths, row);
  return routed.paths;
}

void CorvaneApp::LogPipelineStorage(const rex::PathConfig& paths, const cvn::GameDefinition& row) {
  const uint32_t title_id = cvn::ProfileForGame(row).title_id;
  REXLOG_INFO("core", "Pipeline storage: {}", cvn::PipelineStorageSummary(paths.cache_root, title_id));
}

// Dereferences catalog_, so it relies on OnPreSetup having run. The callbacks capture this and the
// launcher also gets a pointer to settings_, which means the application must outlive the
// launcher.
void CorvaneApp::OpenLauncher(const rex::PathConfig& paths) {
  // The kit shows its window as it creates it: the saved launcher placement applies now.
  if (window() != nullptr) cvn::PlacementHookProc(*window());

  cvn::LauncherCallbacks callbacks;
  callbacks.runs_in_own_program = [](const cvn::GameDefinition&) { return true; };
  // The window is hidden only after the new process has started; on failure false is returned and
  // the launcher stays usable. The exit is deferred so that this callback can return to the
  // launcher's own code first.
  callbacks.start_game_program = [this](const cvn::GameState& state) {
    if (state.definition == nullptr || !StartRuntime(state.definition->program_file)) return false;
    if (window() != nullptr && window()->sdl_window() != nullptr) SDL_HideWindow(window()->sdl_window());
    app_context().CallInUIThreadDeferred([] { ExitLauncher(); });
    return true;
  };
  // Deferred for the same reason: the launcher is still inside the call when it asks to quit.
  callbacks.quit = [this] { app_context().CallInUIThreadDeferred([this] { app_context().QuitFromUIThread(); }); };
  callbacks.native_window = [this]() -> void* { return window() != nullptr ? window()->native_handle() : nullptr; };
  callbacks.is_fullscreen = [this] { return window() != nullptr && window()->IsFullscreen(); };
  callbacks.set_fullscreen = [this](bool fullscreen) {
    if (window() != nullptr) window()->SetFullscreen(fullscreen);
  };

  cvn::LauncherEnvironment environment;
  environment.user_data_root = paths.user_data_root;
  environment.settings_file = paths.user_data_root / "settings.toml";
  environment.logs_folder =
      cvn::ResolveLogsFolder(ExecutableFolder(), paths.user_data_root, cvn::CurrentLogFile(), true);
  environment.user_data_kind = user_data_location_.kind;
  environment.immediate_drawer = immediate_drawer();
  environment.runtime_unavailable_reason = [](const cvn::GameDefinition& row) {
    return cvn::RuntimeUnavailableReason(row);
  };
  cvn::SetUpdateClientFactory(&cvn::MakeLauncherUpdateClient);
  cvn::ShowLauncher(imgui_drawer(), std::move(environment), *catalog_, std::move(callbacks), &settings_);
}

// ---- Starting a game's program --------------------------------------------------------------

bool CorvaneApp::StartRuntime(std::string_view program_file) {
  const fs::path program = ExecutableFolder() / cvn::ProgramFileOnDisk(program_file);
  REXLOG_INFO("core", "Starting {}", program.string());
  return cvn::RelaunchExecutable(program, cvn::kSkipLauncherArgument);
}

// _Exit runs no destructors and no exit handlers, so log lines still buffered would be lost
// without the explicit flush.
void CorvaneApp::ExitLauncher() {
  REXLOG_INFO("core", "Started the game's own program; hard-exiting this process.");
  rex::FlushLogging();
  std::_Exit(0);
}

// Never returns. ExitLauncher ends the process on success, so the error below is reached only when
// the definition is null or the program did not start; the exit code is then 1.
void CorvaneApp::StartRuntimeAndExit(const cvn::GameState& state) {
  if (state.definition != nullptr && StartRuntime(state.definition->program_file)) ExitLauncher();
  REXLOG_ERROR("core", "Could not start {}",
               state.definition != nullptr ? state.definition->title : std::string_view("the game"));
  rex::FlushLogging();
  std::_Exit(1);
}

// ---- Runtime --------------------------------------------------------------------------------

// The table stays the image's own unless the hooks are counted or left out (test builds).
void CorvaneApp::BindGuestFunctions(rex::RuntimeConfig& config) {
  if (Image().has_generated_code == 0) return;
  const cvn::GuestBindingChoice choice{cvn::UnhookedRequested(), cvn::HookCallReportRequested()};
  if (!choice.unhooked && !choice.counted) return;
  // The configuration gets a raw pointer into this member, so the table must stay alive and must
  // not be resized for as long as the runtime uses it.
  bound_functions_ = cvn::BindGuestFunctions(Image().image.func_mappings, cvn::ProgramGuestHookTable(),
                                             Image().generated_bodies, choice);
  config.image.func_mappings = bound_functions_.data();
}

void CorvaneApp::OnGuestCodeLoaded() {
  if (Image().has_generated_code == 0) return;
  if (cvn::UnhookedRequested()) {
    REXLOG_INFO("core", "Guest hooks: 0 of {} registered (test run without hooks)",
                cvn::ProgramGuestHookTable().size());
  } else {
    cvn::LogGuestHooks(Image().image.func_mappings);
  }
  if (cvn::HookCallReportRequested()) {
    // Reports at intervals of ten seconds. Both ways out, OnClosing and OnShutdown, stop it before
    // they do anything else.
    hook_calls_ = std::make_unique<cvn::HookCallReporter>(cvn::ProgramGuestHookTable(), std::chrono::seconds(10));
  }
}

// Gives no entry when the image has no generated code. OnPostSetup asks the same question to
// decide who counts the frames, so a change here also changes the frame statistics.
std::optional<uint32_t> CorvaneApp::OnEntryPoint() {
  return Image().has_generated_code != 0 ? cvn::StandInGuestEntry() : std::nullopt;
}

void CorvaneApp::OnPostSetup() {
  // The timer and throttling call does not depend on the log level; only its line does.
  const std::string scheduling = qlx::RaiseTimerResolution();
  REXLOG_INFO("core", "Scheduling: {}", scheduling);

  if (const auto own_game = Image().own_game; own_game && runtime() != nullptr) {
    cvn::hd_text::InstallHdText(runtime()->file_system(), *own_game, FlagAsInt(cvn::keys::kResolutionScale),
                                cvn::ParseBoolFlag(rex::cvar::GetFlagByName(cvn::keys::kHdText)));
  }

  // The plugin is loaded by now: a crash inside it names its module.
  cvn::RefreshCrashReportModules();
  // With generated code the guest's frames come through the swap hook, which feeds the frame
  // statistics of the window title and of the hang watchdog; otherwise the stand-in guest loop
  // presents where that hook would run, and this feeds them.
  const bool swap_hook_counts = OnEntryPoint().has_value();
  // The answer is captured by value once. If the swap hook counts, the observer returns at once;
  // counting here too would record each frame twice.
  set_guest_frame_observer([swap_hook_counts] {
    if (swap_hook_counts) return;
    cvn::CountGuestFrame();
    cvn::NoteFramePresented();
  });

  // Everything below needs a window; a start without one gets no watchdog, overlays or Escape
  // listener.
  if (window() == nullptr) return;
  cvn::CheckWindowDisplay(window(), REXCVAR_GET(monitor));
  cvn::StartHangWatchdog(window());
  cvn::InstallWindowHost(window(), &app_context(), [this] {
    return imgui_drawer() != nullptr && imgui_drawer()->GetIO().WantCaptureMouse;
  });

  if (imgui_drawer() == nullptr) return;
  cvn::CreateFrameCounterOverlay(imgui_drawer());
  rex::ui::RegisterBind("bind_cvn_frame_counter", "F2", "Toggle frame counter", &cvn::CreateFrameCounter);

  cvn::ArmSkipIntroNotice(cvn::SkipIntroNoticeState(), cvn::running_game.has_value(), cvn::flags::cvn_skip_intro,
                          cvn::running_game && cvn::FindGameDefinition(*cvn::running_game).runtime_supported != 0);
  cvn::CreateSkipIntroNoticeOverlay(imgui_drawer());
  cvn::CreateCursorSync(imgui_drawer());
#if defined(CVN_TEST_SEAMS)
  if (std::getenv("CVN_TEST_VIRTUAL_PAD") != nullptr) new VirtualPadOnF10(imgui_drawer());
#endif

  if (runtime() != nullptr && runtime()->input_system() != nullptr) {
    // Decides whether the game receives input. An open modal dialog always blocks it; other ImGui
    // dialogs, such as the frame counter, block it only while they want the mouse, so a passive
    // overlay does not stop play.
    runtime()->input_system()->SetActiveCallback([this] {
      if (cvn::ModalDialog::open_dialog() != nullptr) return false;
      if (imgui_drawer() != nullptr && imgui_drawer()->ShowsAnyDialog()) return !imgui_drawer()->GetIO().WantCaptureMouse;
      return true;
    });
  }
  ReplaceEscapeListener();
}

void CorvaneApp::ReplaceEscapeListener() {
  // The old listener has to leave its window before the assignment below destroys it. The new one
  // is attached to the current window, which must not be null; OnPostSetup has already returned in
  // that case.
  RemoveEscapeListener();
  EscapeListener& escape = Escape();
  escape.listener = std::make_unique<cvn::EscapeKey>(window());
  escape.window = window();
  window()->AddInputListener(escape.listener.get(), cvn::EscapeKey::kPriority);
}

void CorvaneApp::LaunchModule() {
  // The stored setting wins and the command-line flag's value is only the fallback; the window
  // width and height below are read the same way.
  const int32_t monitor_setting = settings_.GetInt(cvn::keys::kMonitor, FlagAsInt(cvn::keys::kMonitor));
  cvn::StartupWindowInfo info;
  info.window_width_setting = settings_.GetInt(cvn::keys::kWindowWidth, FlagAsInt(cvn::keys::kWindowWidth));
  info.window_height_setting = settings_.GetInt(cvn::keys::kWindowHeight, FlagAsInt(cvn::keys::kWindowHeight));
  if (rex::ui::Window* w = window()) {
    info.width = w->width();
    info.height = w->height();
    int32_t client_width = 0;
    int32_t client_height = 0;
    w->GetClientSizeInPixels(&client_width, &client_height);
    // A client size of zero is not usable. An open window then reports its ordinary size instead,
    // and a window that is not open leaves the client fields at their defaults.
    if (client_width > 0 && client_height > 0) {
      info.client_width = client_width;
      info.client_height = client_height;
    } else if (w->IsInOpenState()) {
      info.client_width = w->width();
      info.client_height = w->height();
    }
    info.fullscreen = w->IsFullscreen();
  } else {
    info.width = info.window_width_setting;
    info.height = info.window_height_setting;
  }
  info.controllers = cvn::ConnectedControllerNames();

  const std::vector<cvn::MonitorInfo> monitors = cvn::ListMonitors();
  const cvn::MonitorInfo monitor = cvn::PickLaunchMonitor(monitors, monitor_setting);
  const cvn::StartupDisplayInfo display{monitor.width, monitor.height, monitor.refresh_hz, monitor.scale,
                                        static_cast<int32_t>(monitors.size())};
  // The routed game folder the runtime was built on, not the --game_data_root the start was given.
  const fs::path& game_folder = runtime() != nullptr ? runtime()->game_data_root() : game_data_root();
  cvn::LogStartupDiagnostics(settings_, display, monitor_setting, game_folder, info);
  LogAchievementStore();
  // Comes last so that the diagnostics are logged and the unlock callback is registered before the
  // game starts.
  ReXApp::LaunchModule();
}

void CorvaneApp::LogAchievementStore() {
  const auto own_game = Image().own_game;
  if (!own_game || runtime() == nullptr || runtime()->kernel_state() == nullptr) return;
  rex::system::AchievementManager* manager = runtime()->kernel_state()->achievement_manager();
  if (manager == nullptr) return;
  const auto achievements = manager->ListAchievements();
  // Counts what was already unlocked before this session; later unlocks are reported through the
  // callback registered below.
  const auto unlocked = std::count_if(achievements.begin(), achievements.end(),
                                      [manager](const auto& a) { return manager->IsUnlocked(a.id); });
  REXLOG_INFO("core", "Achievements: listed={} unlocked={} store={}", achievements.size(), unlocked,
              cvn::AchievementStorePath(cvn::FindGameDefinition(*own_game), user_data_root()).string());
  manager->RegisterUnlockCallback(&LogUnlock);
}

// ---- In-game dialogs and the end ------------------------------------------------------------

std::unique_ptr<rex::ui::ImGuiDialog> CorvaneApp::CreateAchievementsOverlay() {
  if (achievements_overlay_ != nullptr) {
    achievements_overlay_->RequestClose();
    return nullptr;
  }
  if (cvn::ModalDialog::open_dialog() == nullptr) OpenAchievements();
  return nullptr;  // the kit shows none of its own
}

void CorvaneApp::OpenAchievements() {
  if (runtime() == nullptr || runtime()->kernel_state() == nullptr || imgui_drawer() == nullptr ||
      immediate_drawer() == nullptr) {
    return;
  }
  rex::system::AchievementManager* manager = runtime()->kernel_state()->achievement_manager();
  if (manager == nullptr) return;
  // The member is a plain pointer that the on-close action resets; without that, the next toggle
  // would call into a closed dialog.
  achievements_overlay_ = new cvn::AchievementsOverlay(imgui_drawer(), immediate_drawer(), runtime(), manager, [this] {
    achievements_overlay_ = nullptr;
    REXLOG_INFO("core", "Achievements overlay closed");
  });
  REXLOG_INFO("core", "Achievements overlay opened");
}

// Ends the process here with code 0, so the tidying in OnShutdown is not reached on this path and
// whatever must happen before the end is done in this method.
void CorvaneApp::OnClosing(rex::ui::UIEvent& /*e*/) {
  if (hook_calls_ != nullptr) hook_calls_->Stop();
  REXLOG_INFO("core", "Window closing, hard-exiting process.");
  qlx::EndOpenDialogs();  // a file dialog must not outlive the launcher
  cvn::DiscardSessionLogOnClose();
  rex::FlushLogging();
  std::_Exit(0);
}

void CorvaneApp::OnShutdown() {
  if (hook_calls_ != nullptr) hook_calls_->Stop();
  // Input is shut down while the runtime still exists, before the listener and the overlay are
  // removed.
  if (runtime() != nullptr && runtime()->input_system() != nullptr) runtime()->input_system()->Shutdown();
  RemoveEscapeListener();
  delete achievements_overlay_;  // its on-close action clears the member
  achievements_overlay_ = nullptr;
  cvn::UninstallWindowHost();
  const int exit_code = app_context().exit_code();
  // The code is noted before the closing line is written; 0 is logged as a clean exit and any
  // other code as a warning with the uptime.
  cvn::NoteSessionExitCode(exit_code);
  if (exit_code == 0) {
    REXLOG_INFO("core", "{}", cvn::CleanExitLine(cvn::FormatSessionUptime()));
  } else {
    REXLOG_WARN("core", "Execution complete: exit code {}, uptime {}", exit_code, cvn::FormatSessionUptime());
  }
}
