// The launcher's Achievements and About pages: they show rather than set.
#pragma once

#include <filesystem>

#include "qlx/shell.h"
#include <functional>
#include <memory>
#include <string>

#include "games/game_catalog.h"
#include "launcher/launcher_achievements.h"
#include "platform/game_routing.h"
#include "platform/user_data.h"
#include "qlx/widgets.h"

namespace cvn {

inline constexpr const char* kInstallToSeeAchievements = "Install the game files to see its achievements.";
inline constexpr const char* kAchievementsUnreadable = "The achievements could not be read from the game files.";
inline constexpr const char* kAboutNote =
    "Corvane for Xbox 360, statically recompiled to run natively on PC with the ReXGlue SDK. No game code or "
    "assets are included: the game runs from your own game files.";
inline constexpr const char* kLibrariesText = "ReXGlue SDK 0.10.0   \xC2\xB7   QLX Launcher 1.1.0";

// The selected game's list, read at most once per selection.
struct AchievementsPageState {
  std::unique_ptr<LauncherAchievements> achievements;
  bool achievements_tried = false;
  // On a game switch, before an install and before Play.
  void Drop() {
    achievements.reset();
    achievements_tried = false;
  }
};

void DrawAchievementsPage(qlx::Ui& ui, const GameState& game, const LauncherEnvironment& environment,
                          AchievementsPageState& state);

// What the About page reads.
struct AboutPageInput {
  const GameState* game = nullptr;
  std::filesystem::path games_root;
  const LauncherEnvironment* environment = nullptr;
  // The launcher window's save, with its toasts; true when saved.
  std::function<bool()> save_settings;
};
void DrawAboutPage(qlx::Ui& ui, const AboutPageInput& input);

// ---- Decisions (pure) -----------------------------------------------------------------------

const char* UserDataHelpText(UserDataLocation::Kind kind);
// "Xbox 360 disc, title {:08X}, {title}".
std::string AboutGameText(const GameDefinition& game);
// The "Detailed logging" choice of `settings` (fallback "true") into the kit flag and the log sinks.
void ApplyDetailedLogging(const qlx::SettingsStore* settings);
// Creates the logs folder; on failure logs the warning and shows the parent instead. The file
// manager's outcome, for the page to watch.
std::shared_ptr<const qlx::ShellOpen> OpenLogsFolder(const std::filesystem::path& logs_folder);
// Saves first; then selects the settings file when it exists, else opens the user-data root.
// Nothing is opened (null) when the save fails.
std::shared_ptr<const qlx::ShellOpen> ShowSettingsFile(const std::function<bool()>& save,
                                                       const std::filesystem::path& settings_file,
                                                       const std::filesystem::path& user_data_root);
// The folder ShowSettingsFile opens.
std::string ShownSettingsFolder(const std::filesystem::path& settings_file, const std::filesystem::path& user_data_root);

}  // namespace cvn
