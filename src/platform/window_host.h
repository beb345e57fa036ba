// The window host: keeps the game window's title current (game, render size, frame rate),
// counts presented guest frames, toggles borderless fullscreen on F11, dumps the audio history on
// F9 and shows or hides the cursor by the input device the player used last.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/game_table.h"
#include "rex/input.h"
#include "rex/ui/window.h"
#include "settings/settings.h"

namespace rex::ui {
class ImGuiDialog;
class ImGuiDrawer;
class WindowedAppContext;
}  // namespace rex::ui

namespace cvn {

enum class InputMode : uint32_t {
  Mouse = 0,
  Keyboard = 1,
  Controller = 2,
};

struct CursorState {
  InputMode input_mode = InputMode::Mouse;
  bool modal_open = false;
  bool focused = false;         // the window is open and has the keyboard focus
  bool cursor_allowed = true;   // shown whatever the UI layer wants
};

// Published once per completed one-second window; all 0 until the first one completes.
struct GuestFrameStats {
  double fps = 0.0;
  double frame_ms = 0.0;
  uint64_t total_frames = 0;
};

// ---- Program-wide host (UI thread unless noted) ----------------------------------------------

void InstallWindowHost(rex::ui::Window* window, rex::ui::WindowedAppContext* ui_context,
                       std::function<bool()> ui_wants_mouse);
void UninstallWindowHost();
// The presenting guest thread, once per presented frame.
void CountGuestFrame();
// Any thread.
GuestFrameStats GetGuestFrameStats();
void NoteModalDialogOpened();
void NoteModalDialogClosed();
// NoteModalDialogOpened / NoteModalDialogClosed by a flag.
void SetModalDialogOpen(bool open);
void ApplyCursorVisibility();
// The per-frame cursor rule as a dialog on the drawer, which owns it.
rex::ui::ImGuiDialog* CreateCursorSync(rex::ui::ImGuiDrawer* drawer);

// ---- Decisions ------------------------------------------------------------------------------

// The flags the title reads.
struct TitleSettings {
  bool show_render_resolution = false;
  int32_t resolution_scale = 1;
  std::string aspect_ratio{kDefaultAspectRatio};
  std::string upscaler = "off";
  std::string upscale_quality = "native";
  bool show_fps = true;
};
TitleSettings ReadTitleSettings();

// "1280x720", or "848x480 (AMD FSR 1 Quality)" with FSR.
std::string RenderResolutionText(const TitleSettings& settings);
// Base text, " | " render part, " | FPS: %.2f" when a rate is known and shown.
std::string BuildWindowTitle(std::optional<GameId> game, const TitleSettings& settings,
                             std::optional<double> fps);

inline constexpr uint8_t kTriggerActivityThreshold = 30;
inline constexpr int32_t kStickActivityThreshold = 7849;

struct ControllerActivityState {
  uint16_t buttons = 0;
  bool left_trigger = false;
  bool right_trigger = false;
  bool left_x = false;
  bool left_y = false;
  bool right_x = false;
  bool right_y = false;
};
// Stores the report in `state`; true when a button, trigger or stick newly became active.
bool NoteControllerReport(ControllerActivityState& state, const rex::input::X_INPUT_GAMEPAD& pad);

struct KeyDecision {
  bool dump_audio = false;
  bool toggle_fullscreen = false;
  bool handled = false;
  bool keyboard_mode = false;  // switch to keyboard input mode
};
KeyDecision DecideKey(uint16_t key_code, bool is_repeat, bool modal_open);

rex::ui::CursorVisibility WantedCursorVisibility(bool cursor_allowed, bool ui_wants_mouse);

// Frame-rate windows of at least one second; the first frame only starts the measurement.
class GuestFrameCounter {
 public:
  // The rate of a window that completed with this frame.
  std::optional<double> Count(int64_t now_ns);
  const GuestFrameStats& stats() const { return stats_; }

 private:
  bool started_ = false;
  int64_t window_start_ns_ = 0;
  uint64_t frames_in_window_ = 0;
  uint64_t frames_total_ = 0;
  GuestFrameStats stats_;
};

// ---- The host over a window ------------------------------------------------------------------

// What the host needs of the game window: the kit's window in the program, a recorder in tests.
class HostWindow {
 public:
  virtual ~HostWindow() = default;
  virtual bool IsOpen() const = 0;
  virtual bool HasFocus() const = 0;
  virtual void SetTitle(std::string title) = 0;
  virtual bool IsFullscreen() const = 0;
  virtual void SetFullscreen(bool fullscreen) = 0;
  virtual rex::ui::CursorVisibility GetCursorVisibility() const = 0;
  virtual void SetCursorVisibility(rex::ui::CursorVisibility visibility) = 0;
};

class WindowHostCore {
 public:
  using Clock = std::function<int64_t()>;  // monotonic nanoseconds
  using AudioDump = std::function<void(std::string_view)>;

  WindowHostCore();

  // Stores the window and context, resets the cursor state and the controller map, sets the
  // title and marks the host attached. The caller registers listeners and callbacks, then
  // applies the cursor rule.
  void Attach(HostWindow* window, rex::ui::WindowedAppContext* ui_context, std::function<bool()> ui_wants_mouse);
  // The uninstall steps after the controller callback is gone.
  void Detach();
  // The window closes (after the controller callback is gone).
  void OnWindowClosing();
  void OnFocusGained();
  void OnFocusLost();
  // Events of the host's window; ignored unless it is open and focused. True: handled.
  bool OnKeyDown(uint16_t key_code, bool is_repeat);
  void OnMouseActivity();
  // The kit's input thread.
  void OnControllerActivity(rex::input::DeviceId device, const rex::input::X_INPUT_GAMEPAD& pad);
  // The presenting guest thread.
  void CountFrame();
  GuestFrameStats frame_stats() const;

  void NoteModalOpened();
  void NoteModalClosed();
  void ApplyCursorRule();
  void UpdateTitle();

  bool attached() const { return attached_.load(std::memory_order_acquire); }
  const CursorState& cursor_state() const { return cursor_; }
  HostWindow* window() const { return window_; }

  void SetClock(Clock clock) { clock_ = std::move(clock); }
  void SetAudioDump(AudioDump dump) { audio_dump_ = std::move(dump); }
  void SetGameSource(std::function<std::optional<GameId>()> source) { game_source_ = std::move(source); }

 private:
  void ShowCursorIfHidden();
  void OnFrameRateArrived(double fps);
  void OnControllerUsed();
  bool UiWantsMouse() const;

  HostWindow* window_ = nullptr;
  std::function<bool()> ui_wants_mouse_;
  std::atomic<bool> attached_{false};
  CursorState cursor_;
  std::string last_title_;
  std::optional<double> title_fps_;
  Clock clock_;
  AudioDump audio_dump_;
  std::function<std::optional<GameId>()> game_source_;

  // Guards the frame counter, its published record and ui_context_.
  mutable std::mutex frame_mutex_;
  GuestFrameCounter frame_counter_;
  rex::ui::WindowedAppContext* ui_context_ = nullptr;

  // The kit may still be inside the callback while it is unregistered, so the map has a lock.
  std::mutex controller_mutex_;
  std::unordered_map<rex::input::DeviceId, ControllerActivityState> controllers_;
};

}  // namespace cvn
