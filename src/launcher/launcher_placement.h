// The bundle launcher window's first size, saved placement and own fullscreen (pure):
// launcher_placement.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "settings/settings.h"

namespace cvn {

// ---- Window size, placement and fullscreen (pure) ---------------------------------------------

struct LauncherSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const LauncherSize&) const = default;
};

// 90% of the first display's work area over its scale, at most 1280 x 720; 1280 x 720 without one.
LauncherSize FirstLauncherWindowSize(const std::vector<MonitorInfo>& monitors);

// At least 320 x 240 and overlapping a work area by more than 99 px across and 49 px down.
bool IsUsableLauncherPlacement(const WindowPlacement& placement, const std::vector<WorkArea>& areas);
bool IsLargeEnoughPlacement(const WindowPlacement& placement);

struct WindowSizeRow {
  int32_t width;
  int32_t height;
  uint32_t aspect;
};
extern const WindowSizeRow WindowSizeChoice[22];

// The monitor the `monitor` setting names (1-based), else the first primary, else the first.
const MonitorInfo* FitMonitor(const std::vector<MonitorInfo>& monitors, int32_t setting);
// The window size that suits aspect row `aspect` on `monitor`; none when (w, h) already has the
// ratio's shape.
std::optional<LauncherSize> FittedWindowSize(int32_t w, int32_t h, uint32_t aspect, const MonitorInfo* monitor);

// A fullscreen request and how it settled this frame.
struct FullscreenRequest {
  bool target = false;
  bool pending = false;
  double request_time = 0.0;
  bool timer_started = false;
};
struct FullscreenSettle {
  bool left_fullscreen = false;   // a windowed request was met this frame
  bool settled_windowed = false;  // windowed and not waiting for a request
  bool waiting = false;
};
FullscreenSettle SettleFullscreen(FullscreenRequest& request, bool fullscreen, double now);

// The launcher's remembered placement: the last written one and the current normal one.
struct PlacementTrack {
  std::optional<WindowPlacement> saved;
  std::optional<WindowPlacement> normal;
  double last_change = 0.0;
};
bool SamePlacement(const WindowPlacement& a, const WindowPlacement& b);
// One observation of the window; returns the placement to write now, if any.
std::optional<WindowPlacement> TrackPlacement(PlacementTrack& track, const WindowPlacement& observed,
                                              bool minimized, bool fullscreen, double now);
// What Finish and the update hand-off write: the normal placement when it differs from the saved
// one and is large enough (it becomes the saved one).
std::optional<WindowPlacement> PlacementToSaveOnClose(PlacementTrack& track);
inline constexpr double kPlacementStillSeconds = 0.5;

// The five placement keys of a placement.
SettingsMap PlacementEntries(const WindowPlacement& placement);

}  // namespace cvn
