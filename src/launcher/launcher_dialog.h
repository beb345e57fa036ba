// The launcher dialog itself, for the files that hold its parts: configuration, selection, Play,
// the update banner and closing in launcher.cpp; the Play page and installing in
// launcher_play.cpp; placement and fullscreen in launcher_placement.cpp; controller navigation's
// backend in launcher_gamepad.cpp; the test seams in launcher_seams.cpp.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "launcher/info_pages.h"
#include "launcher/launcher.h"
#include "launcher/settings_pages.h"
#include "qlx/launcher_window.h"
#include "qlx/shell.h"
#include "qlx/task.h"
#include "rex/ui/imgui_drawer.h"

namespace rex::ui {
class Window;
}  // namespace rex::ui

namespace cvn {

// The backend the dialog's controller navigation reads (null: SDL's).
std::unique_ptr<GamepadBackend> MakeNavigationBackend();

class LauncherDialog final : public rex::ui::ImGuiDialog {
 public:
  LauncherDialog(rex::ui::ImGuiDrawer* drawer, LauncherEnvironment&& environment, GameCatalog catalog,
                 LauncherCallbacks&& callbacks, GameSettings* settings);
  ~LauncherDialog() override;
  void OnClose() override;
  void OnDraw(ImGuiIO& io) override;

#if defined(CVN_TEST_SEAMS)
  // The dialog the seams of this process see: the last one made and not yet deleted.
  static LauncherDialog* live;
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
  void StartGame(double now);
  void SelectGame(int tab);
  void LogGameFiles(const GameState& state);

  // Achievements and About pages.
  void AddInfoPages(qlx::LauncherConfig& config);
  AchievementsPageState achievements_page_;

  // Play page and installing.
  void DrawPlayPage(qlx::Ui& ui);
  void DrawInstallMessage(qlx::Ui& ui);
  void DrawInstallRow(qlx::Ui& ui);
  void FollowInstallRowControl();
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
  void HandleFullscreenKey(bool dialog_open);

  // Update banner, closing.
  void DrawUpdateBanner();
  bool PrepareUpdateHandoff();
  void LetGoOfUpdateClient();
  void Finish(std::function<void()> then);
  void DrawCentredMessage(const char* text);
  void HandleSaveKey(ImGuiIO& io);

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
  ImGuiID install_row_control_ = 0;  // the install row's control as last drawn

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
  // The scripted run (CVN_TEST_LAUNCHER_SCRIPT) and a virtual controller, from the environment.
  void StartSeams();
  void EndSeams();
  void RunScript();
  int script_frame_ = 0;
  std::vector<testing::ScriptStep> script_;
  std::vector<std::string> pad_buttons_held_;
  std::unique_ptr<testing::VirtualGamepad> virtual_pad_;
#endif
};

#if defined(CVN_TEST_SEAMS)
// Test builds of the program read a few seams from the environment, so the GUI tests can drive
// the real program: the file dialog's answer and the free space an install sees.
void ApplyEnvironmentSeams();
#endif

}  // namespace cvn
