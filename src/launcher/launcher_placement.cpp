// The launcher window's first size, its saved placement, and its own fullscreen: the pure rules,
// and the dialog's members that follow the window.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include <SDL2/SDL.h>
#include <fmt/format.h>

#include "core/setting_keys.h"
#include "launcher/launcher_dialog.h"
#include "rex/cvar.h"
#include "rex/logging.h"
#include "rex/ui/imgui_drawer.h"
#include "rex/ui/window.h"

namespace cvn {

namespace {

namespace compat = rex::imgui_compat;

// Chooses the launcher window's opening size, restores its last placement, and writes a new one
// once the window has stopped moving. The plain functions get monitors, rectangles and the time as
// arguments; the dialog's members read the real window, pass the readings in and act on the
// answers. SettleAndTrack drives this frame by frame: it waits for the placement hook, settles an
// outstanding fullscreen request, performs a restore that is owed, and then observes the window.
// PlacementTrack carries the written and the current placement from one frame to the next, and
// RestorePlacement has to seed it before tracking starts.
constexpr int32_t kMaxFirstWidth = 1280;
constexpr int32_t kMaxFirstHeight = 720;
constexpr int32_t kMinPlacementWidth = 320;
constexpr int32_t kMinPlacementHeight = 240;
// Both limits are compared with a strict greater-than, so 100 px across and 50 px down is the
// smallest overlap that counts.
constexpr int64_t kMinOverlapX = 99;
constexpr int64_t kMinOverlapY = 49;

// The size is multiplied by the scale before it meets the monitor's full size, and an equal size
// does not fit: 1280 x 720 at scale 1.5 is 1920 x 1080, which a 1920 x 1080 monitor refuses.
bool FitsStrictlyInside(int32_t width, int32_t height, float scale, const MonitorInfo& monitor) {
  return width * scale < monitor.width && height * scale < monitor.height;
}

}  // namespace

// The third column is matched against the id of an aspect ratio row in FittedWindowSize. That
// search takes the largest width that fits, so the order of the rows does not matter, but the
// count must agree with the extern declaration.
const WindowSizeRow WindowSizeChoice[22] = {
    {853, 480, 0},   {1280, 720, 0},  {1600, 900, 0},  {1920, 1080, 0}, {2560, 1440, 0}, {1280, 800, 1},
    {1440, 900, 1},  {1680, 1050, 1}, {1920, 1200, 1}, {1260, 540, 2},  {1680, 720, 2},  {2100, 900, 2},
    {2520, 1080, 2}, {1600, 450, 3},  {1920, 540, 3},  {2560, 720, 3},  {3840, 1080, 3}, {1024, 768, 4},
    {1280, 960, 4},  {1600, 1200, 4}, {1000, 800, 5},  {1280, 1024, 5},
};

// The cap works on each axis by itself. A 1920 x 1040 work area at scale 1.5 gives 1152 x 624,
// while at scale 1 it gives 1728 x 936, cut to 1280 x 720.
LauncherSize FirstLauncherWindowSize(const std::vector<MonitorInfo>& monitors) {
  if (monitors.empty() || monitors.front().width == 0) return {kMaxFirstWidth, kMaxFirstHeight};
  const MonitorInfo& first = monitors.front();
  // A scale of zero or less counts as 1, which keeps the divisions below meaningful.
  const double scale = first.scale > 0.0f ? first.scale : 1.0;
  const auto width = static_cast<int32_t>(std::trunc(first.work_width * 0.9 / scale));
  const auto height = static_cast<int32_t>(std::trunc(first.work_height * 0.9 / scale));
  return {std::min(width, kMaxFirstWidth), std::min(height, kMaxFirstHeight)};
}

// The edges are widened to 64 bits before subtracting, so extreme saved values cannot overflow. An
// inverted or all-zero rectangle gives a size below the minimum and is refused.
bool IsLargeEnoughPlacement(const WindowPlacement& placement) {
  return int64_t{placement.right} - placement.left >= kMinPlacementWidth &&
         int64_t{placement.bottom} - placement.top >= kMinPlacementHeight;
}

// One work area has to hold the whole overlap; parts on two monitors are not added up. With an
// area from 0 to 1920, a window whose left edge is at 1850 shows 70 px and fails, and one at 1820
// shows 100 px and passes. Without areas nothing is usable.
bool IsUsableLauncherPlacement(const WindowPlacement& placement, const std::vector<WorkArea>& areas) {
  if (!IsLargeEnoughPlacement(placement)) return false;
  return std::any_of(areas.begin(), areas.end(), [&](const WorkArea& area) {
    // The nearer right edge less the farther left edge; it is negative when the two do not meet,
    // which fails the test below.
    const int64_t across = int64_t{std::min(placement.right, area.right)} - std::max(placement.left, area.left);
    const int64_t down = int64_t{std::min(placement.bottom, area.bottom)} - std::max(placement.top, area.top);
    return across > kMinOverlapX && down > kMinOverlapY;
  });
}

// The result points into the given vector, so it holds only while that vector lives unchanged. A
// setting of 0, below 0 or past the last monitor falls through to the primary one.
const MonitorInfo* FitMonitor(const std::vector<MonitorInfo>& monitors, int32_t setting) {
  if (monitors.empty()) return nullptr;
  if (setting >= 1 && static_cast<size_t>(setting) <= monitors.size()) return &monitors[setting - 1];
  for (const MonitorInfo& monitor : monitors) {
    if (monitor.primary) return &monitor;
  }
  return &monitors.front();
}

std::optional<LauncherSize> FittedWindowSize(int32_t w, int32_t h, uint32_t aspect, const MonitorInfo* monitor) {
  const AspectRatioInfo& row = AspectRatioRow(aspect);
  const int64_t num = row.numerator;
  const int64_t den = row.denominator;
  // Integer form of "w / h is within one percent of num / den". For 16:9, 1366 x 768 gives 12294
  // against 12288 and is kept; 1280 x 800 gives 11520 against 12800 and is refitted. Without the
  // checks above zero, 0 x 0 would pass as a match.
  if (w > 0 && h > 0 && 100 * std::llabs(den * w - num * h) <= num * h) return std::nullopt;

  const LauncherSize fallback{static_cast<int32_t>(row.default_window_width),
                              static_cast<int32_t>(row.default_window_height)};
  // The row's default size wins when it fits or when no monitor is known. The table is searched
  // only for a default that is too large, and if nothing there fits either, the default stays.
  LauncherSize chosen = fallback;
  if (monitor != nullptr) {
    const float scale = monitor->scale;
    if (!FitsStrictlyInside(fallback.width, fallback.height, scale, *monitor)) {
      const WindowSizeRow* widest = nullptr;
      for (const WindowSizeRow& size : WindowSizeChoice) {
        if (size.aspect != row.id || !FitsStrictlyInside(size.width, size.height, scale, *monitor)) continue;
        if (widest == nullptr || size.width > widest->width) widest = &size;
      }
      if (widest != nullptr) chosen = {widest->width, widest->height};
    }
  }
  if (chosen.width == w && chosen.height == h) return std::nullopt;
  return chosen;
}

// Call it once a frame. Without a request it just reports whether the window is windowed; with one
// it waits until the window reaches the target or the time runs out.
FullscreenSettle SettleFullscreen(FullscreenRequest& request, bool fullscreen, double now) {
  FullscreenSettle settle;
  if (!request.pending) {
    settle.settled_windowed = !fullscreen;
    return settle;
  }
  // The clock starts at the first call after the request, because RequestFullscreen has no time to
  // record.
  if (!request.timer_started) {
    request.timer_started = true;
    request.request_time = now;
  }
  // On the frame a windowed request is met, settled_windowed stays false: SettleAndTrack then puts
  // the normal placement back and does not record the rectangle the window has just come out with.
  if (fullscreen == request.target) {
    request.pending = false;
    settle.left_fullscreen = !request.target;
  } else if (now - request.request_time >= kFullscreenSettleSeconds) {
    // The target was not reached in time, so the request is dropped and the window's actual state
    // is accepted.
    request.pending = false;
    settle.settled_windowed = !fullscreen;
  } else {
    settle.waiting = true;
  }
  return settle;
}

bool SamePlacement(const WindowPlacement& a, const WindowPlacement& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom &&
         a.maximized == b.maximized;
}

namespace {

// An absent placement differs from whatever it is compared with.
bool Differs(const std::optional<WindowPlacement>& a, const WindowPlacement& b) {
  return !a || !SamePlacement(*a, b);
}

// With the last change at 10.0, a call at 10.3 returns nothing and one at 10.5 returns the
// placement. It is marked as saved here, so later frames do not return it again while it stays the
// same.
std::optional<WindowPlacement> SaveWhenStill(PlacementTrack& track, double now) {
  if (!track.normal || !Differs(track.saved, *track.normal) || !IsLargeEnoughPlacement(*track.normal)) {
    return std::nullopt;
  }
  if (now - track.last_change < kPlacementStillSeconds) return std::nullopt;
  track.saved = track.normal;
  return track.saved;
}

}  // namespace

std::optional<WindowPlacement> TrackPlacement(PlacementTrack& track, const WindowPlacement& observed,
                                              bool minimized, bool fullscreen, double now) {
  // A fullscreen rectangle is not a placement to remember, but a move made just before can still
  // become due for writing.
  if (fullscreen) return SaveWhenStill(track, now);
  WindowPlacement current = observed;
  // A maximized or minimized window does not show its normal rectangle, so the last known one is
  // kept and just the maximized flag is taken over. With none known the edges are zero, which the
  // size check keeps from being written.
  if (observed.maximized || minimized) {
    const WindowPlacement rect = track.normal.value_or(WindowPlacement{});
    current.left = rect.left;
    current.top = rect.top;
    current.right = rect.right;
    current.bottom = rect.bottom;
  }
  current.maximized = observed.maximized;
  // The first observation becomes the baseline, so merely opening the launcher writes nothing.
  if (!track.saved) track.saved = current;
  // A change restarts the still period, so a continuous drag is written after it ends and not
  // along the way.
  if (Differs(track.normal, current)) {
    track.normal = current;
    track.last_change = now;
  }
  return SaveWhenStill(track, now);
}

// Same conditions as SaveWhenStill without the wait, so a move in the last half second before
// closing is not lost.
std::optional<WindowPlacement> PlacementToSaveOnClose(PlacementTrack& track) {
  if (!track.normal || !Differs(track.saved, *track.normal) || !IsLargeEnoughPlacement(*track.normal)) {
    return std::nullopt;
  }
  track.saved = track.normal;
  return track.saved;
}

// Sizes are stored in place of the right and bottom edges: left -8 and right 1272 become x -8 and
// width 1280.
SettingsMap PlacementEntries(const WindowPlacement& placement) {
  return {
      {std::string(keys::kLauncherX), std::to_string(placement.left)},
      {std::string(keys::kLauncherY), std::to_string(placement.top)},
      {std::string(keys::kLauncherWidth), std::to_string(int64_t{placement.right} - placement.left)},
      {std::string(keys::kLauncherHeight), std::to_string(int64_t{placement.bottom} - placement.top)},
      {std::string(keys::kLauncherMaximized), placement.maximized ? "true" : "false"},
  };
}

void PrepareLauncherWindow() {
  // The displays are known only once SDL's video runs; the window starts it next anyway.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) SDL_InitSubSystem(SDL_INIT_VIDEO);
  const LauncherSize size = FirstLauncherWindowSize(ListMonitors());
  // These flags are set before the window exists, so it opens windowed at the size just computed.
  rex::cvar::SetFlagByName(keys::kFullscreen, "false");
  rex::cvar::SetFlagByName(keys::kWindowWidth, std::to_string(size.width));
  rex::cvar::SetFlagByName(keys::kWindowHeight, std::to_string(size.height));
  rex::cvar::SetFlagByName(keys::kMonitor, "0");

  const WindowPlacement saved = ReadLauncherPlacement();
  const bool usable = IsUsableLauncherPlacement(saved, CollectWorkAreas());
  PendingPlacement& pending = PendingLauncherPlacement();
  // A saved maximized state is worth requesting even when its rectangle is not usable; the second
  // argument below tells the two cases apart. A hook that is already set is left alone.
  if (pending.hook || !(usable || saved.maximized)) return;
  RequestLauncherPlacement(saved, usable);
}

// ---- Window placement and fullscreen ------------------------------------------------------------

// Callback 6 says whether there is a native window; the kit's window object behind it is the
// drawer's, which the placement helpers take.
rex::ui::Window* LauncherDialog::NativeWindow() const {
  // Callers must expect null, as when the callback is unset or there is no drawer yet.
  if (!callbacks_.native_window || callbacks_.native_window() == nullptr || imgui_drawer() == nullptr) return nullptr;
  return imgui_drawer()->window();
}

bool LauncherDialog::IsFullscreen() const { return callbacks_.is_fullscreen && callbacks_.is_fullscreen(); }

// The request is recorded before the callback runs, and a newer one replaces a pending one and
// restarts its clock. Without a callback it simply times out in SettleFullscreen.
void LauncherDialog::RequestFullscreen(bool target) {
  fullscreen_request_.target = target;
  fullscreen_request_.pending = true;
  fullscreen_request_.timer_started = false;
  if (callbacks_.set_fullscreen) callbacks_.set_fullscreen(target);
}

void LauncherDialog::RestorePlacement() {
  PendingPlacement& pending = PendingLauncherPlacement();
  pending.hook = false;
  // Taking the flag and clearing it together keeps a later restore from using the same shown
  // placement twice.
  const bool applied = std::exchange(pending.applied, false);
  rex::ui::Window* window = NativeWindow();
  bool minimized = false;
  const std::optional<WindowPlacement> current = ReadWindowPlacement(window, &minimized);
  if (applied) {
    initial_placement_ = pending.shown;
    tracking_ = true;
    // The track is seeded with what was requested, so the window's later rectangle is compared
    // with that.
    track_.saved = pending.shown_requested;
    track_.normal = pending.shown_requested;
    track_.last_change = 0.0;
  } else if (current && !IsFullscreen()) {
    const WindowPlacement saved = ReadLauncherPlacement();
    initial_placement_ = current;
    tracking_ = true;
    track_.last_change = 0.0;
    if (IsUsableLauncherPlacement(saved, CollectWorkAreas())) {
      track_.saved = saved;
      track_.normal = saved;
      ApplyWindowPlacement(window, saved);
    } else {
      // Nothing usable was saved: with both empty, TrackPlacement takes its first observation as
      // the baseline.
      track_.saved.reset();
      track_.normal.reset();
    }
  }
  if (current && minimized && window != nullptr && window->sdl_window() != nullptr) {
    SDL_RestoreWindow(window->sdl_window());
    SDL_RaiseWindow(window->sdl_window());
  }
  // Fullscreen comes last, so the placement is applied while the window is still windowed.
  if (launcher_fullscreen_wanted_) RequestFullscreen(true);
}

void LauncherDialog::SavePlacement(const std::optional<WindowPlacement>& placement) {
  if (!placement) return;
  if (!settings_->SaveNow(PlacementEntries(*placement))) {
    REXLOG_IN("core", spdlog::level::warn, "cvn::(anonymous namespace)::LauncherDialog::SavePlacement",
              "Could not save the launcher window placement");
  }
}

void LauncherDialog::SettleAndTrack(double now) {
  if (placement_waiting_) {
    // Nothing is tracked before the saved placement is on the window: the frame's late arrival
    // would be taken for a move.
    rex::ui::Window* window = NativeWindow();
    // The null test comes first because the hook call dereferences the window. With no window or
    // no hook left there is nothing to wait for.
    if (window == nullptr || PlacementHookProc(*window) || !PendingLauncherPlacement().hook) {
      placement_waiting_ = false;
      RestorePlacement();
    }
    return;
  }
  const bool fullscreen = IsFullscreen();
  // This runs before the owed restore is considered, since that restore waits for the pending flag
  // this call clears.
  const FullscreenSettle settle = SettleFullscreen(fullscreen_request_, fullscreen, now);
  if (restore_owed_) {
    if (!fullscreen && !fullscreen_request_.pending && !settle.waiting) {
      restore_owed_ = false;
      RestorePlacement();
    }
    return;
  }
  if (!tracking_) return;
  rex::ui::Window* window = NativeWindow();
  // The normal placement is put back and this frame is not observed; tracking resumes on a later
  // one.
  if (settle.left_fullscreen && track_.normal) {
    ApplyWindowPlacement(window, *track_.normal);
  } else if (settle.settled_windowed) {
    bool minimized = false;
    if (const std::optional<WindowPlacement> observed = ReadWindowPlacement(window, &minimized)) {
      SavePlacement(TrackPlacement(track_, *observed, minimized, IsFullscreen(), now));
    }
  }
}

void LauncherDialog::ToggleLauncherFullscreen() {
  const bool wanted = callbacks_.is_fullscreen ? !callbacks_.is_fullscreen() : true;
  RequestFullscreen(wanted);
  // RestorePlacement reads this to ask for fullscreen again. A failed write is logged and the
  // switch still goes ahead.
  launcher_fullscreen_wanted_ = wanted;
  if (!settings_->SaveNow({{std::string(keys::kLauncherFullscreen), wanted ? "true" : "false"}})) {
    REXLOG_IN("core", spdlog::level::warn, "cvn::(anonymous namespace)::LauncherDialog::ToggleLauncherFullscreen",
              "Could not save the launcher fullscreen state");
  }
}

void LauncherDialog::ApplyMinimumWindowSize() {
  rex::ui::Window* window = NativeWindow();
  if (window == nullptr) return;
  const ImVec2 minimum = launcher_->MinimumSize();
  if (minimum.x > 0 && minimum.y > 0) {
    // Rounded up, so a minimum of 640.2 becomes 641 and the content is not cut by a fraction.
    window->SetMinimumSize(static_cast<int32_t>(std::ceil(minimum.x)), static_cast<int32_t>(std::ceil(minimum.y)));
  }
}

// Missing sizes read as 0, which FittedWindowSize treats as having no shape, so they are filled
// in. A size that already suits the ratio is left alone.
void LauncherDialog::FitWindowSizeToAspect() {
  const int32_t w = settings_->GetInt(keys::kWindowWidth, 0);
  const int32_t h = settings_->GetInt(keys::kWindowHeight, 0);
  const int32_t m = settings_->Value(keys::kMonitor);
  const uint32_t aspect = StoredAspectRatio(*settings_);
  const std::optional<LauncherSize> size = FittedWindowSize(w, h, aspect, FitMonitor(monitors_, m));
  if (!size) return;
  settings_->Set(keys::kWindowWidth, std::to_string(size->width));
  settings_->Set(keys::kWindowHeight, std::to_string(size->height));
}

void LauncherDialog::HandleFullscreenKey(bool dialog_open) {
  FullscreenKeyInput input;
  // False turns key repeat off, so holding F11 does not toggle again and again.
  input.f11_pressed = compat::IsKeyPressed(compat::Key_F11, false);
  input.play_pending = play_pending_;
  input.request_pending = fullscreen_request_.pending;
  input.dialog_open = dialog_open;
  input.capturing_key = launcher_->IsCapturingKey();
  if (ShouldToggleFullscreenOnF11(input)) ToggleLauncherFullscreen();
}

}  // namespace cvn
