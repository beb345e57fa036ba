// Helpers over the desktop: UI font files, the display list, window placement (also the one-shot
// placement of the launcher window), the check that the game window opened where the settings
// say, starting another of the system's programs with the session handed over, the started
// program's side of that hand-over, and the names the game table's programs have on disk.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"  // cvn::WindowPlacement

namespace rex::ui {
class Window;
}  // namespace rex::ui

namespace cvn {

// ---- Fonts ----------------------------------------------------------------------------------

struct UiFontFiles {
  std::filesystem::path regular;
  std::filesystem::path semibold;
  std::filesystem::path bold;
};

// DejaVu Sans (regular) and DejaVu Sans Bold (semibold and bold) in `fonts_folder`; nothing
// checks that they exist, the font loader does.
UiFontFiles UiFontFilesIn(const std::filesystem::path& fonts_folder);
UiFontFiles FindUiFontFiles();

// ---- Displays -------------------------------------------------------------------------------

struct MonitorInfo {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t work_width = 0;
  int32_t work_height = 0;
  float scale = 1.0f;  // effective DPI / 96; 1.0 when the DPI cannot be read
  bool primary = false;
  uint32_t refresh_hz = 0;  // 0 when it cannot be read
};

struct WorkArea {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Primary displays first, the others behind them in the system's order.
void OrderPrimaryFirst(std::vector<MonitorInfo>& monitors);
// The displays SDL knows, primary first; empty while SDL's video is not running. X11 has no
// primary flag that SDL reports: the display at the virtual screen's origin counts as primary.
std::vector<MonitorInfo> ListMonitors();
// The work areas of the displays, in the system's order.
std::vector<WorkArea> CollectWorkAreas();

// The display the `monitor` setting (1-based; 0, negative or too large: the primary) names:
// an index into `monitors`, none when the list is empty.
std::optional<size_t> ExpectedMonitorIndex(const std::vector<MonitorInfo>& monitors, int32_t setting);
// The warning when the window's display origin is not the expected display's; none otherwise.
std::optional<std::string> DisplayMismatchWarning(const std::vector<MonitorInfo>& monitors, int32_t setting,
                                                  int32_t actual_x, int32_t actual_y);
// Warns when the game window opened on another display than the `monitor` setting names.
void CheckWindowDisplay(rex::ui::Window* window, int32_t monitor_setting);

// ---- Window placement -----------------------------------------------------------------------

// Outer rectangle and maximised state; none for a null or closed window. `minimized` (when
// given) tells whether the window is minimised; such a window reads back its minimised rectangle
// and whether it restores to maximised.
std::optional<WindowPlacement> ReadWindowPlacement(rex::ui::Window* window, bool* minimized = nullptr);
// Restores, moves and sizes the window, then maximises it when asked. Nothing for a null or
// closed window.
void ApplyWindowPlacement(rex::ui::Window* window, const WindowPlacement& placement);

// The window manager's frame around a window (left, right, top, bottom, in pixels).
struct FrameExtents {
  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;
  int32_t bottom = 0;
  bool operator==(const FrameExtents&) const = default;
};
// A manager publishes the frame of a window it manages a moment after the window shows; until
// SDL has taken it in, a move or resize of the outer rectangle lands off by the frame.
inline constexpr double kFrameWaitSeconds = 1.0;
// Whether the outer rectangle can be placed exactly now: no manager runs (no frame), or the
// manager published the frame and SDL's borders are that frame; after the wait anyway.
bool FrameReadyForPlacement(bool manager_running, const std::optional<FrameExtents>& published,
                            const FrameExtents& sdl_borders, double waited_seconds);

// The launcher window's saved placement, applied once at its first showing.
struct PendingPlacement {
  bool hook = false;  // installed and not yet run
  double wait_started = -1.0;  // seconds (SDL ticks) of the first attempt; -1 before it
  WindowPlacement requested;
  WindowPlacement target;
  bool apply_target = false;
  bool maximize = false;
  WindowPlacement shown;  // the rectangle as first shown, maximized false
  WindowPlacement shown_requested;
  bool applied = false;  // the hook ran and the result waits for the launcher
};
PendingPlacement& PendingLauncherPlacement();

// Whether `rect` lies on one of the work areas (its centre inside one of them).
bool PlacementOnWorkArea(const WindowPlacement& rect, const std::vector<WorkArea>& areas);
// Fills the request from `requested` and installs the hook; the rectangle itself is applied
// only when `usable` (it lies on a display), the maximised state in any case.
void RequestLauncherPlacement(const WindowPlacement& requested, bool usable);
// The kit creates and shows its window in one step, so the hook runs at the first chance the
// application gets after that, and again each frame until the window manager's frame is known
// (FrameReadyForPlacement): then the pending placement is applied once and the hook removed.
// True only in the call that applied it; false when no hook is installed or it still waits.
bool PlacementHookProc(rex::ui::Window& window);

// ---- Starting the game's program ------------------------------------------------------------

// This process's own command line, as the system reports it (/proc/self/cmdline).
std::vector<std::string> OwnCommandLine();
// The started program's arguments: the own command line unchanged (its first token still names
// the launching program), the blank-separated words of `extra`, then "--cvn_launcher_handoff=true".
std::vector<std::string> RelaunchArguments(const std::vector<std::string>& own_command_line,
                                           std::string_view extra);
// Exports the session, starts `program` (not waited for) and logs the hand-over. On failure
// logs "Relaunch failed ({})" with the system error and withdraws the export.
bool RelaunchExecutable(const std::filesystem::path& program, std::string_view extra, pid_t* started = nullptr);
// The started program's side: restore a minimised window, raise it, take the focus, and log.
void CompleteLauncherHandoff(rex::ui::Window* window);

// ---- Message boxes ----------------------------------------------------------------------------

// `text` in lines of at most `columns` characters (UTF-8 code points), broken at blanks; a word
// longer than a line (a long path) is broken after a '/' when it has one, else where it must.
// Line breaks of the text are kept.
std::string WrapMessageText(std::string_view text, size_t columns);
// How many characters of message-box text a line may hold on a screen `screen_width` pixels
// wide (0: not known), so the box and its text stay on the screen.
size_t MessageBoxColumns(int screen_width);
// An error message box over no window, its text wrapped to the first display. Waits until the
// user closes it, or until SIGTERM, SIGINT or SIGHUP arrives: the box is then closed and that
// signal's number returned (0 when the user closed it). The caller ends the program.
int ShowErrorMessageBox(const char* title, const std::string& text);

// The file on disk of a table's program name: "corvane_cvn1.exe" is "corvane_cvn1", and the GPU
// plugin "rexgpu-xenos.dll" is "rexgpu-xenos.so"; other names are kept.
std::string ProgramFileOnDisk(std::string_view table_name);

}  // namespace cvn
