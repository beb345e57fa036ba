/*
 * Checks the launcher's window rules as plain functions: the first window's size, whether a
 * placement is usable, the size fitted to an aspect ratio and monitor, and how fullscreen switches
 * and window moves settle. No window is opened; small helpers build the monitors and rectangles,
 * and the time is passed in as seconds, so timeouts run without waiting. The fullscreen and
 * tracking tests are sequences: a call changes the request or track that the next one reads, so
 * the order and times of the calls matter.
 */
#include <gtest/gtest.h>

#include <vector>

#include "launcher/launcher.h"

namespace {

using cvn::FirstLauncherWindowSize;
using cvn::FittedWindowSize;
using cvn::FullscreenRequest;
using cvn::LauncherSize;
using cvn::MonitorInfo;
using cvn::PlacementTrack;
using cvn::WindowPlacement;
using cvn::WorkArea;

MonitorInfo Monitor(int32_t width, int32_t height, int32_t work_width, int32_t work_height, float scale,
                    bool primary = true) {
  MonitorInfo monitor;
  monitor.width = width;
  monitor.height = height;
  monitor.work_width = work_width;
  monitor.work_height = work_height;
  monitor.scale = scale;
  monitor.primary = primary;
  return monitor;
}

// Takes a position and a size but stores edges: Rect(-1180, 100, 1280, 720) has its right edge at
// 100 and its bottom edge at 820.
WindowPlacement Rect(int32_t left, int32_t top, int32_t width, int32_t height, bool maximized = false) {
  return {left, top, left + width, top + height, maximized};
}

TEST(LauncherFirstSize, FollowsTheFirstWorkAreaWithinTheCap) {
  struct Case {
    std::vector<MonitorInfo> monitors;
    LauncherSize expected;
  };
  // The sizes are 90 % of the work area divided by the scale, in whole pixels: 1280 x 760 at scale
  // 2 is 640 x 380, which gives 576 x 342. The first row would come to 1536 x 864 and stops at the
  // cap, which is also the answer when there is no monitor or its work area is empty.
  const Case cases[] = {
      {{Monitor(2560, 1440, 2560, 1440, 1.5f)}, {1280, 720}},  // capped
      {{Monitor(1366, 768, 1366, 728, 1.0f)}, {1229, 655}},
      {{Monitor(1280, 800, 1280, 760, 2.0f)}, {576, 342}},
      {{Monitor(1280, 800, 1280, 760, 0.0f)}, {1152, 684}},  // no scale: 1
      {{}, {1280, 720}},
      {{Monitor(0, 0, 0, 0, 1.0f)}, {1280, 720}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstLauncherWindowSize(c.monitors), c.expected);
  }
}

TEST(LauncherPlacementRule, NeedsSizeAndOverlapWithAWorkArea) {
  const std::vector<WorkArea> areas = {{0, 0, 1920, 1040}, {1920, 0, 3840, 1080}};
  struct Case {
    WindowPlacement placement;
    bool usable;
  };
  // The limits are tried from both sides: 320 x 240 is the least size, and the overlap must be at
  // least 100 px across and 50 px down. A top edge at 990 leaves 50 px above the first area's
  // bottom at 1040. The last row lies wholly outside the first area but covers 340 px of the
  // second, so one area with enough overlap is sufficient.
  const Case cases[] = {
      {Rect(100, 100, 1280, 720), true},
      {Rect(100, 100, 319, 720), false},   // too narrow
      {Rect(100, 100, 800, 239), false},   // too low
      {Rect(100, 100, 320, 240), true},
      {Rect(-1180, 100, 1280, 720), true},   // 100 px across
      {Rect(-1181, 100, 1280, 720), false},  // 99 px across
      {Rect(100, 990, 800, 600), true},      // 50 px down
      {Rect(100, 991, 800, 600), false},     // 49 px down
      {Rect(4000, 100, 800, 600), false},    // off every display
      {Rect(3500, 100, 800, 600), true},     // on the second display
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cvn::IsUsableLauncherPlacement(cases[i].placement, areas), cases[i].usable) << "case " << i;
  }
  EXPECT_FALSE(cvn::IsUsableLauncherPlacement(Rect(100, 100, 1280, 720), {}));
}

TEST(LauncherWindowSizeFit, KeepsSizesInShapeAndFitsOthersToTheMonitor) {
  const uint32_t k16x9 = cvn::FindAspectRatio("16:9");
  const uint32_t k16x10 = cvn::FindAspectRatio("16:10");
  const uint32_t k21x9 = cvn::FindAspectRatio("21:9");
  const MonitorInfo full_hd = Monitor(1920, 1080, 1920, 1040, 1.0f);
  const MonitorInfo hd_plus = Monitor(1600, 900, 1600, 860, 1.0f);
  struct Case {
    int32_t w, h;
    uint32_t aspect;
    const MonitorInfo* monitor;
    std::optional<LauncherSize> expected;
  };
  // An empty result means the size is kept. For 21:9, a height of 720 needs a width of 1680, which
  // fits full_hd but not the 1600 of hd_plus, where the answer drops to 1260 x 540. A null monitor
  // sets no limit, and 0 x 0 has no shape to keep, so it becomes 1280 x 720.
  const Case cases[] = {
      {1280, 720, k21x9, &full_hd, LauncherSize{1680, 720}},
      {1280, 720, k21x9, &hd_plus, LauncherSize{1260, 540}},
      {1280, 800, k16x10, &full_hd, std::nullopt},
      {1280, 720, k16x9, &full_hd, std::nullopt},
      {1281, 720, k16x9, &full_hd, std::nullopt},  // within 1 %
      {1280, 720, k21x9, nullptr, LauncherSize{1680, 720}},
      {0, 0, k16x9, &full_hd, LauncherSize{1280, 720}},
      {1680, 720, k21x9, &hd_plus, std::nullopt},  // in shape, even if it does not fit
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(FittedWindowSize(c.w, c.h, c.aspect, c.monitor), c.expected) << "case " << i;
  }
  // An unknown name gives the same value as 16:9, so a caller cannot tell the two apart.
  EXPECT_EQ(cvn::FindAspectRatio("bogus"), k16x9);
}

TEST(LauncherWindowSizeFit, PicksTheMonitorTheSettingNames) {
  const std::vector<MonitorInfo> monitors = {Monitor(1920, 1080, 1920, 1040, 1.0f, false),
                                             Monitor(1600, 900, 1600, 860, 1.0f, true)};
  // The setting counts monitors from 1; 0 and numbers past the end fall back to the primary. The
  // primary is second here, so a fallback to the first entry would fail. The result points into
  // the vector and is valid only as long as its elements stay in place.
  EXPECT_EQ(cvn::FitMonitor(monitors, 1), &monitors[0]);
  EXPECT_EQ(cvn::FitMonitor(monitors, 2), &monitors[1]);
  EXPECT_EQ(cvn::FitMonitor(monitors, 0), &monitors[1]);  // the primary
  EXPECT_EQ(cvn::FitMonitor(monitors, 3), &monitors[1]);
  EXPECT_EQ(cvn::FitMonitor({}, 1), nullptr);
  EXPECT_EQ(sizeof(cvn::WindowSizeChoice) / sizeof(cvn::WindowSizeChoice[0]), 22u);
}

TEST(LauncherFullscreenRequest, SettlesWhenMetOrGivesUpAfterTheTimeout) {
  // The wait is measured from the first call at 10.0, not from the 0.0 stored in the request,
  // which would make it look 10 s late at once. The limit of 1.5 s is inclusive: 11.4 still waits
  // and 11.5 gives up.
  FullscreenRequest request{true, true, 0.0, false};
  auto settle = cvn::SettleFullscreen(request, false, 10.0);  // the timer starts now
  EXPECT_TRUE(settle.waiting);
  settle = cvn::SettleFullscreen(request, false, 11.4);
  EXPECT_TRUE(settle.waiting);
  settle = cvn::SettleFullscreen(request, false, 11.5);  // given up
  EXPECT_FALSE(request.pending);
  EXPECT_FALSE(settle.waiting);
  EXPECT_TRUE(settle.settled_windowed);

  FullscreenRequest leave{false, true, 0.0, false};
  settle = cvn::SettleFullscreen(leave, true, 3.0);
  EXPECT_TRUE(settle.waiting);
  settle = cvn::SettleFullscreen(leave, false, 3.2);
  EXPECT_TRUE(settle.left_fullscreen);
  EXPECT_FALSE(leave.pending);

  FullscreenRequest none;
  EXPECT_TRUE(cvn::SettleFullscreen(none, false, 1.0).settled_windowed);
  EXPECT_FALSE(cvn::SettleFullscreen(none, true, 1.0).settled_windowed);
}

TEST(LauncherPlacementTracking, WritesOnlyOnceTheWindowHasBeenStill) {
  PlacementTrack track;
  // The first observation is the baseline, not written.
  EXPECT_FALSE(cvn::TrackPlacement(track, Rect(10, 10, 800, 600), false, false, 1.0));
  ASSERT_TRUE(track.saved);
  // A continuous move: nothing while it changes every frame.
  for (int i = 1; i <= 30; ++i) {
    EXPECT_FALSE(cvn::TrackPlacement(track, Rect(10 + i, 10, 800, 600), false, false, 1.0 + i / 60.0));
  }
  // The last move came at 1.5 s and restarted the wait, so 1.99 s is too early and 2.0 s writes.
  // These values are exact in binary, so rounding cannot shift the comparison at the boundary.
  const double stopped = 1.0 + 30 / 60.0;
  EXPECT_FALSE(cvn::TrackPlacement(track, Rect(40, 10, 800, 600), false, false, stopped + 0.49));
  const auto written = cvn::TrackPlacement(track, Rect(40, 10, 800, 600), false, false, stopped + 0.5);
  ASSERT_TRUE(written);
  EXPECT_TRUE(cvn::SamePlacement(*written, Rect(40, 10, 800, 600)));
  EXPECT_FALSE(cvn::TrackPlacement(track, Rect(40, 10, 800, 600), false, false, stopped + 2.0));
}

TEST(LauncherPlacementTracking, MaximisingKeepsTheNormalRectangle) {
  PlacementTrack track;
  cvn::TrackPlacement(track, Rect(50, 60, 900, 700), false, false, 0.0);
  const auto written = cvn::TrackPlacement(track, Rect(0, 0, 1920, 1040, true), false, false, 1.0);
  EXPECT_FALSE(written);  // just changed
  const auto later = cvn::TrackPlacement(track, Rect(0, 0, 1920, 1040, true), false, false, 1.6);
  ASSERT_TRUE(later);
  // The maximized flag is joined to the last normal rectangle, so leaving the maximized state can
  // bring back 900 x 700 at 50, 60 instead of the full work area.
  EXPECT_TRUE(cvn::SamePlacement(*later, Rect(50, 60, 900, 700, true)));
}

TEST(LauncherPlacementTracking, SmallWindowsAreNotSavedAndCloseSavesChanges) {
  PlacementTrack track;
  cvn::TrackPlacement(track, Rect(0, 0, 800, 600), false, false, 0.0);
  cvn::TrackPlacement(track, Rect(0, 0, 200, 100), false, false, 1.0);
  EXPECT_FALSE(cvn::TrackPlacement(track, Rect(0, 0, 200, 100), false, false, 5.0));
  EXPECT_FALSE(cvn::PlacementToSaveOnClose(track));

  // This size has been seen only once, so the half second has not passed; closing returns it
  // without that wait. The close call also updates track.saved, which is why a second call has
  // nothing to return.
  cvn::TrackPlacement(track, Rect(5, 5, 640, 480), false, false, 6.0);
  const auto on_close = cvn::PlacementToSaveOnClose(track);
  ASSERT_TRUE(on_close);
  EXPECT_TRUE(cvn::SamePlacement(*track.saved, Rect(5, 5, 640, 480)));
  EXPECT_FALSE(cvn::PlacementToSaveOnClose(track));  // nothing new
}

TEST(LauncherPlacementTracking, WritesTheFivePlacementKeys) {
  // The width and height are worked back from the edges: a right edge of 1004 less a left edge of
  // -20 gives 1024.
  const cvn::SettingsMap entries = cvn::PlacementEntries(Rect(-20, 30, 1024, 700, true));
  EXPECT_EQ(entries.at("cvn_launcher_x"), "-20");
  EXPECT_EQ(entries.at("cvn_launcher_y"), "30");
  EXPECT_EQ(entries.at("cvn_launcher_width"), "1024");
  EXPECT_EQ(entries.at("cvn_launcher_height"), "700");
  EXPECT_EQ(entries.at("cvn_launcher_maximized"), "true");
  EXPECT_EQ(entries.size(), 5u);
}

}  // namespace
