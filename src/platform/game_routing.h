// What makes a program a game program or the bundle launcher: whether a game can start in this
// program, the paths a ready game runs with, the launcher decision and the game selection at
// start, and what the launcher dialog gets from the application.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/game_table.h"
#include "core/recompiled_image.h"
#include "games/game_catalog.h"
#include "platform/platform.h"
#include "platform/user_data.h"
#include "rex/rex_app.h"

namespace rex::ui {
class ImmediateDrawer;
}  // namespace rex::ui

namespace cvn {

// The game whose verified files this program runs; set at most once, never cleared.
extern std::optional<GameId> running_game;

// What the bundle launcher hands to the launcher dialog, which keeps it for the rest of the
// process. Slots 0, 3 and 4 stay empty: the launcher always starts a game as its own program.
struct LauncherCallbacks {
  std::function<void(const GameState&)> start_in_process;
  std::function<bool(const GameDefinition&)> runs_in_own_program;
  std::function<bool(const GameState&)> start_game_program;
  std::function<bool()> needs_new_window;
  std::function<bool()> open_new_window;
  std::function<void()> quit;
  std::function<void*()> native_window;
  std::function<bool()> is_fullscreen;
  std::function<void(bool)> set_fullscreen;
};

struct LauncherEnvironment {
  std::filesystem::path user_data_root;
  std::filesystem::path settings_file;
  std::filesystem::path logs_folder;
  UserDataLocation::Kind user_data_kind = UserDataLocation::Kind::Portable;
  rex::ui::ImmediateDrawer* immediate_drawer = nullptr;
  std::function<std::string(const GameDefinition&)> runtime_unavailable_reason;
};

// ---- Why a game cannot start ------------------------------------------------------------------

// A program with an own game: empty for its own game when it carries generated code.
std::string BuildRuntimeReason(const GameDefinition& row, const RecompiledImage& image);
// The bundle launcher: the game's program must lie in `program_folder`.
std::string BundleRuntimeReason(const GameDefinition& row, const std::filesystem::path& program_folder);
std::string RuntimeUnavailableReason(const GameDefinition& row, const RecompiledImage& image,
                                     const std::filesystem::path& program_folder);
// The same for this program (its image record and its folder).
std::string BuildRuntimeReason(const GameDefinition& row);
std::string RuntimeUnavailableReason(const GameDefinition& row);

// Verified files, no reason against it, and a game that can run at all.
bool IsGameReady(const GameState& state, std::string_view reason);

// What the files check found, in words: "there is no default.xex", "engine.ini is missing or
// differs from the release", ...; empty for valid files.
std::string FilesCheckFinding(const GameFilesCheck& check);
// Why IsGameReady said no: the files check's status and finding, naming the folder; else the
// runtime reason; else that the game cannot run at all.
std::string NotReadyReason(const GameState& state, std::string_view runtime_reason);

// The program file of a row as it lies in `program_folder`.
std::filesystem::path GameProgramPath(const GameDefinition& row, const std::filesystem::path& program_folder);

// ---- Paths of a game program ------------------------------------------------------------------

struct RoutedPaths {
  rex::PathConfig paths;
  bool ready = false;
  std::string line;  // "Game paths: ..." when ready, else the refusal
};
// Ready: the game's folder, and the row's folder below the user-data and cache roots. Not ready:
// an empty game-data root and the other paths unchanged.
RoutedPaths RoutePaths(const rex::PathConfig& incoming, const GameState& state, bool ready);

// "<title id>.xsh N bytes | ... .rov.d3d12.xpso missing | ..." of cache_root/shaders/shareable.
std::string PipelineStorageSummary(const std::filesystem::path& cache_root, uint32_t title_id);

// ---- Start-up decisions of the application ----------------------------------------------------

// The launcher shows when the game is not ready; otherwise when it is wanted (the setting or
// Shift) and this start was not told to skip it.
bool ShouldShowLauncher(bool ready, bool launcher_setting, bool shift_held, bool skip_launcher);

struct GameSelectionInput {
  std::optional<GameId> own_game;
  std::optional<GameId> data_root_game;  // what the catalog found under the argument
  std::filesystem::path data_root_argument;
  std::string cvn_game;  // the flag's value
  bool data_root_missing = false;  // the argument names no folder that exists
  // A game program's own game was found in the games folder instead (the scan passed over the
  // argument): it runs from there.
  bool games_folder_used = false;
};
struct GameSelection {
  std::optional<GameId> select;  // none: keep what the settings' load chose
  std::vector<std::string> warnings;
};
GameSelection SelectGame(const GameSelectionInput& input);

// The monitor the diagnostics report: the 1-based setting when it names one, else the first
// primary, else the first; an all-zero record with scale 1.0 when there is none.
MonitorInfo PickLaunchMonitor(const std::vector<MonitorInfo>& monitors, int32_t setting);

// False only for "0", "no", "off" and "false" in any letter case.
bool ParseBoolFlag(std::string_view text);

// Names joined with ", ", empty names skipped.
std::string JoinControllerNames(const std::vector<std::string>& names);
std::string ConnectedControllerNames();

inline constexpr uint32_t kLoggedUnlocksPerProcess = 16;
// Counts one unlock event; true for the first 16 of the process.
bool CountLoggedUnlock(std::atomic<uint32_t>& counter);

}  // namespace cvn
