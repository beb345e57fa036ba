// The application's start-up decisions: launcher or game, game selection, the monitor the
// diagnostics report, flag texts, the unlock-line cap; and the stand-ins it calls (launcher size
// and Play, the modal pointer with Escape, the guest-hook report).

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/corner_overlays.h"
#include "launcher/launcher_achievements.h"
#include "launcher/modal_dialog.h"
#include "platform/game_routing.h"
#include "rex/cvar.h"
#include "rex/testing/capture_sink.h"
#include "rex/ui/ui_event.h"
#include "rex/ui/virtual_key.h"
#include "settings/settings.h"

namespace {

using cvn::GameId;

// The table amounts to shown = !ready || ((launcher || shift) && !skip). For example, a ready game
// with the launcher setting on and skip set gives true && !true, so the game starts directly.
TEST(LauncherDecisionTest, ReadyGamesSkipTheLauncherOnlyWhenNotWantedOrToldToSkip) {
  struct Case {
    bool ready, launcher, shift, skip, shown;
  };
  const Case cases[] = {
      // Not ready: always the launcher.
      {false, false, false, false, true}, {false, false, false, true, true},
      {false, true, true, true, true},    {false, false, true, false, true},
      // Ready: wanted (setting or Shift) and not skipped.
      {true, true, false, false, true},   {true, false, true, false, true},
      {true, true, true, false, true},    {true, false, false, false, false},
      {true, true, false, true, false},   {true, false, true, true, false},
      {true, true, true, true, false},    {true, false, false, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cvn::ShouldShowLauncher(c.ready, c.launcher, c.shift, c.skip), c.shown)
        << "ready=" << c.ready << " launcher=" << c.launcher << " shift=" << c.shift << " skip=" << c.skip;
  }
}

TEST(LauncherDecisionTest, TheSkipFlagAppliesToOneStartOnly) {
  ASSERT_TRUE(rex::cvar::SetFlagByName("cvn_skip_launcher", "true"));
  // Taking the flag returns its value and clears it in one call, so a caller must keep the result:
  // asking again gives false.
  EXPECT_TRUE(cvn::TakeSkipLauncher());
  EXPECT_FALSE(cvn::flags::cvn_skip_launcher);
  EXPECT_FALSE(cvn::TakeSkipLauncher());
}

// A build with its own game selects it whatever the argument or cvn_game say; the folder only
// affects the warning. Without an own game, one found in the folder wins. With neither, the
// selection stays empty, and cvn_game is judged only if the argument gave no warning.
TEST(GameSelectionTest, TheFirstRuleThatAppliesWins) {
  struct Case {
    std::optional<GameId> own;
    std::optional<GameId> found;
    const char* argument;
    const char* cvn_game;
    std::optional<GameId> selected;
    const char* warning;  // empty: none
    bool missing = false;
    // These two are last and default to false, so most rows can leave them out. They describe the
    // folder given by the argument and whether the games folder stood in for it.
    bool games_folder_used = false;
  };
  // In the second row the build wants Cvn2 but /data holds Cvn1: Cvn2 stays selected, and one
  // warning names the folder and the fallback. The bad cvn_game value "nonsense" adds nothing
  // there.
  const Case cases[] = {
      {GameId::Cvn2, GameId::Cvn2, "/data", "nonsense", GameId::Cvn2, ""},
      {GameId::Cvn2, GameId::Cvn1, "/data", "nonsense", GameId::Cvn2,
       "--game_data_root /data does not hold Corvane 2; using the games folder", false, true},
      {GameId::Cvn2, std::nullopt, "/data", "", GameId::Cvn2, "--game_data_root /data does not hold Corvane 2"},
      {GameId::Cvn2, std::nullopt, "/gone", "", GameId::Cvn2,
       "--game_data_root /gone does not exist; using the games folder", true, true},
      {GameId::Cvn2, std::nullopt, "/gone", "", GameId::Cvn2, "--game_data_root /gone does not exist", true},
      {GameId::Cvn2, std::nullopt, "", "", GameId::Cvn2, ""},
      {std::nullopt, std::nullopt, "/gone", "cvn2", std::nullopt,
       "--game_data_root /gone does not exist; using the games folder", true},
      {std::nullopt, GameId::Cvn1, "/data", "cvn2", GameId::Cvn1, ""},
      {std::nullopt, std::nullopt, "/data", "nonsense", std::nullopt,
       "--game_data_root /data does not hold a supported game; using the games folder"},
      {std::nullopt, std::nullopt, "", "cvn2", std::nullopt, ""},
      {std::nullopt, std::nullopt, "", "CVN2", std::nullopt, "cvn_game \"CVN2\" is not a game; selecting cvn1-gold"},
      {std::nullopt, std::nullopt, "", "", std::nullopt, "cvn_game \"\" is not a game; selecting cvn1-gold"},
  };
  for (const Case& c : cases) {
    const cvn::GameSelection selection = cvn::SelectGame({c.own, c.found, c.argument, c.cvn_game, c.missing, c.games_folder_used});
    EXPECT_EQ(selection.select, c.selected) << c.argument << " " << c.cvn_game;
    // The message after << is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    if (std::string(c.warning).empty()) {
      EXPECT_TRUE(selection.warnings.empty()) << selection.warnings.front();
    } else {
      // Must stop the test on a mismatch, because front() below needs an element.
      ASSERT_EQ(selection.warnings.size(), 1u);
      EXPECT_EQ(selection.warnings.front(), c.warning);
    }
  }
}

TEST(LaunchMonitorTest, TheSettingCountsFromOneElseThePrimaryElseTheFirst) {
  cvn::MonitorInfo primary;
  primary.width = 1920;
  primary.primary = true;
  cvn::MonitorInfo second;
  second.x = 1920;
  second.width = 2560;
  const std::vector<cvn::MonitorInfo> monitors = {primary, second};
  // The setting is one-based: 2 means index 1. Both 0 and the out-of-range 3 fall back to the
  // primary monitor.
  EXPECT_EQ(cvn::PickLaunchMonitor(monitors, 2).width, 2560);
  EXPECT_EQ(cvn::PickLaunchMonitor(monitors, 1).width, 1920);
  EXPECT_EQ(cvn::PickLaunchMonitor(monitors, 0).width, 1920);
  EXPECT_EQ(cvn::PickLaunchMonitor(monitors, 3).width, 1920);
  // Neither entry is primary, so the first one is used. Its x of 1920 tells it apart from a
  // default MonitorInfo.
  EXPECT_EQ(cvn::PickLaunchMonitor({second, second}, 0).x, 1920);
  // With no monitors even setting 1 must not index the list; the result is a default entry with a
  // usable scale of 1.
  const cvn::MonitorInfo none = cvn::PickLaunchMonitor({}, 1);
  EXPECT_EQ(none.width, 0);
  EXPECT_FLOAT_EQ(none.scale, 1.0f);
}

TEST(FlagTextTest, OnlyTheFourOffWordsInAnyCaseAreFalse) {
  for (const char* off : {"0", "no", "off", "false", "FALSE", "Off", "nO"}) EXPECT_FALSE(cvn::ParseBoolFlag(off)) << off;
  // Words are matched whole and untrimmed, so " false" and "nope" count as true, as does the empty
  // text.
  for (const char* on : {"", "1", "yes", "true", "on", "2", " false", "nope"}) EXPECT_TRUE(cvn::ParseBoolFlag(on)) << on;
}

TEST(ControllerNamesTest, NamesAreJoinedAndEmptyOnesSkipped) {
  EXPECT_EQ(cvn::JoinControllerNames({}), "");
  // The empty name in the middle must not leave a doubled separator.
  EXPECT_EQ(cvn::JoinControllerNames({"Pad A", "", "Pad B"}), "Pad A, Pad B");
}

TEST(AchievementLinesTest, OnlyTheFirstSixteenUnlocksOfTheProcessAreLogged) {
  std::atomic<uint32_t> counter{0};
  int logged = 0;
  // The first 16 calls on a counter return true and the other 24 return false. The counter belongs
  // to the caller, so this test does not use up the process's own allowance.
  for (int i = 0; i < 40; ++i) logged += cvn::CountLoggedUnlock(counter) ? 1 : 0;
  EXPECT_EQ(logged, 16);
}

TEST(FrameCounterTest, TheBindTogglesTheCounterFlag) {
  // Compared with the value found here rather than a fixed default; the second call also puts the
  // flag back for later tests.
  const bool before = cvn::flags::cvn_show_frame_counter;
  cvn::CreateFrameCounter();
  EXPECT_EQ(cvn::flags::cvn_show_frame_counter, !before);
  cvn::CreateFrameCounter();
  EXPECT_EQ(cvn::flags::cvn_show_frame_counter, before);
}

}  // namespace
