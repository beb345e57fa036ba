// Stand-in for the launcher dialog and the in-game dialogs until the launcher issue builds them:
// a placeholder launcher with a Play button that drives the real start path, the UI fonts, the
// modal-dialog pointer, the achievements dialog, the frame counter, the skip-intro notice and the
// Escape listener, each with the least behaviour the application core relies on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <imgui.h>

#include "game_catalog.h"
#include "game_routing.h"
#include "platform.h"
#include "rex/ui/imgui_drawer.h"
#include "rex/ui/window_listener.h"
#include "settings.h"

namespace rex {
class Runtime;
}  // namespace rex
namespace rex::system {
class AchievementManager;
}  // namespace rex::system
namespace rex::ui {
class ImmediateDrawer;
}  // namespace rex::ui

namespace cvn {

// ---- Launcher -------------------------------------------------------------------------------

struct WindowSize {
  int32_t width = 0;
  int32_t height = 0;
};
// 1280x720 at the primary display's scale, at most 90% of that display; 1280x720 without one.
WindowSize LauncherWindowSize(const std::vector<MonitorInfo>& monitors);

// Before the launcher window exists: windowed, on the primary display, the size above, and the
// saved launcher placement requested for its first showing.
void PrepareLauncherWindow();

// Frames until an automatic Play press from the QLX_LAUNCHER_AUTOPLAY text (null: unset):
// none when unset, empty or starting with '0'; its leading number, or 120 when below 2.
std::optional<int> AutoplayFrames(const char* value);

inline constexpr const char* kStartFailedText = "Could not start the game's program. Press Play to try again.";

// Creates the launcher dialog on the drawer; it keeps what it is given for the rest of the
// process.
void ShowLauncher(rex::ui::ImGuiDrawer* drawer, LauncherEnvironment&& environment, GameCatalog catalog,
                  GameSettings* settings, LauncherCallbacks&& callbacks);

// The Play press: a game that runs in its own program is started through the callbacks. False,
// with the text the launcher shows, when it could not be started.
bool PressPlay(const GameState& state, LauncherCallbacks& callbacks, std::string& message);

// ---- Fonts ----------------------------------------------------------------------------------

inline constexpr float kUiFontPixels = 18.0f;
// A scale not above 0 counts as 1.
float EffectiveUiScale(float scale);
// Regular, semibold and bold at 18 px times the scale; files that are missing are skipped.
void LoadUiFonts(ImFontAtlas* atlas, float scale);
// Rebuilds the fonts when the scale changed by 0.001 or more; true when it did.
bool RebuildUiFonts(rex::ui::ImGuiDrawer* imgui_drawer, rex::ui::ImmediateDrawer* immediate_drawer, float scale);

// ---- In-game dialogs ------------------------------------------------------------------------

// Base of the in-game dialogs: the one open names itself in a process-wide pointer.
class ModalDialog : public rex::ui::ImGuiDialog {
 public:
  explicit ModalDialog(rex::ui::ImGuiDrawer* drawer);
  ~ModalDialog() override;
  static ModalDialog* open_dialog();
  // Asks the dialog to close at its next frame.
  void RequestClose() { close_requested_ = true; }
  bool close_requested() const { return close_requested_; }

 protected:
  bool close_requested_ = false;
};

class AchievementsOverlay final : public ModalDialog {
 public:
  AchievementsOverlay(rex::ui::ImGuiDrawer* imgui_drawer, rex::ui::ImmediateDrawer* immediate_drawer,
                      rex::Runtime* runtime, rex::system::AchievementManager* manager,
                      std::function<void()> on_close);
  ~AchievementsOverlay() override;
  void OnDraw(ImGuiIO& io) override;

 private:
  rex::system::AchievementManager* manager_;
  std::function<void()> on_close_;
};

// Toggles `cvn_show_frame_counter`.
void CreateFrameCounter();
// Shows the guest frame rate while `cvn_show_frame_counter` is on.
rex::ui::ImGuiDialog* CreateFrameCounterOverlay(rex::ui::ImGuiDrawer* drawer);

// The skip-intro notice: 0 off, 1 armed, 2 showing.
struct SkipIntroNotice {
  std::atomic<int> state{0};
  bool decided = false;
  double seconds = 5.0;
};
SkipIntroNotice& SkipIntroNoticeState();
rex::ui::ImGuiDialog* CreateSkipIntroNoticeOverlay(rex::ui::ImGuiDrawer* drawer);

// Escape while a modal dialog is open asks it to close.
class EscapeKey final : public rex::ui::WindowInputListener {
 public:
  static constexpr int32_t kPriority = 1000;
  void OnKeyDown(rex::ui::KeyEvent& e) override;
};

}  // namespace cvn
