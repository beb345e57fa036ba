// The bundle launcher's dialog: its entry points, its pages, and the update client it drives. Its
// parts have a header each, included here: the Play page with installing from a disc image and
// starting the chosen game (launcher_play.h), the window's placement and its own fullscreen
// (launcher_placement.h), the per-game colours and header art (launcher_art.h), controller
// navigation and the UI fonts (launcher_gamepad.h), and the tests' view of it (launcher_seams.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "core/game_table.h"
#include "games/game_catalog.h"
#include "games/game_install.h"
#include "launcher/launcher_art.h"
#include "launcher/launcher_gamepad.h"
#include "launcher/launcher_placement.h"
#include "launcher/launcher_play.h"
#include "launcher/launcher_seams.h"
#include "platform/game_routing.h"
#include "platform/platform.h"
#include "qlx/fonts.h"
#include "qlx/launcher_window.h"
#include "qlx/task.h"
#include "qlx/theme.h"
#include "rex/imgui_compat.h"
#include "settings/settings.h"

namespace cvn {

// ---- Entry points ---------------------------------------------------------------------------

// Before the launcher window exists: its first size, windowed on the primary display, and the
// saved placement requested for its first showing.
void PrepareLauncherWindow();

// Creates the launcher dialog on the drawer, which owns it from then on.
void ShowLauncher(rex::ui::ImGuiDrawer* drawer, LauncherEnvironment&& environment, GameCatalog catalog,
                        LauncherCallbacks&& callbacks, GameSettings* settings);

enum class LauncherPage : int32_t {
  Play = 0,
  Display = 1,
  Graphics = 2,
  Gameplay = 3,
  Achievements = 4,
  Controls = 5,
  About = 6,
};
inline constexpr int kLauncherPageCount = 7;
inline constexpr float kLauncherHeaderHeight = 92.0f;
// At scale 1: a page wide enough for two segments of "Borderless Fullscreen", and a body tall
// enough for the title and four whole rows (label, help text and control) of any page, the
// Graphics page's with AMD FSR 1 on being the tallest.
inline constexpr float kLauncherMinimumPageWidth = 880.0f;
inline constexpr float kLauncherMinimumBodyHeight = 480.0f;

inline constexpr const char* kLauncherHint = "Enter  Play     Alt+F4  Quit     Ctrl+S  Save";
inline constexpr const char* kLauncherNote = "Play applies the changes. Save keeps them without starting.";
inline constexpr const char* kStartingGameText = "Settings saved. Starting game...";
inline constexpr const char* kChooseInDialogText = "Choose the disc image in the file dialog.";
// How often an open file dialog is asked whether it has ended.
inline constexpr double kFileDialogPollSeconds = 0.1;
inline constexpr const char* kWaitForInstallText = "Wait for the install to finish.";
inline constexpr const char* kWaitForInstallUpdateText = "Wait for the current install to finish.";
inline constexpr const char* kProgramStartFailedText = "Could not start the game's program. Press Play to try again.";
inline constexpr const char* kNewWindowStartFailedText =
    "Could not start the game in a new window. Press Play to try again.";

struct PageInfo {
  const char* title;
  const char* subtitle;
};
extern const PageInfo kLauncherPages[kLauncherPageCount];

// Whether page `page` is shown for a game with these `launcher_pages` bits.
bool PageBitSet(uint32_t launcher_pages, LauncherPage page);

// ---- Update banner ------------------------------------------------------------------------------

// The update client as the launcher drives it. Until the update client exists, no factory is set
// and the launcher shows no banner.
class LauncherUpdateClient {
 public:
  // The client's state, as the update controller numbers it.
  enum class State { kIdle, kChecking, kUpToDate, kAvailable, kDownloading, kVerifying, kReady, kFailed };
  enum class Action { kCheck = 0, kDownload = 1, kInstall = 2 };
  virtual ~LauncherUpdateClient() = default;
  virtual void StartCheck(bool user_asked) = 0;
  virtual void StartDownload() = 0;
  virtual bool StartInstall() = 0;  // true: the updater runs and the program must end
  virtual bool Retry() = 0;
  virtual void Poll() = 0;
  virtual State state() const = 0;
  virtual Action failed_action() const = 0;
  virtual qlx::Task& job() = 0;
  // The banner's button pressed in this frame, as the update controller numbers them.
  enum class BannerPress { kNone, kUpdateNow, kRetry, kRestartToUpdate };
  virtual BannerPress DrawBanner(const qlx::Theme& theme, const qlx::Fonts& fonts, float header_height) = 0;
};
using UpdateClientFactory = std::function<std::unique_ptr<LauncherUpdateClient>(const std::filesystem::path&)>;
void SetUpdateClientFactory(UpdateClientFactory factory);

}  // namespace cvn
