// The bundle launcher's readiness and Play, its Play page and installing from a disc image (pure
// rules and the install task's body): launcher_play.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/game_table.h"
#include "games/game_catalog.h"
#include "games/game_install.h"
#include "qlx/launcher_window.h"
#include "qlx/task.h"
#include "qlx/widgets.h"

namespace cvn {

// ---- Readiness and Play (pure) ----------------------------------------------------------------

// Why Play cannot go ahead for a game that is not ready.
std::string NotReadyMessage(const GameDefinition& game, GameFilesStatus status, std::string_view reason);

// "Game files ({}): {} (profile {}, default.xex {} bytes, SHA-256 {})".
std::string GameFilesLogText(const GameState& state);

// The seconds Play waits after "Settings saved" before starting, and the longest wait for the
// window to leave its fullscreen.
inline constexpr double kPlayStartDelay = 0.4;
inline constexpr double kFullscreenSettleSeconds = 1.5;

// Ctrl+S saves only when nothing else may own the key press.
struct SaveKeyInput {
  bool s_pressed = false;  // this frame, key repeat ignored
  bool ctrl_held = false;
  bool wants_text_input = false;
  bool popup_open = false;
  bool play_pending = false;
  bool capturing_key = false;
};
bool ShouldSaveOnCtrlS(const SaveKeyInput& input);

// F11 switches the launcher's fullscreen only when no one else owns the press: a key capture
// takes every key, and the file dialog has the launcher's input while it is open.
struct FullscreenKeyInput {
  bool f11_pressed = false;  // this frame, key repeat ignored
  bool play_pending = false;
  bool request_pending = false;  // an earlier switch has not settled yet
  bool dialog_open = false;
  bool capturing_key = false;
};
bool ShouldToggleFullscreenOnF11(const FullscreenKeyInput& input);

// The toolkit reports Quit; Escape never quits the launcher, and nothing quits while Play waits.
bool ShouldQuit(qlx::FrameResult frame_result, bool play_pending, bool escape_pressed);

// ---- Play page (pure) ---------------------------------------------------------------------------

struct StatusCardText {
  qlx::CardState state = qlx::CardState::kAttention;
  std::string title;
  std::string detail;
  float progress = -1.0f;  // below 0: no bar
};
StatusCardText PlayStatusCard(const GameState& state, std::string_view reason, bool install_running,
                              float task_progress);

// "{source_label} · Title ID {:08X}".
std::string GamePackageHelp(const GameDefinition& game);

// Where the keyboard and controller focus goes when the install row's control is replaced (its
// progress row and Cancel for the button as an install starts, a button for them as it ends):
// on to the row's new control while the install runs; once it has ended, to Play whenever the
// game is ready (a failed or cancelled reinstall too), otherwise to the row's new button. Focus
// elsewhere stays where it is.
enum class InstallRowFocus { kStay, kRowControl, kPlay };
InstallRowFocus FocusAfterInstallRowChange(bool focus_was_on_replaced_control, bool install_running,
                                           bool game_ready);

// What the dialog reports once an install task has ended.
struct InstallReport {
  bool warning = false;      // log level: warning, else info
  std::string log_text;
  std::string toast;
  double toast_seconds = 6.0;
  std::string message_title;   // shown on the Play page; empty: none
  std::string message_detail;
  bool installed = false;
};
// `task_state` is the task's final state and `task_result` its result text. An outcome that the
// job never wrote (the job ended by an exception) is a failure with the task's text.
InstallReport ReportFinishedInstall(const InstallOutcome& outcome, int32_t task_state, std::string_view task_result);

// The install task's body: installs outcome.target_game from `image` into `games_root`, with the
// task's status text, counters and cancel flag; copies the result into `outcome`. Empty text when
// installed, else the failure title. `verify` replaces the files check of the copy when set.
std::string RunLauncherInstall(qlx::Task& task, InstallOutcome& outcome, const std::filesystem::path& image,
                               const std::filesystem::path& games_root, const FolderCheck& verify);

}  // namespace cvn
