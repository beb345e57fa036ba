/*
 * Wraps one SDL window and its OpenGL context, taking SDL events in and putting painted frames
 * out. phase_ gates most of it: events and paints take effect only in kOpen. HandleSdlEvent offers
 * input to the listeners by priority, then to ImGui and, for key presses, to the key binds. It
 * also marks a paint as owed, which makes a paced Tick call Paint at once instead of waiting for
 * its next paint time. Close only hides the window; the destructor releases the context and the
 * SDL window.
 */
#include "rex/ui/window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <SDL2/SDL_syswm.h>
#include <cstdio>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "rex/kit_flags.h"
#include "rex/logging.h"
#include "rex/ui/imgui_drawer.h"
#include "rex/ui/key_binds.h"
#include "rex/ui/screenshot.h"

namespace rex::ui {
namespace {

// The message loop paints windows without a presenter at about this rate.
constexpr uint64_t kContinuousPaintIntervalMs = 16;

// Registry of the Window objects that exist, opened or not. It lets code holding a plain pointer
// ask whether the window is still there without dereferencing it; the mutex guards each access to
// the set.
struct AliveWindows {
  std::mutex mutex;
  std::unordered_set<const Window*> windows;
};

// A function-local static is built on first use, so the registry exists before the first window
// registers, whatever the order of static initialisation.
AliveWindows& Alive() {
  static AliveWindows alive;
  return alive;
}

// Events that carry no window ID in this switch give 0. SDL numbers its windows from 1, so 0
// matches none of them.
uint32_t EventWindowId(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT: return event.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return event.key.windowID;
    case SDL_TEXTINPUT: return event.text.windowID;
    case SDL_TEXTEDITING: return event.edit.windowID;
    case SDL_MOUSEMOTION: return event.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return event.button.windowID;
    case SDL_MOUSEWHEEL: return event.wheel.windowID;
    default: return 0;
  }
}

MouseEvent::Button MouseButtonFromSdl(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return MouseEvent::Button::kLeft;
    case SDL_BUTTON_RIGHT: return MouseEvent::Button::kRight;
    case SDL_BUTTON_MIDDLE: return MouseEvent::Button::kMiddle;
    case SDL_BUTTON_X1: return MouseEvent::Button::kX1;
    case SDL_BUTTON_X2: return MouseEvent::Button::kX2;
    default: return MouseEvent::Button::kNone;
  }
}

KeyEvent KeyEventFromSdl(Window* window, const SDL_KeyboardEvent& key) {
  const uint16_t mods = key.keysym.mod;
  // Each KMOD mask covers the left and right key, so either one sets the flag.
  return KeyEvent(window, VirtualKeyFromSdlKeycode(key.keysym.sym), key.repeat != 0,
                  (mods & KMOD_SHIFT) != 0, (mods & KMOD_CTRL) != 0, (mods & KMOD_ALT) != 0);
}

// The window position for the kit flag `monitor` (1-based; 0 or out of range: SDL's default).
int WindowPositionForMonitor(int32_t monitor) {
  const int displays = SDL_GetNumVideoDisplays();
  // The flag counts from 1 and SDL from 0: with two displays, monitor 2 picks SDL display 1, and
  // monitor 3 falls back to the default.
  if (monitor >= 1 && monitor <= displays) return static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(monitor - 1));
  return SDL_WINDOWPOS_CENTERED;
}

// The name of the driver SDL chose, or empty.
std::string CurrentVideoDriver() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr ? driver : "";
}

std::string RequestedVideoDrivers() {
  const char* requested = std::getenv("SDL_VIDEODRIVER");
  return requested != nullptr ? requested : "";
}

}  // namespace

bool IsHeadlessVideoDriver(std::string_view driver) { return driver == "offscreen" || driver == "dummy"; }

// A headless driver passes only if the flag allows it or SDL_VIDEODRIVER is set to something:
// "dummy" with the flag off and no request is refused, while "x11" passes in either case. An empty
// name means SDL has no driver, and is refused.
bool AcceptsVideoDriver(std::string_view driver, bool headless_allowed, std::string_view requested_drivers) {
  if (driver.empty()) return false;
  return !IsHeadlessVideoDriver(driver) || headless_allowed || !requested_drivers.empty();
}

// Makes only the object. No SDL window exists until Open, so callbacks, listeners, size and
// fullscreen can be set in between.
std::unique_ptr<Window> Window::Create(WindowedAppContext& context, std::string title, int32_t width,
                                       int32_t height) {
  return std::unique_ptr<Window>(new Window(context, std::move(title), width, height));
}

Window::Window(WindowedAppContext& context, std::string title, int32_t width, int32_t height)
    : context_(context), title_(std::move(title)), width_(std::max(width, 1)), height_(std::max(height, 1)) {
  std::lock_guard<std::mutex> lock(Alive().mutex);
  Alive().windows.insert(this);
}

Window::~Window() {
  {
    // Unregisters first and lets go of the lock before the teardown, so another thread that asks
    // finds the window gone before its SDL parts are destroyed.
    std::lock_guard<std::mutex> lock(Alive().mutex);
    Alive().windows.erase(this);
  }
  DestroySdlWindow();
}

// Compares addresses only, so a pointer to a destroyed window may be passed. The answer holds for
// the moment of the call, as the lock is released on return.
bool Window::IsAlive(const Window* window) {
  std::lock_guard<std::mutex> lock(Alive().mutex);
  return Alive().windows.count(window) != 0;
}

// Reads the focus while still holding the lock. The destructor needs the same lock to unregister,
// so the window cannot go away between the check and the read.
std::optional<bool> Window::FocusOfLiveWindow(const Window* window) {
  std::lock_guard<std::mutex> lock(Alive().mutex);
  if (Alive().windows.count(window) == 0) return std::nullopt;
  return window->has_focus();
}

// kClosing counts as open and kClosed does not, so a listener sees true during OnClosing and false
// during OnClosed.
bool Window::IsInOpenState() const {
  return phase_ == Phase::kOpening || phase_ == Phase::kOpenBeforeFirstShow || phase_ == Phase::kOpen ||
         phase_ == Phase::kClosing;
}

// Returns true at once if the window is already open. A failure puts or leaves the phase at
// kNotOpened with the reason in last_error_, so Open can be tried again; a closed window cannot be
// reopened, as its phase never returns to kNotOpened.
bool Window::Open() {
  if (phase_ != Phase::kNotOpened) return phase_ == Phase::kOpen;
  // A window's close is its listeners' business, not a quit of the whole program.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // SDL counts these calls, so each success needs one SDL_QuitSubSystem: below when the driver is
  // refused or no window is made, otherwise in DestroySdlWindow.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    last_error_ = std::string("No display to open a window on: ") + SDL_GetError();
    return false;
  }
  const std::string driver = CurrentVideoDriver();
  if (!AcceptsVideoDriver(driver, REXCVAR_GET(allow_headless_video), RequestedVideoDrivers())) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    last_error_ = "No display to open a window on: SDL offers only its \"" + driver +
                  "\" video driver, which shows nothing (--allow_headless_video=true or SDL_VIDEODRIVER asks for it)";
    return false;
  }
  REXLOG_INFO("core", "SDL video driver: {}", driver);
  phase_ = Phase::kOpening;
  // SDL reads these attributes when it creates the window and the context, so they have to be set
  // before both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  const int position = WindowPositionForMonitor(REXCVAR_GET(monitor));
  // Created hidden, so the callback before the first show can still change things without the user
  // seeing it.
  sdl_window_ = SDL_CreateWindow(title_.c_str(), position, position, width_, height_,
                                 SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (sdl_window_ != nullptr) gl_context_ = SDL_GL_CreateContext(sdl_window_);
  if (sdl_window_ == nullptr || gl_context_ == nullptr) {
    // The error text is taken before the cleanup, whose SDL calls could replace it.
    last_error_ = std::string("Could not create the window: ") + SDL_GetError();
    // DestroySdlWindow gives the video subsystem back only together with a window. Without one it
    // returns early, so the count is settled here; with a window but no context it does the job
    // itself.
    if (sdl_window_ == nullptr) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    DestroySdlWindow();
    phase_ = Phase::kNotOpened;
    return false;
  }
  SDL_GL_MakeCurrent(sdl_window_, gl_context_);
  UpdateSwapInterval();
  context_.AddEventSink(this);
  UpdateDpi(false);

  phase_ = Phase::kOpenBeforeFirstShow;
  if (before_first_show_) {
    // Moved out and cleared before the call, so it runs once and the callback may replace the
    // member without destroying the function being run.
    auto callback = std::move(before_first_show_);
    before_first_show_ = nullptr;
    callback(*this);
  }
  if (phase_ != Phase::kOpenBeforeFirstShow) return false;  // closed by the callback
  // SetFullscreen only stores the wish until the phase is kOpen; this applies what was stored,
  // including by the callback above.
  if (fullscreen_) SDL_SetWindowFullscreen(sdl_window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
  SDL_ShowWindow(sdl_window_);
  // A newly shown window of the program takes the keyboard, as on Windows: keys work before any
  // click (SDL asks the window manager to activate it, or takes the focus when none runs).
  SDL_RaiseWindow(sdl_window_);
  phase_ = Phase::kOpen;
  last_input_ticks_ = SDL_GetTicks64();
  // Starts the flag from the window's real state; later focus events keep it up to date.
  focused_.store((SDL_GetWindowFlags(sdl_window_) & SDL_WINDOW_INPUT_FOCUS) != 0, std::memory_order_relaxed);
  ApplyCursorVisibility();
  return true;
}

// Does nothing when there is nothing to release. The order matters: events stop first, then the
// context is made not current and deleted, then its window goes, and the video subsystem last.
void Window::DestroySdlWindow() {
  if (sdl_window_ == nullptr && gl_context_ == nullptr) return;
  context_.RemoveEventSink(this);
  if (gl_context_ != nullptr) {
    if (SDL_GL_GetCurrentContext() == gl_context_) SDL_GL_MakeCurrent(nullptr, nullptr);
    SDL_GL_DeleteContext(gl_context_);
    gl_context_ = nullptr;
  }
  if (sdl_window_ != nullptr) {
    SDL_DestroyWindow(sdl_window_);
    sdl_window_ = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
}

// The phase changes before OnClosing is sent, so a listener that calls Close again returns at once
// and the notices go out a single time.
void Window::Close() {
  if (phase_ != Phase::kOpen && phase_ != Phase::kOpenBeforeFirstShow) return;
  phase_ = Phase::kClosing;
  NotifyListeners(&WindowListener::OnClosing);
  // The SDL window and its GL context stay until the window object goes: the ImGui drawer and
  // textures release their GL objects with the context still there.
  if (sdl_window_ != nullptr) SDL_HideWindow(sdl_window_);
  // Cleared by hand because HandleSdlEvent ignores events once the phase has left kOpen, so a
  // focus loss caused by hiding would not be recorded.
  focused_.store(false, std::memory_order_relaxed);
  phase_ = Phase::kClosed;
  NotifyListeners(&WindowListener::OnClosed);
}

// The handler can veto by returning false; without a handler the window closes. A direct call to
// Close does not ask it.
void Window::RequestClose() {
  if (close_request_handler_ && !close_request_handler_()) return;
  Close();
}

void Window::SetTitle(std::string title) {
  title_ = std::move(title);
  if (sdl_window_ != nullptr) SDL_SetWindowTitle(sdl_window_, title_.c_str());
}

void Window::SetFullscreen(bool fullscreen) {
  fullscreen_ = fullscreen;
  if (sdl_window_ != nullptr && phase_ == Phase::kOpen) {
    SDL_SetWindowFullscreen(sdl_window_, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }
}

void Window::SetCursorVisibility(CursorVisibility visibility) {
  cursor_visibility_ = visibility;
  ApplyCursorVisibility();
}

void Window::ApplyCursorVisibility() {
  if (sdl_window_ == nullptr) return;
  // SDL's cursor state is shared by the whole program, not kept per window, so the last window to
  // apply its setting wins.
  SDL_ShowCursor(cursor_visibility_ == CursorVisibility::kHidden ? SDL_DISABLE : SDL_ENABLE);
}

// Reports the drawable size, which can exceed the window size on a high-DPI display: 800x600 at a
// scale of 2 gives 1600x1200. Without an SDL window it falls back to the stored size. Either
// pointer may be null.
void Window::GetClientSizeInPixels(int32_t* width, int32_t* height) const {
  int w = width_;
  int h = height_;
  if (sdl_window_ != nullptr) SDL_GL_GetDrawableSize(sdl_window_, &w, &h);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
}

// Before Open this only stores the size the window will be created with; values below 1 become 1.
void Window::Resize(int32_t width, int32_t height) {
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);
  if (sdl_window_ != nullptr) SDL_SetWindowSize(sdl_window_, width_, height_);
}

void Window::SetMinimumSize(int32_t width, int32_t height) {
  // Nothing is remembered here, so a minimum set before the SDL window exists is lost.
  if (sdl_window_ == nullptr) return;
  int current_width = 0, current_height = 0;
  SDL_GetWindowMinimumSize(sdl_window_, &current_width, &current_height);
  if (current_width == width && current_height == height) return;
  SDL_SetWindowMinimumSize(sdl_window_, std::max(width, 0), std::max(height, 0));
}

int Window::GetDisplayIndex() const {
  return sdl_window_ != nullptr ? SDL_GetWindowDisplayIndex(sdl_window_) : -1;
}

uint64_t Window::x11_window() const {
  if (sdl_window_ == nullptr) return 0;
  SDL_SysWMinfo info;
  // SDL requires the caller's version in the struct before the query and fails without it. The
  // result is 0 on a video driver other than X11.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(sdl_window_, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return 0;
  return static_cast<uint64_t>(info.info.x11.window);
}

void* Window::X11Display() const {
  if (sdl_window_ == nullptr) return nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(sdl_window_, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return nullptr;
  return info.info.x11.display;
}

// EventWindowId knows no controller events, so HandleSdlEvent does not do this bookkeeping for
// them. It is repeated here, so that controller input also brings an early paint and restarts the
// time since input.
void Window::OnControllerInput() {
  if (phase_ != Phase::kOpen) return;
  paint_owed_.store(true);
  last_input_ticks_ = SDL_GetTicks64();
#if defined(CVN_TEST_SEAMS)
  NoteInputForTests();
#endif
}

void Window::UpdateDpi(bool notify) {
  float dpi = 0.0f;
  const int display = GetDisplayIndex();
  // Xvfb and some drivers report nothing: such displays count as the medium DPI.
  if (display < 0 || SDL_GetDisplayDPI(display, &dpi, nullptr, nullptr) != 0 || !(dpi > 0.0f)) dpi = kMediumDpi;
  // dpi_ is updated either way, but listeners hear only of a real change. Open passes false, so
  // the first value is set silently.
  const bool changed = dpi != dpi_;
  dpi_ = dpi;
  if (changed && notify) NotifyListeners(&WindowListener::OnDpiChanged);
}

void Window::SetBeforeFirstShowCallback(std::function<void(Window&)> callback) {
  before_first_show_ = std::move(callback);
}

void Window::SetCloseRequestHandler(std::function<bool()> handler) { close_request_handler_ = std::move(handler); }

// Null and duplicates are ignored, so a listener is called once per notice. The window does not
// own it: it has to be removed before it is destroyed.
void Window::AddListener(WindowListener* listener) {
  if (listener != nullptr && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
    listeners_.push_back(listener);
  }
}

void Window::RemoveListener(WindowListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void Window::AddInputListener(WindowInputListener* listener, int32_t priority) {
  if (listener == nullptr) return;
  // Adding a listener again therefore moves it to its new priority instead of listing it twice.
  RemoveInputListener(listener);
  // After every listener of the same or a higher priority.
  auto it = std::find_if(input_listeners_.begin(), input_listeners_.end(),
                         [priority](const InputListenerEntry& entry) { return entry.priority < priority; });
  // The list stays sorted from high to low: with priorities 10, 5, 5, a new 7 goes after the 10
  // and a new 5 goes last.
  input_listeners_.insert(it, InputListenerEntry{listener, priority});
}

void Window::RemoveInputListener(WindowInputListener* listener) {
  input_listeners_.erase(std::remove_if(input_listeners_.begin(), input_listeners_.end(),
                                        [listener](const InputListenerEntry& e) { return e.listener == listener; }),
                         input_listeners_.end());
}

bool Window::HasInputListener(WindowInputListener* listener) const {
  return std::any_of(input_listeners_.begin(), input_listeners_.end(),
                     [listener](const InputListenerEntry& e) { return e.listener == listener; });
}

void Window::NotifyListeners(void (WindowListener::*slot)(UIEvent&)) {
  // Iterates over a copy because a callback may add or remove listeners. One removed meanwhile is
  // skipped by the check below, and one added meanwhile waits for the next notice.
  const std::vector<WindowListener*> listeners = listeners_;
  for (WindowListener* listener : listeners) {
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) continue;
    UIEvent e(this);
    (listener->*slot)(e);
  }
}

// Offers the key from the highest priority down and stops once a listener marks it handled. As in
// NotifyListeners, it walks a copy and rechecks membership, so listeners may be removed during the
// dispatch.
void Window::DispatchKeyDown(KeyEvent& e) {
  const std::vector<InputListenerEntry> listeners = input_listeners_;
  for (const auto& entry : listeners) {
    if (e.is_handled()) return;
    if (HasInputListener(entry.listener)) entry.listener->OnKeyDown(e);
  }
}

void Window::DispatchKeyUp(KeyEvent& e) {
  const std::vector<InputListenerEntry> listeners = input_listeners_;
  for (const auto& entry : listeners) {
    if (e.is_handled()) return;
    if (HasInputListener(entry.listener)) entry.listener->OnKeyUp(e);
  }
}

void Window::DispatchMouse(MouseEvent& e, void (WindowInputListener::*slot)(MouseEvent&)) {
  const std::vector<InputListenerEntry> listeners = input_listeners_;
  for (const auto& entry : listeners) {
    if (e.is_handled()) return;
    if (HasInputListener(entry.listener)) (entry.listener->*slot)(e);
  }
}

void Window::HandleWindowEvent(const SDL_Event& event) {
  if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SHOWN ||
      event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || event.window.event == SDL_WINDOWEVENT_RESTORED) {
    // The picture on screen may be lost or the wrong size after these events, even if the UI has
    // not changed. This makes PaintIfChanged present the next frame although its digest is the
    // same.
    present_owed_ = true;
  }
  switch (event.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
      RequestClose();
      return;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      focused_.store(true, std::memory_order_relaxed);
      NotifyListeners(&WindowListener::OnFocusGained);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      focused_.store(false, std::memory_order_relaxed);
      NotifyListeners(&WindowListener::OnFocusLost);
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      // These are window units, as Open and Resize use them, not pixels; GetClientSizeInPixels
      // asks SDL for those.
      width_ = event.window.data1;
      height_ = event.window.data2;
      NotifyListeners(&WindowListener::OnResize);
      break;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
    // A move may take the window to a display with another DPI.
    case SDL_WINDOWEVENT_MOVED:
      UpdateDpi(true);
      break;
    default:
      break;
  }
  if (imgui_drawer_ != nullptr) imgui_drawer_->ProcessEvent(event);
}

bool Window::HandleSdlEvent(const SDL_Event& event) {
  if (sdl_window_ == nullptr || EventWindowId(event) != SDL_GetWindowID(sdl_window_)) return false;
  // The event belongs to this window, so it counts as taken, but nothing acts on it before the
  // window is open or after it closes.
  if (phase_ != Phase::kOpen) return true;
  // Input and window events (expose, resize, focus) paint on-demand windows at once.
  paint_owed_.store(true);
  last_input_ticks_ = SDL_GetTicks64();
#if defined(CVN_TEST_SEAMS)
  if (event.type != SDL_WINDOWEVENT) NoteInputForTests();
#endif
  switch (event.type) {
    case SDL_WINDOWEVENT:
      HandleWindowEvent(event);
      break;
    case SDL_KEYDOWN: {
      KeyEvent e = KeyEventFromSdl(this, event.key);
#if defined(CVN_TEST_SEAMS)
      // GUI tests ask for numbered screenshots of a running program with F12.
      if (event.key.keysym.sym == SDLK_F12 && !e.is_repeat() && std::getenv("CVN_TEST_SCREENSHOT_KEY") != nullptr) {
        ++requested_screenshots_;
        break;
      }
#endif
      DispatchKeyDown(e);
      // A press passes listeners, then ImGui, then the key binds, and a handled one stops here.
      // While ImGui wants text the binds are skipped, so typing a letter into a field does not
      // fire the bind on that letter.
      if (e.is_handled()) break;
      if (imgui_drawer_ != nullptr) imgui_drawer_->ProcessEvent(event);
      const bool typing = imgui_drawer_ != nullptr && imgui_drawer_->GetIO().WantTextInput;
      if (!typing) DispatchBinds(e.virtual_key(), e.is_repeat());
      break;
    }
    case SDL_KEYUP: {
      KeyEvent e = KeyEventFromSdl(this, event.key);
      DispatchKeyUp(e);
      // Always, so ImGui never keeps a key held whose press it saw.
      if (imgui_drawer_ != nullptr) imgui_drawer_->ProcessEvent(event);
      break;
    }
    case SDL_MOUSEMOTION: {
      MouseEvent e(this, MouseEvent::Button::kNone, event.motion.x, event.motion.y);
      DispatchMouse(e, &WindowInputListener::OnMouseMove);
      // Mouse events reach ImGui even when a listener has handled them, unlike key presses.
      if (imgui_drawer_ != nullptr) imgui_drawer_->ProcessEvent(event);
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      MouseEvent e(this, MouseButtonFromSdl(event.button.button), event.button.x, event.button.y);
      DispatchMouse(e, event.type == SDL_MOUSEBUTTONDOWN ? &WindowInputListener::OnMouseDown
                                                         : &WindowInputListener::OnMouseUp);
      if (imgui_drawer_ != nullptr) imgui_drawer_->ProcessEvent(event);
      break;
    }
    case SDL_MOUSEWHEEL: {
      // The position is given as 0, 0; the last two arguments carry the scroll amounts.
      MouseEvent e(this, MouseEvent::Button::kNone, 0, 0, event.wheel.x, event.wheel.y);
      DispatchMouse(e, &WindowInputListener::OnMouseWheel);
      if (imgui_drawer_ != nullptr) imgui_drawer_->ProcessEvent(event);
      break;
    }
    default:
      if (imgui_drawer_ != nullptr) imgui_drawer_->ProcessEvent(event);
      break;
  }
  return true;
}

void Window::SetPaintCallback(std::function<void()> callback) { paint_callback_ = std::move(callback); }

void Window::SetImGuiDrawer(ImGuiDrawer* drawer) { imgui_drawer_ = drawer; }

// Turns painting from Tick on or off. Together with the pacing function it decides the swap
// interval, so both setters refresh it.
void Window::SetContinuousPaint(bool continuous) {
  continuous_paint_ = continuous;
  UpdateSwapInterval();
}

// The function gets the seconds since the last input and returns the seconds until the next paint.
// An empty one returns Tick to its fixed interval. The owed paint keeps a time left from the
// earlier pacing from delaying the new one.
void Window::SetPaintPacing(std::function<double(double)> next_frame) {
  paint_pacing_ = std::move(next_frame);
  paint_owed_.store(true);
  UpdateSwapInterval();
}

bool Window::Settling() const { return imgui_drawer_ != nullptr && imgui_drawer_->Settling(); }

double Window::WaitAfterPaint(double paced) const {
  // A screenshot asked for at a frame number is taken that many frames in, not seconds.
  const bool owed = Settling() || ScreenshotDue();
  // Only ever shortens the wait: a paced wait at or below kSettleFrameSeconds is kept even while
  // the UI settles.
  if (!owed || !(paced > kSettleFrameSeconds)) return paced;  // NaN too: it paints at once
  return kSettleFrameSeconds;
}

void Window::RequestPaint() {
  // Set before the loop is woken, so that the woken loop already finds the paint owed.
  paint_owed_.store(true);
  // An empty task only wakes the loop out of its wait.
  context_.CallInUIThread([] {});
}

void Window::UpdateSwapInterval() {
  // Setters may run before Open, when there is no context to configure; Open calls this again once
  // there is one.
  if (sdl_window_ == nullptr || gl_context_ == nullptr) return;
  SDL_GL_MakeCurrent(sdl_window_, gl_context_);
  // Frames a presenter paces swap at once; on-demand frames wait for the display's refresh where
  // it offers one (adaptive first, so a late frame does not wait a whole refresh).
  if (continuous_paint_ && paint_pacing_) {
    if (SDL_GL_SetSwapInterval(-1) != 0) SDL_GL_SetSwapInterval(1);
  } else {
    SDL_GL_SetSwapInterval(0);
  }
}

uint64_t OnDemandPaintDelayMs(double seconds) {
  if (!(seconds > 0.0)) return 0;  // also NaN
  // Capped before the multiplication, so even an infinite wait fits the integer. Adding 0.5 rounds
  // to the nearest millisecond: 0.0166 s gives 17.
  return static_cast<uint64_t>(std::min(seconds, Window::kLongestUnpaintedSeconds) * 1000.0 + 0.5);
}

// Tells how long the loop may sleep before Tick has work: with the next paint at 1200 and the
// clock at 1000 it is 200 ms. The owed flag is only read here, so Tick still finds it set.
uint64_t Window::IdleWaitMs() const {
  if (!continuous_paint_ || !paint_pacing_ || phase_ != Phase::kOpen) return kDefaultIdleWaitMs;
  if (paint_owed_.load()) return 0;
  const uint64_t now = SDL_GetTicks64();
  return next_paint_ticks_ > now ? next_paint_ticks_ - now : 0;
}

void Window::Tick() {
  if (!continuous_paint_ || phase_ != Phase::kOpen) return;
  uint64_t now = SDL_GetTicks64();
  if (paint_pacing_) {
    // The exchange comes first and so runs on each pass, clearing the flag before the paint. A
    // request made during the paint sets it again and brings another frame instead of being lost.
    if (!paint_owed_.exchange(false) && now < next_paint_ticks_) return;
    Paint();
#if defined(CVN_TEST_SEAMS)
    ++frames_run_;
    WriteProgressForTests();
#endif
    if (!paint_pacing_) return;  // the paint handed the window to a presenter
    now = SDL_GetTicks64();
    // The min keeps the unsigned subtraction from wrapping if the input time is later than now.
    // With now at 5000 and the last input at 4500 the pacing function gets 0.5.
    const double since_input = static_cast<double>(now - std::min(now, last_input_ticks_)) / 1000.0;
    next_paint_ticks_ = now + OnDemandPaintDelayMs(WaitAfterPaint(paint_pacing_(since_input)));
    return;
  }
  if (now < next_paint_ticks_) return;
  // Set before painting, so the time the paint takes counts towards the interval instead of being
  // added to it.
  next_paint_ticks_ = now + kContinuousPaintIntervalMs;
  Paint();
}

bool Window::Paint() {
  if (phase_ != Phase::kOpen || sdl_window_ == nullptr) return false;
  // A paint callback draws things that the ImGui digest does not cover, so with one set, each
  // frame is drawn and presented in full.
  if (continuous_paint_ && paint_pacing_ && imgui_drawer_ != nullptr && !paint_callback_) return PaintIfChanged();
  SDL_GL_MakeCurrent(sdl_window_, gl_context_);
  int32_t width = 0;
  int32_t height = 0;
  GetClientSizeInPixels(&width, &height);
  glViewport(0, 0, width, height);
  glClearColor(0.07f, 0.07f, 0.09f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (paint_callback_) paint_callback_();
  // The paint callback may have closed the window, and drawing the UI may do so too; hence the
  // phase is checked both before and after.
  if (imgui_drawer_ != nullptr && phase_ == Phase::kOpen) imgui_drawer_->Draw();
  if (phase_ != Phase::kOpen) return false;
  ++painted_frames_;
  // Reads the back buffer, so it has to come before the swap. The frame is counted first, which
  // makes the first painted frame number 1.
  MaybeTakeScreenshot();
  SDL_GL_SwapWindow(sdl_window_);
  return true;
}

// True from the start until the screenshot is tried, not just at the target frame.
bool Window::ScreenshotDue() const {
  return !REXCVAR_GET(screenshot_file).empty() && !screenshot_done_;
}

// The software renderer spends most of an idle launcher's time drawing and presenting frames
// that look like the one on screen: such a frame is built (the UI still runs) but not drawn.
bool Window::PaintIfChanged() {
  SDL_GL_MakeCurrent(sdl_window_, gl_context_);
  if (!imgui_drawer_->PrepareFrame()) return false;
  const uint64_t digest = imgui_drawer_->PreparedFrameDigest();
  // A pending screenshot forces each frame to be presented. Otherwise an unchanged UI would stop
  // painted_frames_ from growing, and the target frame might never come.
  const bool present = phase_ == Phase::kOpen && (present_owed_ || digest != presented_digest_ || ScreenshotDue());
  if (present) {
    int32_t width = 0;
    int32_t height = 0;
    GetClientSizeInPixels(&width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.07f, 0.07f, 0.09f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Called for a skipped frame too, since PrepareFrame has begun one; the argument says whether it
  // is drawn.
  imgui_drawer_->FinishFrame(present);
  // A frame skipped as unchanged still returns true while the window is open.
  if (!present || phase_ != Phase::kOpen) return phase_ == Phase::kOpen;
  presented_digest_ = digest;
  present_owed_ = false;
  ++painted_frames_;
  MaybeTakeScreenshot();
  SDL_GL_SwapWindow(sdl_window_);
  return true;
}

void Window::MaybeTakeScreenshot() {
  const std::string path = REXCVAR_GET(screenshot_file);
#if defined(CVN_TEST_SEAMS)
  if (!path.empty() && requested_screenshots_ > taken_screenshots_) {
    ++taken_screenshots_;
    // Numbers start at 1 and are appended to the whole path: "shot.png" gives "shot.png.1.png".
    const std::string numbered = fmt::format("{}.{}.png", path, taken_screenshots_);
    int32_t w = 0;
    int32_t h = 0;
    GetClientSizeInPixels(&w, &h);
    const std::string error = WritePng(numbered, ReadBackBuffer(w, h), w, h);
    if (error.empty()) {
      REXLOG_INFO("core", "Screenshot saved: {}", numbered);
    } else {
      REXLOG_ERROR("core", "{}", error);
    }
    return;
  }
  // With this variable set, only requested screenshots are taken and the one at a frame number is
  // off.
  if (std::getenv("CVN_TEST_SCREENSHOT_KEY") != nullptr) return;
#endif
  if (path.empty() || !IsScreenshotFrame(painted_frames_, REXCVAR_GET(screenshot_frame), screenshot_done_)) return;
  // Set before writing, so a failed attempt is logged once and not repeated on each later frame.
  screenshot_done_ = true;
  int32_t width = 0;
  int32_t height = 0;
  GetClientSizeInPixels(&width, &height);
  const std::string error = WritePng(path, ReadBackBuffer(width, height), width, height);
  if (error.empty()) {
    REXLOG_INFO("core", "Screenshot saved: {}", path);
  } else {
    REXLOG_ERROR("core", "{}", error);
  }
  if (REXCVAR_GET(quit_after_screenshot)) {
    // The exit code tells the caller whether the file was written: 0 if so, 1 if not.
    context_.SetExitCode(error.empty() ? 0 : 1);
    context_.QuitFromUIThread();
  }
}

#if defined(CVN_TEST_SEAMS)
void Window::NoteInputForTests() {
  ++input_events_;
  // An input that comes after frame 7 stores 7, so a frame count of 8 or more shows that a frame
  // has run since.
  last_input_frame_ = frames_run_;
}

// "<input events taken> <frames run> <frame count when the last input came>": a frame run
// after an input has seen it.
void Window::WriteProgressForTests() {
  // -2 means not tried yet and -1 means no file, so the variable is read and the file opened at
  // most once.
  if (progress_fd_ == -2) {
    const char* path = std::getenv("CVN_TEST_PROGRESS_FILE");
    progress_fd_ = path != nullptr && path[0] != '\0' ? ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
  }
  if (progress_fd_ < 0) return;
  char line[96];
  const int length = std::snprintf(line, sizeof line, "%llu %llu %llu\n", static_cast<unsigned long long>(input_events_),
                                   static_cast<unsigned long long>(frames_run_),
                                   static_cast<unsigned long long>(last_input_frame_));
  // Writing at offset 0 replaces the line in place. The counters never shrink, so a new line
  // covers the previous one from this run; a failed write is ignored.
  if (length > 0) (void)!::pwrite(progress_fd_, line, static_cast<size_t>(length), 0);
}
#endif

}  // namespace rex::ui
