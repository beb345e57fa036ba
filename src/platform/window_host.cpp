/*
 * Keeps the window's title and mouse cursor in step with what the player is doing. Free functions
 * make the decisions from plain values, WindowHostCore holds the state and applies them through
 * HostWindow, and one program-wide host ties that core to the kit's window events. Controller
 * reports and counted frames can arrive on other threads, so they update their own state under a
 * mutex and pass the rest on through CallInUIThread. Cursor and title state has no lock and
 * belongs to the UI thread. Events have no effect until InstallWindowHost has run, and
 * UninstallWindowHost has to run while the window still exists.
 */
#include "platform/window_host.h"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/game_routing.h"
#include "rex/audio_history.h"
#include "rex/cvar.h"
#include "rex/logging.h"
#include "rex/ui/imgui_drawer.h"
#include "rex/ui/window_listener.h"
#include "rex/ui/windowed_app_context.h"
#include "settings/settings.h"

namespace cvn {
namespace {

using rex::ui::CursorVisibility;

constexpr uint16_t kKeyF9 = 0x78;
constexpr uint16_t kKeyF11 = 0x7A;
constexpr int32_t kInputListenerPriority = 1000;

// A flag whose text does not parse as a boolean counts as the key's default.
bool FlagIsOn(const qlx::BoolSettingKey& key) {
  return rex::cvar::ParseBool(rex::cvar::GetFlagByName(key)).value_or(key.default_value);
}

// The default is used when the flag is not registered; a registered flag that holds empty text
// gives that empty text.
std::string FlagText(const qlx::TextSettingKey& key) {
  if (rex::cvar::GetFlagInfo(key) == nullptr) return std::string(key.default_value);
  return rex::cvar::GetFlagByName(key);
}

// Widened before taking the absolute value, so a stick at -32768 gives 32768, which int16_t cannot
// hold.
bool StickActive(int16_t value) { return std::abs(static_cast<int32_t>(value)) >= kStickActivityThreshold; }

bool TriggerActive(uint8_t value) { return value >= kTriggerActivityThreshold; }

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---- Decisions ------------------------------------------------------------------------------

TitleSettings ReadTitleSettings() {
  TitleSettings settings;
  settings.show_render_resolution = FlagIsOn(keys::kShowRenderResolution);
  settings.resolution_scale = rex::cvar::ParseInt32(rex::cvar::GetFlagByName(keys::kResolutionScale))
                                  .value_or(keys::kResolutionScale.default_value);
  settings.aspect_ratio = FlagText(keys::kAspectRatio);
  settings.upscaler = FlagText(keys::kUpscaler);
  settings.upscale_quality = FlagText(keys::kUpscaleQuality);
  settings.show_fps = FlagIsOn(keys::kShowFps);
  return settings;
}

std::string RenderResolutionText(const TitleSettings& settings) {
  // Zero and negative scales count as 1, which also keeps the cast to unsigned from wrapping.
  const uint64_t scale = settings.resolution_scale < 2 ? 1 : static_cast<uint64_t>(settings.resolution_scale);
  const AspectRatioInfo& aspect = AspectRatioRow(FindAspectRatio(settings.aspect_ratio));
  RenderSize size{RenderWidth(aspect), kRenderHeight};
  if (settings.upscaler != "fsr") return fmt::format("{}x{}", scale * size.width, scale * size.height);
  const UpscaleQualityInfo& quality = UpscaleQualityRow(FindUpscaleQuality(settings.upscale_quality));
  // The upscaler's input size replaces the full size, and the scale is applied to it afterwards: a
  // 640x360 source at scale 2 is shown as 1280x720.
  size = UpscalerSourceSize(size.width, quality.scale);
  return fmt::format("{}x{} (AMD FSR 1 {})", scale * size.width, scale * size.height, quality.label);
}

std::string BuildWindowTitle(std::optional<GameId> game, const TitleSettings& settings, std::optional<double> fps) {
  std::string title = game ? RecompiledTitle(FindGameDefinition(*game)) : std::string("Corvane Bundle Recompiled");
  if (settings.show_render_resolution) title += " | " + RenderResolutionText(settings);
  if (fps && settings.show_fps) title += fmt::format(" | FPS: {:.2f}", *fps);
  return title;
}

// Reports activity on the step from idle to active, not while something is held, so a button kept
// down does not keep pulling the input mode back to the controller.
bool NoteControllerReport(ControllerActivityState& state, const rex::input::X_INPUT_GAMEPAD& pad) {
  ControllerActivityState now;
  now.buttons = pad.buttons();
  now.left_trigger = TriggerActive(pad.left_trigger);
  now.right_trigger = TriggerActive(pad.right_trigger);
  now.left_x = StickActive(pad.thumb_lx());
  now.left_y = StickActive(pad.thumb_ly());
  now.right_x = StickActive(pad.thumb_rx());
  now.right_y = StickActive(pad.thumb_ry());
  // With buttons 0x0001 before and 0x0003 now, 0x0003 & ~0x0001 leaves 0x0002, a new press. Going
  // back to 0x0001 leaves 0, so a release is no activity.
  const bool activity = (now.buttons & ~state.buttons) != 0 || (now.left_trigger && !state.left_trigger) ||
                        (now.right_trigger && !state.right_trigger) || (now.left_x && !state.left_x) ||
                        (now.left_y && !state.left_y) || (now.right_x && !state.right_x) ||
                        (now.right_y && !state.right_y);
  // Stored even without activity; otherwise a release would go unnoticed and the next press of the
  // same button would not count.
  state = now;
  return activity;
}

// F11 is the one key reported as handled, repeats included, so holding it toggles once and its
// repeats go no further. It also leaves the input mode alone. F9 is not handled and still counts
// as keyboard use.
KeyDecision DecideKey(uint16_t key_code, bool is_repeat, bool modal_open) {
  KeyDecision decision;
  if (key_code == kKeyF11) {
    decision.handled = true;
    decision.toggle_fullscreen = !is_repeat;
    return decision;
  }
  decision.dump_audio = key_code == kKeyF9 && !is_repeat;
  decision.keyboard_mode = !is_repeat && !modal_open;
  return decision;
}

CursorVisibility WantedCursorVisibility(bool cursor_allowed, bool ui_wants_mouse) {
  return cursor_allowed || ui_wants_mouse ? CursorVisibility::kVisible : CursorVisibility::kHidden;
}

// Returns a rate when a window of at least one second closes, otherwise nothing. The first call
// just marks the start, since one frame has no duration. If 30 further frames take 1.25 s, the
// result is 24 fps and 41.67 ms per frame.
std::optional<double> GuestFrameCounter::Count(int64_t now_ns) {
  if (!started_) {
    started_ = true;
    window_start_ns_ = now_ns;
    return std::nullopt;
  }
  ++frames_in_window_;
  ++frames_total_;
  const double elapsed = static_cast<double>(now_ns - window_start_ns_) / 1e9;
  if (elapsed < 1.0) return std::nullopt;
  stats_.fps = static_cast<double>(frames_in_window_) / elapsed;
  stats_.frame_ms = 1000.0 * elapsed / static_cast<double>(frames_in_window_);
  stats_.total_frames = frames_total_;
  // The next window starts at this frame, so the time between windows is not lost; the total keeps
  // running.
  window_start_ns_ = now_ns;
  frames_in_window_ = 0;
  return stats_.fps;
}

// ---- The host -------------------------------------------------------------------------------

WindowHostCore::WindowHostCore()
    : clock_(SteadyNanoseconds),
      audio_dump_([](std::string_view label) { rex::audio::history::Dump(label); }),
      game_source_([] { return running_game; }) {}

void WindowHostCore::Attach(HostWindow* window, rex::ui::WindowedAppContext* ui_context,
                            std::function<bool()> ui_wants_mouse) {
  window_ = window;
  ui_wants_mouse_ = std::move(ui_wants_mouse);
  {
    std::lock_guard lock(frame_mutex_);
    ui_context_ = ui_context;
  }
  // A new window starts in mouse mode with the cursor allowed, whatever mode the previous one
  // ended in.
  cursor_ = CursorState{InputMode::Mouse, false, window != nullptr && window->IsOpen() && window->HasFocus(), true};
  {
    std::lock_guard lock(controller_mutex_);
    controllers_.clear();
  }
  // The window may carry a title set elsewhere (or be another window): push it once here.
  last_title_.clear();
  // Works before attached_ is set, because UpdateTitle checks the window pointer alone.
  UpdateTitle();
  // Set last, so calls from other threads turn back until the fields above are in place.
  attached_.store(true, std::memory_order_release);
}

void WindowHostCore::Detach() {
  // Needs window_ and attached_ as they were, so it comes first. After OnWindowClosing the flag is
  // already clear and the closing window is not touched again.
  if (window_ != nullptr && attached()) ShowCursorIfHidden();
  attached_.store(false, std::memory_order_release);
  {
    std::lock_guard lock(controller_mutex_);
    controllers_.clear();
  }
  ui_wants_mouse_ = nullptr;
  {
    // Waits for a thread that is posting under this mutex; later ones find no context and post
    // nothing.
    std::lock_guard lock(frame_mutex_);
    ui_context_ = nullptr;
  }
  window_ = nullptr;
}

void WindowHostCore::OnWindowClosing() {
  if (attached()) ShowCursorIfHidden();
  attached_.store(false, std::memory_order_release);
}

void WindowHostCore::OnFocusGained() {
  cursor_.focused = true;
  // Works the permission out again from the mode, because losing focus had forced it on: a player
  // using the controller gets the cursor hidden again.
  cursor_.cursor_allowed = cursor_.modal_open || cursor_.input_mode == InputMode::Mouse;
  ApplyCursorRule();
}

void WindowHostCore::OnFocusLost() {
  cursor_.focused = false;
  // The mode is kept and just the permission changes, so the cursor is visible while another
  // window has the focus.
  cursor_.cursor_allowed = true;
  if (attached()) ShowCursorIfHidden();
}

bool WindowHostCore::OnKeyDown(uint16_t key_code, bool is_repeat) {
  if (window_ == nullptr || !window_->IsOpen() || !window_->HasFocus()) return false;
  const KeyDecision decision = DecideKey(key_code, is_repeat, cursor_.modal_open);
  if (decision.dump_audio && audio_dump_) audio_dump_("F9");
  if (decision.toggle_fullscreen) {
    const bool enter = !window_->IsFullscreen();
    window_->SetFullscreen(enter);
    REXLOG_INFO("core", "Window mode: {}", enter ? "borderless fullscreen" : "windowed");
    ApplyCursorRule();
  }
  if (decision.keyboard_mode) {
    cursor_.input_mode = InputMode::Keyboard;
    cursor_.cursor_allowed = !cursor_.focused;
    ApplyCursorRule();
  }
  return decision.handled;
}

void WindowHostCore::OnMouseActivity() {
  if (window_ == nullptr || !window_->IsOpen() || !window_->HasFocus()) return;
  // Mouse use meant for a dialog or the UI does not change the mode, so a cursor shown just for
  // the UI can hide again once the UI lets go of the mouse.
  if (!cursor_.modal_open && !UiWantsMouse()) {
    cursor_.input_mode = InputMode::Mouse;
    cursor_.cursor_allowed = true;
  }
  ApplyCursorRule();
}

void WindowHostCore::OnControllerActivity(rex::input::DeviceId device, const rex::input::X_INPUT_GAMEPAD& pad) {
  if (!attached()) return;
  bool activity = false;
  {
    // This lock is released before frame_mutex_ is taken, so the two are not held together here.
    std::lock_guard lock(controller_mutex_);
    activity = NoteControllerReport(controllers_[device], pad);
  }
  if (!activity) return;
  std::lock_guard lock(frame_mutex_);
  // Posted under the lock that Detach needs to clear the context. OnControllerUsed takes neither
  // mutex.
  if (ui_context_ != nullptr) ui_context_->CallInUIThread([this] { OnControllerUsed(); });
}

void WindowHostCore::OnControllerUsed() {
  // Checked again because the host may have been detached between posting and running.
  if (!attached()) return;
  cursor_.input_mode = InputMode::Controller;
  cursor_.cursor_allowed = cursor_.modal_open || !cursor_.focused;
  ApplyCursorRule();
}

void WindowHostCore::CountFrame() {
  if (!attached()) return;
  std::lock_guard lock(frame_mutex_);
  const std::optional<double> fps = frame_counter_.Count(clock_());
  // Posted under the lock: Detach clears the context under the same lock.
  if (fps && ui_context_ != nullptr) {
    const double value = *fps;
    ui_context_->CallInUIThread([this, value] { OnFrameRateArrived(value); });
  }
}

// Gives the figures of the last completed window, not of the one still being counted.
GuestFrameStats WindowHostCore::frame_stats() const {
  std::lock_guard lock(frame_mutex_);
  return frame_counter_.stats();
}

void WindowHostCore::OnFrameRateArrived(double fps) {
  if (!attached()) return;
  title_fps_ = fps;
  UpdateTitle();
}

void WindowHostCore::NoteModalOpened() {
  if (!attached()) return;
  cursor_.modal_open = true;
  cursor_.cursor_allowed = true;
  ShowCursorIfHidden();
}

void WindowHostCore::NoteModalClosed() {
  if (!attached()) return;
  cursor_.modal_open = false;
  // With the controller in use and the window focused the cursor may hide again; in mouse mode or
  // without focus it stays.
  cursor_.cursor_allowed = cursor_.input_mode == InputMode::Mouse || !cursor_.focused;
  ApplyCursorRule();
}

void WindowHostCore::ApplyCursorRule() {
  if (window_ == nullptr || !attached()) return;
  const CursorVisibility wanted =
      WantedCursorVisibility(cursor_.cursor_allowed, !cursor_.cursor_allowed && UiWantsMouse());
  if (window_->GetCursorVisibility() != wanted) window_->SetCursorVisibility(wanted);
}

void WindowHostCore::UpdateTitle() {
  if (window_ == nullptr) return;
  std::string title = BuildWindowTitle(game_source_ ? game_source_() : std::nullopt, ReadTitleSettings(), title_fps_);
  // Skips the window call when the text is unchanged. Settings are read afresh on each update, so
  // a changed one shows up with the next frame rate.
  if (title == last_title_) return;
  last_title_ = title;
  window_->SetTitle(std::move(title));
}

void WindowHostCore::ShowCursorIfHidden() {
  if (window_ != nullptr && window_->GetCursorVisibility() != CursorVisibility::kVisible) {
    window_->SetCursorVisibility(CursorVisibility::kVisible);
  }
}

bool WindowHostCore::UiWantsMouse() const { return ui_wants_mouse_ && ui_wants_mouse_(); }

// ---- The program's host on the kit's window --------------------------------------------------

namespace {

// Forwards to the kit's window without a null check. The core is given null instead of this object
// when there is no window, so these methods are not reached then.
class KitWindow final : public HostWindow {
 public:
  rex::ui::Window* window = nullptr;

  bool IsOpen() const override { return window->is_open(); }
  bool HasFocus() const override { return window->has_focus(); }
  void SetTitle(std::string title) override { window->SetTitle(std::move(title)); }
  bool IsFullscreen() const override { return window->IsFullscreen(); }
  void SetFullscreen(bool fullscreen) override { window->SetFullscreen(fullscreen); }
  CursorVisibility GetCursorVisibility() const override { return window->cursor_visibility(); }
  void SetCursorVisibility(CursorVisibility visibility) override { window->SetCursorVisibility(visibility); }
};

// Declared early because WindowHost's methods use it before ProgramHost, which contains a
// WindowHost, can be defined.
WindowHostCore& Core();

// Listens to the window it was installed on; an earlier window keeps the listener registered,
// so events are checked against the current one.
class WindowHost final : public rex::ui::WindowListener, public rex::ui::WindowInputListener {
 public:
  rex::ui::Window* window = nullptr;

  void OnClosing(rex::ui::UIEvent& e) override {
    if (!IsMine(e)) return;
    // Stops new controller reports before the core is told to let go of the window.
    rex::input::SetInputActivityCallback({});
    Core().OnWindowClosing();
  }
  void OnFocusGained(rex::ui::UIEvent& e) override {
    if (IsMine(e)) Core().OnFocusGained();
  }
  void OnFocusLost(rex::ui::UIEvent& e) override {
    if (IsMine(e)) Core().OnFocusLost();
  }
  void OnKeyDown(rex::ui::KeyEvent& e) override {
    if (IsMine(e) && Core().OnKeyDown(e.key_code(), e.is_repeat())) e.set_handled(true);
  }
  void OnMouseDown(rex::ui::MouseEvent& e) override { OnMouseActivity(e); }
  void OnMouseMove(rex::ui::MouseEvent& e) override { OnMouseActivity(e); }
  void OnMouseWheel(rex::ui::MouseEvent& e) override { OnMouseActivity(e); }

 private:
  bool IsMine(const rex::ui::UIEvent& e) const { return window != nullptr && e.window() == window; }
  void OnMouseActivity(rex::ui::MouseEvent& e) {
    if (IsMine(e)) Core().OnMouseActivity();
  }
};

// Draws nothing; being drawn is its cue to apply the cursor rule, since the UI can start or stop
// wanting the mouse without any window event.
class CursorSync final : public rex::ui::ImGuiDialog {
 public:
  using rex::ui::ImGuiDialog::ImGuiDialog;
  void OnDraw(ImGuiIO&) override { ApplyCursorVisibility(); }
};

// The core keeps a pointer to kit_window, so both live in one object and last equally long.
struct ProgramHost {
  WindowHostCore core;
  KitWindow kit_window;
  WindowHost listener;
};

// Never destroyed: the presenting thread may still count a frame while the process exits.
ProgramHost& Program() {
  static ProgramHost* host = new ProgramHost();
  return *host;
}

WindowHostCore& Core() { return Program().core; }

}  // namespace

void InstallWindowHost(rex::ui::Window* window, rex::ui::WindowedAppContext* ui_context,
                       std::function<bool()> ui_wants_mouse) {
  ProgramHost& host = Program();
  // Set before Attach, which already asks this window for its state and sets its title.
  host.kit_window.window = window;
  host.listener.window = window;
  host.core.Attach(window != nullptr ? &host.kit_window : nullptr, ui_context, std::move(ui_wants_mouse));
  if (window != nullptr) {
    window->AddListener(&host.listener);
    window->AddInputListener(&host.listener, kInputListenerPriority);
  }
  rex::input::SetInputActivityCallback(
      [](rex::input::DeviceId device, rex::input::X_INPUT_GAMEPAD pad) { Core().OnControllerActivity(device, pad); });
  // Comes after Attach, because the rule does nothing until the core is attached.
  host.core.ApplyCursorRule();
}

void UninstallWindowHost() {
  ProgramHost& host = Program();
  rex::input::SetInputActivityCallback({});
  // Detach may still show the cursor through kit_window, so the window pointers are cleared after
  // it.
  host.core.Detach();
  host.listener.window = nullptr;
  host.kit_window.window = nullptr;
}

// Does nothing beyond creating the host if no window host has been installed yet.
void CountGuestFrame() { Core().CountFrame(); }

GuestFrameStats GetGuestFrameStats() { return Core().frame_stats(); }

void NoteModalDialogOpened() { Core().NoteModalOpened(); }

void NoteModalDialogClosed() { Core().NoteModalClosed(); }

void SetModalDialogOpen(bool open) {
  if (open) {
    NoteModalDialogOpened();
  } else {
    NoteModalDialogClosed();
  }
}

void ApplyCursorVisibility() { Core().ApplyCursorRule(); }

// Returns a raw pointer that nothing here keeps or deletes.
rex::ui::ImGuiDialog* CreateCursorSync(rex::ui::ImGuiDrawer* drawer) { return new CursorSync(drawer); }

}  // namespace cvn
