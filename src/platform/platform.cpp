/*
 * Turns SDL, X11 and POSIX calls into the desktop services the launcher and the game need. The
 * window functions first pass through a check that the window still exists, then convert between
 * SDL's client area and the outer rectangle in which placements are stored. The launcher's
 * placement is a small state machine: a request fills one shared pending record, and a hook called
 * repeatedly consumes it once the window manager's frame is known. Starting the game exports the
 * session before the spawn and withdraws it if the spawn fails. Display queries give empty results
 * while SDL's video is not running, and their callers rely on that.
 */
#include "platform/platform.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/launch_arguments.h"
#include "diagnostics/session_log.h"
#include "rex/logging.h"
#include "rex/ui/window.h"

// Last: Xlib's macros (None, Bool, Status) collide with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// The C library's current environment. RelaunchExecutable hands it to the child, so a variable has
// to be set before the spawn to reach it.
extern char** environ;

namespace cvn {
namespace fs = std::filesystem;

namespace {

// SDL_WasInit returns the initialised subset of the flags asked about, so nonzero here means video
// and no other subsystem.
bool VideoRunning() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

// The SDL window of a kit window that still exists and is open.
SDL_Window* LiveSdlWindow(rex::ui::Window* window) {
  // The order matters: sdl_window() is called on the pointer only after IsAlive has accepted it.
  if (window == nullptr || !rex::ui::Window::IsAlive(window)) return nullptr;
  return window->sdl_window();
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  // The size comparison comes first because the subtraction is unsigned: a text shorter than the
  // suffix would wrap to a huge offset and make substr throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The outer rectangle: SDL positions the client area, the borders lie around it.
WindowPlacement OuterRectangle(SDL_Window* window) {
  // With a client area at (100, 130) of 800x600 and borders of 30 on top and 1 on the other sides,
  // the result is left 99, top 100, right 901, bottom 731. MoveToOuterRectangle is the inverse and
  // turns these numbers back into the same client area.
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(window, &x, &y);
  SDL_GetWindowSize(window, &w, &h);
  int top = 0, left = 0, bottom = 0, right = 0;
  // Borders that cannot be read count as zero, so the outer rectangle is then the client area
  // itself.
  if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  WindowPlacement rect;
  rect.left = x - left;
  rect.top = y - top;
  rect.right = x + w + right;
  rect.bottom = y + h + bottom;
  return rect;
}

// X requests about a window that may vanish meanwhile must not end the program.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Scope guard for a group of X requests. Xlib's error handler belongs to the whole process, not to
// one display, so the earlier handler is put back at the end of the scope; two guards must
// therefore end in the reverse order of their creation.
class QuietXErrors {
 public:
  explicit QuietXErrors(Display* display) : display_(display) { previous_ = XSetErrorHandler(&IgnoreXError); }
  ~QuietXErrors() {
    // X errors arrive asynchronously. The sync makes the server answer all requests of this scope
    // while the ignoring handler is still installed; without it a late error would reach the
    // previous handler, and Xlib's default one ends the program.
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  QuietXErrors(const QuietXErrors&) = delete;
  QuietXErrors& operator=(const QuietXErrors&) = delete;

 private:
  Display* display_;
  XErrorHandler previous_;
};

// Up to `count` CARDINALs of `property` on `window`; empty when it is not set.
std::vector<long> CardinalProperty(Display* display, ::Window window, const char* name, long count,
                                   Atom type = XA_CARDINAL) {
  std::vector<long> values;
  // True means look up only: a name no client has interned yields 0, and then no window can carry
  // the property.
  const Atom property = XInternAtom(display, name, True);
  if (property == 0) return values;
  Atom actual = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, count, False, type, &actual, &format, &items, &after,
                         &data) == Success &&
      data != nullptr) {
    // Xlib delivers format 32 items as an array of long, even where long has 64 bits, so the data
    // must be read as long and not as int32_t. A property of another type comes back with zero
    // items and gives an empty vector.
    if (format == 32) values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + items);
    XFree(data);
  }
  return values;
}

// The defaults also stand for a window that is not on X11: with no manager reported,
// FrameReadyForPlacement does not wait at all.
struct X11Frame {
  bool manager_running = false;
  std::optional<FrameExtents> published;
};

// What the X server says about the window's frame: whether an EWMH window manager runs (its
// check window names itself) and the frame extents it published for the window.
X11Frame ReadX11Frame(SDL_Window* window) {
  X11Frame frame;
  SDL_SysWMinfo info;
  // SDL requires the caller to fill in the version before SDL_GetWindowWMInfo, which refuses the
  // call when it does not fit.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return frame;
  Display* display = info.info.x11.display;
  const QuietXErrors quiet(display);
  const std::vector<long> check =
      CardinalProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", 1, XA_WINDOW);
  // The root window's property can outlive the manager that set it, leaving the id of a window
  // that is gone or reused. Reading the property again from the named window and finding the same
  // id shows that the manager is still there; errors from a vanished window are absorbed by the
  // guard above.
  if (check.size() == 1 && check[0] != 0) {
    const std::vector<long> self =
        CardinalProperty(display, static_cast<::Window>(check[0]), "_NET_SUPPORTING_WM_CHECK", 1, XA_WINDOW);
    frame.manager_running = self.size() == 1 && self[0] == check[0];
  }
  const std::vector<long> extents = CardinalProperty(display, info.info.x11.window, "_NET_FRAME_EXTENTS", 4);
  // EWMH orders these four values left, right, top, bottom, the same order as FrameExtents. Any
  // other count leaves `published` empty, which the placement check treats as not yet known.
  if (extents.size() == 4) {
    frame.published = FrameExtents{static_cast<int32_t>(extents[0]), static_cast<int32_t>(extents[1]),
                                   static_cast<int32_t>(extents[2]), static_cast<int32_t>(extents[3])};
  }
  return frame;
}

// SDL reports top, left, bottom, right; the values are reordered here so that they can be compared
// directly with what the window manager published.
FrameExtents SdlBorders(SDL_Window* window) {
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) return {};
  return FrameExtents{left, right, top, bottom};
}

void MoveToOuterRectangle(SDL_Window* window, const WindowPlacement& rect) {
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  // A saved rectangle smaller than the frame would give a zero or negative client size, so each
  // side is held to at least 1 pixel.
  const int width = std::max(1, rect.right - rect.left - left - right);
  const int height = std::max(1, rect.bottom - rect.top - top - bottom);
  SDL_SetWindowPosition(window, rect.left + left, rect.top + top);
  SDL_SetWindowSize(window, width, height);
}

}  // namespace

// ---- Fonts ----------------------------------------------------------------------------------

UiFontFiles UiFontFilesIn(const fs::path& fonts_folder) {
  return UiFontFiles{fonts_folder / "DejaVuSans.ttf", fonts_folder / "DejaVuSans-Bold.ttf",
                     fonts_folder / "DejaVuSans-Bold.ttf"};
}

UiFontFiles FindUiFontFiles() { return UiFontFilesIn("/usr/share/fonts/truetype/dejavu"); }

// ---- Displays -------------------------------------------------------------------------------

void OrderPrimaryFirst(std::vector<MonitorInfo>& monitors) {
  // The stable variant keeps the system's order inside both groups. The `monitor` setting counts
  // positions in this list, so a reshuffle would make the same number name another display.
  std::stable_partition(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.primary; });
}

std::vector<MonitorInfo> ListMonitors() {
  std::vector<MonitorInfo> monitors;
  if (!VideoRunning()) return monitors;
  const int count = SDL_GetNumVideoDisplays();
  for (int index = 0; index < count; ++index) {
    SDL_Rect bounds;
    // A display without readable bounds is left out, so a position in this list is not necessarily
    // SDL's display index, even before the reordering.
    if (SDL_GetDisplayBounds(index, &bounds) != 0) continue;
    MonitorInfo info;
    info.x = bounds.x;
    info.y = bounds.y;
    info.width = bounds.w;
    info.height = bounds.h;
    SDL_Rect usable = bounds;
    if (SDL_GetDisplayUsableBounds(index, &usable) != 0) usable = bounds;
    info.work_width = usable.w;
    info.work_height = usable.h;
    info.primary = bounds.x == 0 && bounds.y == 0;
    SDL_DisplayMode mode;
    // A rate below 2 is not taken as a real one; refresh_hz then keeps its 0 for unknown.
    if (SDL_GetCurrentDisplayMode(index, &mode) == 0 && mode.refresh_rate >= 2) {
      info.refresh_hz = static_cast<uint32_t>(mode.refresh_rate);
    }
    float dpi = 0.0f;
    // The second output is the horizontal DPI. At 144 the scale becomes 144 / 96 = 1.5; a failed
    // or zero reading leaves it at 1.0.
    if (SDL_GetDisplayDPI(index, nullptr, &dpi, nullptr) == 0 && dpi > 0.0f) info.scale = dpi / 96.0f;
    monitors.push_back(info);
  }
  OrderPrimaryFirst(monitors);
  return monitors;
}

std::vector<WorkArea> CollectWorkAreas() {
  std::vector<WorkArea> areas;
  if (!VideoRunning()) return areas;
  const int count = SDL_GetNumVideoDisplays();
  for (int index = 0; index < count; ++index) {
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(index, &usable) != 0) continue;
    // SDL gives a width and a height, while WorkArea holds edges: x 1920 with width 1280 becomes
    // left 1920, right 3200. The right and bottom edges lie just outside the area.
    areas.push_back(WorkArea{usable.x, usable.y, usable.x + usable.w, usable.y + usable.h});
  }
  return areas;
}

std::optional<size_t> ExpectedMonitorIndex(const std::vector<MonitorInfo>& monitors, int32_t setting) {
  if (monitors.empty()) return std::nullopt;
  // With three monitors, setting 2 gives index 1, while 0, -1 and 4 fall through to the primary.
  // The sign is tested before the cast, which would turn a negative setting into a huge number.
  if (setting > 0 && static_cast<size_t>(setting) <= monitors.size()) return static_cast<size_t>(setting - 1);
  for (size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].primary) return i;
  }
  // No entry is marked primary, which happens when no display lies at the origin; the first one
  // stands in.
  return 0;
}

std::optional<std::string> DisplayMismatchWarning(const std::vector<MonitorInfo>& monitors, int32_t setting,
                                                  int32_t actual_x, int32_t actual_y) {
  const auto index = ExpectedMonitorIndex(monitors, setting);
  if (!index) return std::nullopt;
  const MonitorInfo& expected = monitors[*index];
  // A width of 0 marks a display whose geometry is unknown, so there is nothing to compare with.
  if (expected.width == 0) return std::nullopt;
  // Displays are told apart by their origin alone, so mirrored displays at one origin count as the
  // same one.
  if (actual_x == expected.x && actual_y == expected.y) return std::nullopt;
  return fmt::format("Window opened on the display at ({}, {}), but monitor setting {} names ({}, {})", actual_x,
                     actual_y, setting, expected.x, expected.y);
}

void CheckWindowDisplay(rex::ui::Window* window, int32_t monitor_setting) {
  const std::vector<MonitorInfo> monitors = ListMonitors();
  if (monitors.empty()) return;
  SDL_Window* sdl_window = LiveSdlWindow(window);
  if (sdl_window == nullptr) return;
  // The comparison uses the origin of the display holding the window, not the window's own
  // position, so a window placed anywhere on the right display raises no warning.
  const int display = SDL_GetWindowDisplayIndex(sdl_window);
  SDL_Rect bounds;
  if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return;
  if (auto warning = DisplayMismatchWarning(monitors, monitor_setting, bounds.x, bounds.y)) {
    REXLOG_WARN("core", "{}", *warning);
  }
}

// ---- Window placement -----------------------------------------------------------------------

std::optional<WindowPlacement> ReadWindowPlacement(rex::ui::Window* window, bool* minimized) {
  SDL_Window* sdl_window = LiveSdlWindow(window);
  if (sdl_window == nullptr) return std::nullopt;
  const uint32_t flags = SDL_GetWindowFlags(sdl_window);
  WindowPlacement placement = OuterRectangle(sdl_window);
  // SDL keeps the maximised flag while the window is minimised: it is the restore state then.
  placement.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
  if (minimized != nullptr) *minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
  return placement;
}

void ApplyWindowPlacement(rex::ui::Window* window, const WindowPlacement& placement) {
  SDL_Window* sdl_window = LiveSdlWindow(window);
  if (sdl_window == nullptr) return;
  // A maximised or minimised window has its geometry set by the window manager, so it is restored
  // before it is moved. Maximising comes last so that the placement's rectangle is what the window
  // returns to later.
  SDL_RestoreWindow(sdl_window);
  MoveToOuterRectangle(sdl_window, placement);
  if (placement.maximized) SDL_MaximizeWindow(sdl_window);
}

// One record for the whole process, shared by RequestLauncherPlacement, which fills it, and
// PlacementHookProc, which works it off. It is returned by reference and has no lock.
PendingPlacement& PendingLauncherPlacement() {
  static PendingPlacement pending;
  return pending;
}

bool PlacementOnWorkArea(const WindowPlacement& rect, const std::vector<WorkArea>& areas) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) return false;
  // The sum is formed in 64 bits because two large 32-bit coordinates could overflow. Edges 100
  // and 900 give the centre 500.
  const int64_t cx = (int64_t{rect.left} + rect.right) / 2;
  const int64_t cy = (int64_t{rect.top} + rect.bottom) / 2;
  return std::any_of(areas.begin(), areas.end(), [&](const WorkArea& area) {
    // The ranges are half open: a centre at x 1920 belongs to the display starting there and not
    // to the one ending there, so adjoining areas do not both claim it.
    return cx >= area.left && cx < area.right && cy >= area.top && cy < area.bottom;
  });
}

void RequestLauncherPlacement(const WindowPlacement& requested, bool usable) {
  PendingPlacement& pending = PendingLauncherPlacement();
  // The reset also drops the result of an earlier request and its start of waiting, so each
  // request gets the full wait and is applied once more.
  pending = PendingPlacement{};
  pending.requested = requested;
  pending.apply_target = usable;
  if (usable) pending.target = requested;
  pending.maximize = requested.maximized;
  pending.hook = true;
}

bool FrameReadyForPlacement(bool manager_running, const std::optional<FrameExtents>& published,
                            const FrameExtents& sdl_borders, double waited_seconds) {
  // Example: the manager published {1, 1, 30, 1} and SDL still reports zeros, so the answer is
  // false until both agree or one second has passed. The time limit keeps a manager that publishes
  // no frame from blocking the placement for good.
  if (!manager_running) return true;
  if (waited_seconds >= kFrameWaitSeconds) return true;
  return published && *published == sdl_borders;
}

bool PlacementHookProc(rex::ui::Window& window) {
  PendingPlacement& pending = PendingLauncherPlacement();
  if (!pending.hook || pending.applied) return false;
  SDL_Window* sdl_window = LiveSdlWindow(&window);
  if (sdl_window == nullptr) return false;
  const double now = static_cast<double>(SDL_GetTicks64()) / 1000.0;
  // The clock starts at the first attempt with a live window, not at the request, so time spent
  // before the window exists does not use up the wait.
  if (pending.wait_started < 0) pending.wait_started = now;
  const X11Frame frame = ReadX11Frame(sdl_window);
  if (!FrameReadyForPlacement(frame.manager_running, frame.published, SdlBorders(sdl_window),
                              now - pending.wait_started)) {
    return false;
  }
  pending.hook = false;
  // Recorded before the move below, since afterwards the rectangle as first shown could no longer
  // be read.
  pending.shown = OuterRectangle(sdl_window);
  pending.shown.maximized = false;
  pending.shown_requested = pending.requested;
  pending.applied = true;
  if (pending.apply_target) MoveToOuterRectangle(sdl_window, pending.target);
  // Runs after the move, and also when the rectangle was not usable: the window then maximises
  // from where it was first shown.
  if (pending.maximize) SDL_MaximizeWindow(sdl_window);
  return true;
}

// ---- Starting the game's program ------------------------------------------------------------

std::vector<std::string> OwnCommandLine() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    // Each argument ends in a NUL, so "a\0\0b\0" gives "a", an empty argument and "b", and the
    // final NUL adds no extra one. A last piece without a NUL is still taken; an unreadable file
    // gives an empty list.
    if (end == std::string::npos) end = bytes.size();
    args.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::vector<std::string> RelaunchArguments(const std::vector<std::string>& own_command_line,
                                           std::string_view extra) {
  std::vector<std::string> args = own_command_line;
  size_t pos = 0;
  // Runs of blanks and tabs count as one separator and quotes have no meaning: "  --a=1 \t--b"
  // adds "--a=1" and "--b".
  while (pos < extra.size()) {
    const size_t start = extra.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    size_t end = extra.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = extra.size();
    args.emplace_back(extra.substr(start, end - start));
    pos = end;
  }
  args.emplace_back(kLauncherHandoffArgument);
  return args;
}

bool RelaunchExecutable(const fs::path& program, std::string_view extra, pid_t* started) {
  // Must come before the spawn, because the child receives the environment as it is at that
  // moment.
  ExportSessionForChild();
  std::vector<std::string> args = RelaunchArguments(OwnCommandLine(), extra);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // argv holds pointers into the strings of `args`, so `args` must not change or go out of scope
  // before posix_spawn returns. The closing null pointer ends the list.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The child inherits this environment (now holding the two session variables) and the current
  // folder, but none of this process's descriptors beyond the standard three: a log, a socket or
  // a pipe of ours left open in the game would outlive the launcher. glibc reports a program that
  // cannot be executed as the spawn's error.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and does not promise to set errno. Withdrawing the
  // export on this path keeps the session variables out of programs started later.
  if (error != 0) {
    REXLOG_ERROR("core", "Relaunch failed ({}: {})", static_cast<unsigned>(error), std::strerror(error));
    WithdrawSessionExport();
    return false;
  }
  if (started != nullptr) *started = pid;
  // X11 has no foreground lock to lift: the started program may raise its own window.
  REXLOG_INFO("core", "Launcher handoff: {} pid={} show=normal foreground_granted={}", program.filename().string(),
              static_cast<long>(pid), true);
  return true;
}

void CompleteLauncherHandoff(rex::ui::Window* window) {
  SDL_Window* sdl_window = LiveSdlWindow(window);
  if (sdl_window == nullptr) return;
  bool minimized = false;
  // ReadWindowPlacement is called here only for its minimised flag; the rectangle is dropped.
  // Restoring comes before raising and focusing because a minimised window is not on the screen to
  // receive either.
  const bool restored = ReadWindowPlacement(window, &minimized).has_value() && minimized;
  if (restored) SDL_RestoreWindow(sdl_window);
  SDL_RaiseWindow(sdl_window);
  // 0 means SDL accepted the focus request; a failure is only logged, and the game carries on.
  const bool foreground = SDL_SetWindowInputFocus(sdl_window) == 0;
  REXLOG_INFO("core", "Launcher handoff: game window restored={} foreground={}", restored, foreground);
}

std::string ProgramFileOnDisk(std::string_view table_name) {
  // Both endings are four characters long, hence the fixed cut. The comparison is case-sensitive,
  // so "GAME.EXE" would be kept as it is.
  if (EndsWith(table_name, ".exe")) return std::string(table_name.substr(0, table_name.size() - 4));
  if (EndsWith(table_name, ".dll")) return std::string(table_name.substr(0, table_name.size() - 4)) + ".so";
  return std::string(table_name);
}

}  // namespace cvn
