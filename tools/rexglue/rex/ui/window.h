#pragma once

// A top-level window on SDL2 with an OpenGL 3 context. It is created hidden, gets its pending
// placement from the one-shot "before first show" callback, and is then shown. UI thread only,
// except the few atomics noted.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rex/ui/ui_event.h"
#include "rex/ui/window_listener.h"
#include "rex/ui/windowed_app_context.h"

struct SDL_Window;

namespace rex::ui {

class ImGuiDrawer;

// SDL's drivers that draw to no display. Without a display SDL falls back to one of them and the
// window would show nowhere; they are taken only when asked for: the kit flag
// `allow_headless_video` or SDL_VIDEODRIVER set by the user (`requested_drivers`).
bool IsHeadlessVideoDriver(std::string_view driver);
bool AcceptsVideoDriver(std::string_view driver, bool headless_allowed, std::string_view requested_drivers);

enum class CursorVisibility : uint32_t {
  kVisible = 0,
  kAutoHidden = 1,  // treated as visible by this kit
  kHidden = 2,
};

// The wait an on-demand window's pacing asks for, in milliseconds: none for 0, less or NaN, at
// most Window::kLongestUnpaintedSeconds.
uint64_t OnDemandPaintDelayMs(double seconds);

class Window : public EventSink {
 public:
  // An on-demand window paints at least this often, so a missed change shows within a second.
  static constexpr double kLongestUnpaintedSeconds = 1.0;
  // Windows on Linux have no notion of a "medium" DPI of their own: 96 is the reference that
  // scales are taken against, and what a display that reports no DPI (Xvfb) counts as.
  static constexpr float kMediumDpi = 96.0f;

  enum class Phase : uint8_t {
    kNotOpened,
    kOpening,            // SDL window being created
    kOpenBeforeFirstShow,  // created, hidden, placement callback running
    kOpen,
    kClosing,            // close notifications running
    kClosed,
  };

  static std::unique_ptr<Window> Create(WindowedAppContext& context, std::string title,
                                        int32_t width, int32_t height);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowedAppContext& app_context() const { return context_; }

  // Creates the window and its GL context, runs the before-first-show callback, shows it.
  // False, with last_error(), when no window could be made.
  bool Open();
  // Runs the closing notifications and destroys the window, as a user's close does.
  void Close();
  const std::string& last_error() const { return last_error_; }

  Phase phase() const { return phase_; }
  // Opening, open before first show, open or closing: the stored size is meaningful.
  bool IsInOpenState() const;
  bool is_open() const { return phase_ == Phase::kOpen; }
  // Readable from any thread.
  bool has_focus() const { return focused_.load(std::memory_order_relaxed); }

  const std::string& title() const { return title_; }
  void SetTitle(std::string title);

  bool IsFullscreen() const { return fullscreen_; }
  void SetFullscreen(bool fullscreen);

  CursorVisibility cursor_visibility() const { return cursor_visibility_; }
  void SetCursorVisibility(CursorVisibility visibility);

  // Client size in window units, as last set or reported by SDL.
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // Drawable size in pixels (the client rectangle); the stored size before the window exists.
  void GetClientSizeInPixels(int32_t* width, int32_t* height) const;
  void Resize(int32_t width, int32_t height);
  // The smallest client size the user may resize the window to (window units); 0 x 0 for none.
  void SetMinimumSize(int32_t width, int32_t height);

  // The display's DPI, kMediumDpi when SDL cannot tell.
  float GetDpi() const { return dpi_; }
  float GetMediumDpi() const { return kMediumDpi; }
  // Index of the display the window is on (SDL's order), -1 before it exists.
  int GetDisplayIndex() const;

  // The SDL window, null while not open.
  SDL_Window* sdl_window() const { return sdl_window_; }
  void* native_handle() const { return sdl_window_; }
  // The X11 window id, 0 when not on X11 or not open.
  uint64_t x11_window() const;

  // Runs once, after the window exists (hidden) and before it is first shown.
  void SetBeforeFirstShowCallback(std::function<void(Window&)> callback);
  // Asked when the user requests a close; false keeps the window open.
  void SetCloseRequestHandler(std::function<bool()> handler);

  void AddListener(WindowListener* listener);
  void RemoveListener(WindowListener* listener);
  void AddInputListener(WindowInputListener* listener, int32_t priority);
  void RemoveInputListener(WindowInputListener* listener);

  // Drawing: each painted frame clears, runs the paint callback (the presenter), draws the
  // ImGui drawer's frame, takes the screenshot when due, and swaps.
  void SetPaintCallback(std::function<void()> callback);
  void SetImGuiDrawer(ImGuiDrawer* drawer);
  ImGuiDrawer* imgui_drawer() const { return imgui_drawer_; }
  // Paint from the message loop (no presenter drives frames): at about 60 Hz, or on demand
  // once a paint pacing is set.
  void SetContinuousPaint(bool continuous);
  // On-demand painting for windows that change only now and then (a launcher): a paint follows
  // every event of the window at once, and after each paint `next_frame` says, given the seconds
  // since the window's last event, how long the window may stay unpainted (at most a second).
  // An empty function goes back to the fixed rate.
  // Whatever the pacing says, an on-demand window whose ImGui frames have not settled since the
  // last input (ImGuiDrawer::Settling) paints again after one settling frame's time: the frames
  // that show an input's effect are drawn, and no more.
  void SetPaintPacing(std::function<double(double seconds_since_input)> next_frame);
  static constexpr double kSettleFrameSeconds = 1.0 / 60.0;
  bool Settling() const;
  // The wait after a paint: the pacing's, cut to a settling frame's while the UI settles or a
  // screenshot is due.
  double WaitAfterPaint(double paced) const;
  // Any thread: the window paints at the loop's next pass.
  void RequestPaint();
  // Paints one frame now; false when the window is not open.
  bool Paint();
  uint64_t painted_frames() const { return painted_frames_; }

  // Event entry points, also used by tests to inject input without a display.
  bool HandleSdlEvent(const union SDL_Event& event) override;
  void Tick() override;
  uint64_t IdleWaitMs() const override;
  void OnControllerInput() override;
  void* X11Display() const override;
  void DispatchKeyDown(KeyEvent& e);
  void DispatchKeyUp(KeyEvent& e);
  void DispatchMouse(MouseEvent& e, void (WindowInputListener::*slot)(MouseEvent&));

  // Whether `window` is a window that exists now (for threads holding a window pointer).
  static bool IsAlive(const Window* window);
  // Whether `window` has the input focus, read under the lock its destruction takes; none when
  // it no longer exists.
  static std::optional<bool> FocusOfLiveWindow(const Window* window);

 private:
  Window(WindowedAppContext& context, std::string title, int32_t width, int32_t height);

  struct InputListenerEntry {
    WindowInputListener* listener;
    int32_t priority;
  };

  void HandleWindowEvent(const union SDL_Event& event);
  void RequestClose();
  void NotifyListeners(void (WindowListener::*slot)(UIEvent&));
  void UpdateDpi(bool notify);
  void ApplyCursorVisibility();
  void DestroySdlWindow();
  bool HasInputListener(WindowInputListener* listener) const;
  void MaybeTakeScreenshot();
  void UpdateSwapInterval();
  bool PaintIfChanged();
  bool ScreenshotDue() const;

  WindowedAppContext& context_;
  std::string title_;
  int32_t width_;
  int32_t height_;
  Phase phase_ = Phase::kNotOpened;
  std::atomic<bool> focused_{false};
  bool fullscreen_ = false;
  CursorVisibility cursor_visibility_ = CursorVisibility::kVisible;
  float dpi_ = kMediumDpi;
  SDL_Window* sdl_window_ = nullptr;
  void* gl_context_ = nullptr;
  std::string last_error_;
  std::function<void(Window&)> before_first_show_;
  std::function<bool()> close_request_handler_;
  std::function<void()> paint_callback_;
  std::vector<WindowListener*> listeners_;
  std::vector<InputListenerEntry> input_listeners_;
  ImGuiDrawer* imgui_drawer_ = nullptr;
  bool continuous_paint_ = false;
  uint64_t painted_frames_ = 0;
  uint64_t next_paint_ticks_ = 0;
  std::function<double(double)> paint_pacing_;
  std::atomic<bool> paint_owed_{true};
  uint64_t last_input_ticks_ = 0;
  bool present_owed_ = true;
  uint64_t presented_digest_ = 0;
  bool screenshot_done_ = false;
  uint32_t requested_screenshots_ = 0;  // test builds: F12 presses
#if defined(CVN_TEST_SEAMS)
  // Test builds: what the window has taken and drawn, for tests that drive it from outside to
  // wait for instead of sleeping (CVN_TEST_PROGRESS_FILE).
  void NoteInputForTests();
  void WriteProgressForTests();
  uint64_t input_events_ = 0;
  uint64_t frames_run_ = 0;
  uint64_t last_input_frame_ = 0;
  int progress_fd_ = -2;  // -2: not opened yet; -1: not asked for
#endif
  uint32_t taken_screenshots_ = 0;
};

}  // namespace rex::ui
