// The application of all four programs: the kit's skeleton drives it through these hooks. A game
// program (its image record names an own game) runs that game; the bundle launcher shows the
// launcher, or starts the selected game's program at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "games/game_catalog.h"
#include "hooks/guest_hook_calls.h"
#include "platform/user_data.h"
#include "rex/rex_app.h"
#include "rex/ui/window_listener.h"
#include "rex/ui/windowed_app_context.h"
#include "settings/settings.h"

namespace cvn {
class AchievementsOverlay;
}  // namespace cvn

class CorvaneApp : public rex::ReXApp, public rex::ui::WindowListener, public rex::ui::WindowInputListener {
 public:
  static std::unique_ptr<CorvaneApp> Create(rex::ui::WindowedAppContext& app_context);
  ~CorvaneApp() override;

  void OnPreSetup(rex::RuntimeConfig& config) override;
  void OnPostSetup() override;
  void OnShutdown() override;
  void PrepareUserData(rex::PathConfig& paths) override;
  // Ends the process with exit code 1 after telling the user why.
  [[noreturn]] static void RefuseToStart(const std::string& text);
  std::optional<rex::PathConfig> OnFinalizePaths(const rex::PathConfig& paths, ResumeCallback resume) override;
  void ConfigureFonts(ImFontAtlas* atlas) override;
  void OnPostInitLogging() override;
  void OnGuestCodeLoaded() override;
  void BindGuestFunctions(rex::RuntimeConfig& config);
  std::optional<uint32_t> OnEntryPoint() override;
  void RebuildFonts(float scale) override;
  std::unique_ptr<rex::ui::ImGuiDialog> CreateAchievementsOverlay() override;
  bool SetupPresentation() override;
  void LaunchModule() override;

  // The user closed the window: log, discard an unwanted log, flush and end the process at once
  // with exit code 0.
  void OnClosing(rex::ui::UIEvent& e) override;

  // Starts the game's program (a table name, mapped to its file beside this program) with the
  // session handed over; true when it was created.
  static bool StartRuntime(std::string_view program_file);
  // Ends the launcher after a successful start: exit code 0, no teardown.
  [[noreturn]] static void ExitLauncher();
  // Starts the game's program and ends this process: 0 after a start, 1 after "Could not start {}".
  [[noreturn]] static void StartRuntimeAndExit(const cvn::GameState& state);


 private:
  explicit CorvaneApp(rex::ui::WindowedAppContext& app_context);

  // The inherited, given or new numbered session log (the kit opens it after this hook).
  void ChooseSessionLog();
  bool KeepSessionLogSomewhere();
  // Opens the chosen session log now, for a start refused before the kit's logging begins.
  void OpenLogBeforeLogging();
  cvn::GameState SelectedGameState() const;
  std::optional<rex::PathConfig> FinalizeGamePaths(const rex::PathConfig& paths, const cvn::GameState& state);
  void OpenLauncher(const rex::PathConfig& paths);
  void LogPipelineStorage(const rex::PathConfig& paths, const cvn::GameDefinition& row);
  void LogAchievementStore();
  void OpenAchievements();
  void ReplaceEscapeListener();

  cvn::GameSettings settings_;
  // The guest function table the runtime installs when the hooks are counted or left out.
  std::vector<rex::PPCFuncMapping> bound_functions_;
  std::unique_ptr<cvn::HookCallReporter> hook_calls_;
  std::optional<cvn::GameCatalog> catalog_;
  std::filesystem::path games_root_;
  std::filesystem::path game_data_root_argument_;
  std::filesystem::path configuration_path_;
  cvn::UserDataLocation user_data_location_;
  std::vector<std::filesystem::path> log_places_;  // where a session log may go, in order
  bool log_places_tried_ = false;                  // a new log was sought in them before logging began
  std::filesystem::path made_log_;                 // the log made then, empty until the kit opens it
  std::vector<std::string> start_warnings_;                   // found before the log opened; logged once it is
  cvn::AchievementsOverlay* achievements_overlay_ = nullptr;  // deleted by its drawer once closed
  bool show_launcher_ = false;
};
