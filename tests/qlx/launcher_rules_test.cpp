// The launcher window's pure rules: its layout, start page and autoplay, tab labels, prompts,
// keys, idle waits, key table and whether it shows at start.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qlx/keys.h"
#include "qlx/launcher_window.h"
#include "qlx/settings_store.h"
#include "qlx/shell.h"

namespace qlx {
namespace {

// ---- Pure pieces --------------------------------------------------------------------------

TEST(LauncherLayoutTest, SizesFollowTheWindowAndTheScale) {
  // The first five fields go into ComputeLauncherLayout and the rest are what it should return. A
  // configured_header of 0 leaves the header to be derived from the window height; any other value
  // here is multiplied by the scale, so 100 at scale 2 gives 200.
  struct Case {
    float w, h, scale, configured_header;
    bool tabs;
    float header, body_top, body_height, sidebar;
  };
  // At 1280x720 the header is a fifth of the height (144) and the sidebar 17% of the width
  // (217.6). Without tabs the body starts 13.2 below the header, which is 0.6 of the 22 margin;
  // with tabs it starts below a 4 gap, the 42 strip and a 10 gap, so 144 + 56 = 200. The limits
  // scale too: at scale 2 the sidebar floor of 170 becomes 340 and overrides 217.6.
  const Case cases[] = {
      {1280, 720, 1, 0, false, 144, 144 + 13.2f, 720 - 157.2f - 78, 217.6f},
      {1280, 720, 1, 0, true, 144, 200, 720 - 200 - 78, 217.6f},
      {600, 300, 1, 0, false, 120, 133.2f, 100, 170},            // floors: header, body, sidebar
      {2560, 1440, 1, 0, false, 190, 203.2f, 1440 - 203.2f - 78, 230},  // ceilings
      {1280, 720, 2, 100, true, 200, 200 + 8 + 84 + 20, 720 - 312 - 156, 340},
  };
  for (const Case& c : cases) {
    const LauncherLayout l = ComputeLauncherLayout(c.w, c.h, c.scale, c.configured_header, c.tabs);
    EXPECT_FLOAT_EQ(l.margin, 22 * c.scale);
    // These values come from sums and fractions of floats, so they get an absolute tolerance
    // instead of the few-ULP match used for the simple products.
    EXPECT_NEAR(l.header_height, c.header, 1e-3) << c.w << "x" << c.h;
    EXPECT_NEAR(l.body_top, c.body_top, 1e-3) << c.w << "x" << c.h;
    EXPECT_NEAR(l.body_height, c.body_height, 1e-3) << c.w << "x" << c.h;
    EXPECT_NEAR(l.sidebar_width, c.sidebar, 1e-3) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(l.bottom_bar_height, 78 * c.scale);
    // The sidebar has a margin on both sides and the page a third one on its right. At 1280 wide
    // and scale 1 the page starts at 44 + 217.6 = 261.6 and is 996.4 wide, ending at 1258, one
    // margin short of the edge.
    EXPECT_FLOAT_EQ(l.page_pos.x, 2 * l.margin + l.sidebar_width);
    EXPECT_FLOAT_EQ(l.page_size.x, c.w - l.sidebar_width - 3 * l.margin);
    EXPECT_FLOAT_EQ(l.bottom_bar_pos.y, c.h - l.bottom_bar_height);
    // The tab strip's position and size are checked just for rows that ask for tabs.
    if (c.tabs) {
      EXPECT_FLOAT_EQ(l.tabs_pos.y, l.header_height + 4 * c.scale);
      EXPECT_FLOAT_EQ(l.tabs_size.y, 42 * c.scale);
    }
  }
  // The buttons take 494 units per unit of scale, measured back from the first argument: 1236 -
  // 494 = 742, and 1236 - 988 = 248.
  EXPECT_FLOAT_EQ(BottomBarButtonsX(1236, 1), 742);
  EXPECT_FLOAT_EQ(BottomBarButtonsX(1236, 2), 248);
}

TEST(LauncherRulesTest, StartPageAndAutoplayValues) {
  // An index past the end becomes the last page and a negative one the first. With zero pages the
  // result is 0, not count - 1, which would be -1.
  EXPECT_EQ(ClampStartPage(7, 3), 2);
  EXPECT_EQ(ClampStartPage(-1, 3), 0);
  EXPECT_EQ(ClampStartPage(1, 3), 1);
  EXPECT_EQ(ClampStartPage(0, 0), 0);
  EXPECT_EQ(ClampStartPage(5, 0), 0);

  struct Case {
    const char* value;
    int frames;
  };
  // A missing or empty value, or one starting with 0, turns autoplay off (-1), so "030" is off and
  // not 30. "1", a negative number or plain text gives the default of 120 frames. Other numbers
  // are the frame count itself, with trailing text ignored and huge values capped at 1 << 30.
  const Case cases[] = {
      {nullptr, -1}, {"", -1}, {"0", -1}, {"030", -1}, {"0x10", -1}, {"1", 120}, {"2", 2},
      {"30", 30},    {"30 frames", 30}, {"yes", 120}, {"-5", 120}, {"99999999999999999999", 1 << 30},
  };
  for (const Case& c : cases) EXPECT_EQ(AutoplayFramesFromEnv(c.value), c.frames) << (c.value ? c.value : "unset");
}

TEST(LauncherRulesTest, TabsUseShortLabelsWhenTheLabelDoesNotFit) {
  const TabEntry both{"Corvane: Gold Edition", "Gold"};
  // An empty short label means there is nothing to fall back to, so the full label stays even at a
  // width of 20.
  const TabEntry no_short{"Corvane 2", ""};
  EXPECT_EQ(TabLabelFor(both, 150, 182, 1), "Corvane: Gold Edition");  // exactly fits with 32 to spare
  EXPECT_EQ(TabLabelFor(both, 150, 181, 1), "Gold");
  EXPECT_EQ(TabLabelFor(both, 150, 200, 2), "Gold");  // 32 × scale
  EXPECT_EQ(TabLabelFor(no_short, 150, 20, 1), "Corvane 2");
}

TEST(LauncherRulesTest, PromptsGetBackWhenEveryButtonPlays) {
  Prompt only_play{"Not verified", {}, "", {{"Play anyway", true, true, nullptr}}};
  AddBackButtonWhenAllPlay(only_play);
  // The size must be asserted before buttons[1] is read, because a failed EXPECT would carry on
  // and index past the end.
  ASSERT_EQ(only_play.buttons.size(), 2u);
  EXPECT_EQ(only_play.buttons[1].label, "Back");
  EXPECT_FALSE(only_play.buttons[1].plays);
  EXPECT_EQ(EscapeButtonIndex(only_play), 1);

  // A prompt without buttons counts as all-play, so it still gets a way out.
  Prompt none;
  AddBackButtonWhenAllPlay(none);
  ASSERT_EQ(none.buttons.size(), 1u);
  EXPECT_EQ(none.buttons[0].label, "Back");

  Prompt mixed{"", {}, "", {{"Play", true, true, nullptr}, {"Install", false, false, nullptr}, {"Later", false, false, nullptr}}};
  AddBackButtonWhenAllPlay(mixed);
  EXPECT_EQ(mixed.buttons.size(), 3u);
  // Escape picks the first button that does not play: "Install" at 1, ahead of "Later" at 2.
  EXPECT_EQ(EscapeButtonIndex(mixed), 1);
  // AddBackButtonWhenAllPlay has not run on this prompt, so Escape has no button to choose and the
  // index is -1.
  EXPECT_EQ(EscapeButtonIndex(Prompt{"", {}, "", {{"Play", false, true, nullptr}}}), -1);
}

TEST(LauncherRulesTest, KeysActOnlyWhenNothingElseOwnsThePress) {
  using A = LauncherKeyAction;
  struct Case {
    const char* what;
    LauncherKeyInput in;
    A action;
  };
  LauncherKeyInput enter;
  enter.enter = true;
  LauncherKeyInput escape;
  escape.escape = true;
  LauncherKeyInput start;
  start.gamepad_start = true;
  // Takes the input by value, so each row gets its own copy with one extra flag set and the shared
  // enter, escape and start stay unchanged.
  const auto with = [](LauncherKeyInput in, bool LauncherKeyInput::*flag) {
    in.*flag = true;
    return in;
  };
  // The navigation cursor holds back Enter, which would activate the highlighted item, but not
  // Start or Escape.
  const Case cases[] = {
      {"nothing", LauncherKeyInput{}, A::kNone},
      {"enter", enter, A::kPlay},
      {"escape", escape, A::kQuit},
      {"start", start, A::kPlay},
      {"enter with the nav cursor", with(enter, &LauncherKeyInput::nav_cursor_visible), A::kNone},
      {"enter on an active item", with(enter, &LauncherKeyInput::item_active), A::kNone},
      {"start with the nav cursor", with(start, &LauncherKeyInput::nav_cursor_visible), A::kPlay},
      {"escape with the nav cursor", with(escape, &LauncherKeyInput::nav_cursor_visible), A::kQuit},
      {"escape while typing", with(escape, &LauncherKeyInput::wants_text_input), A::kNone},
      {"escape under a popup", with(escape, &LauncherKeyInput::popup_open), A::kNone},
      {"start while capturing", with(start, &LauncherKeyInput::capturing_key), A::kNone},
      // The press that ended a capture or closed a confirmation is spent.
      {"escape that ended a capture", with(escape, &LauncherKeyInput::key_consumed_by_widget), A::kNone},
      {"enter that was captured", with(enter, &LauncherKeyInput::key_consumed_by_widget), A::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(DecideLauncherKeys(c.in), c.action) << c.what;
}

TEST(LauncherRulesTest, IdleLoopWaitsForInputUnlessSomethingIsDue) {
  // Infinity stands for no deadline. It also compares equal to itself in EXPECT_DOUBLE_EQ, so the
  // first row can expect an unlimited wait.
  const double inf = std::numeric_limits<double>::infinity();
  const double frame = kLauncherFrameInterval;
  struct Case {
    bool animating;
    double to_deadline, wait;
  };
  // Input asks for nothing here: the window draws what follows it until its picture settles.
  const Case cases[] = {
      {false, inf, inf}, {false, 2.5, 2.5}, {false, -1, 0}, {true, inf, frame}, {true, 0.001, 0.001},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(SecondsUntilNextFrame(c.animating, c.to_deadline), c.wait) << c.animating << " " << c.to_deadline;
  }
}

TEST(KeyTableTest, VirtualKeyCodes) {
  struct Case {
    ImGuiKey key;
    int vk;
  };
  // Runs of keys are checked at their ends, where an off-by-one would show: digits 536 to 545 map
  // to 48 to 57, letters 546 to 571 to 65 to 90. Enter and Keypad Enter (525 and 627) share code
  // 13, so the code alone cannot tell them apart.
  const Case cases[] = {
      {512, 9},   {513, 37},  {514, 39},  {515, 38},  {516, 40},  {517, 33},  {518, 34},  {519, 36},  {520, 35},
      {521, 45},  {522, 46},  {523, 8},   {524, 32},  {525, 13},  {627, 13},  {526, 27},  {527, 162}, {528, 160},
      {529, 164}, {530, 91},  {531, 163}, {532, 161}, {533, 165}, {534, 92},  {535, 93},  {536, 48},  {545, 57},
      {546, 65},  {571, 90},  {572, 112}, {583, 123}, {595, 135}, {596, 222}, {597, 188}, {598, 189}, {599, 190},
      {600, 191}, {601, 186}, {602, 187}, {603, 219}, {604, 220}, {605, 221}, {606, 192}, {607, 20},  {612, 96},
      {621, 105}, {622, 110}, {623, 111}, {624, 106}, {625, 109}, {626, 107},
      // Keys without a code.
      {0, 0},     {511, 0},   {608, 0},   {609, 0},   {610, 0},   {611, 0},   {628, 0},   {631, 0},   {632, 0},
      {700, 0},   {-1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ImGuiKeyToVirtualKey(c.key), c.vk) << c.key;
}

TEST(KeyTableTest, DisplayNames) {
  EXPECT_EQ(KeyDisplayName(525), "Enter");
  EXPECT_EQ(KeyDisplayName(536), "0");
  // Names inside a run come from the offset to its start: 556 - 546 = 10 gives the eleventh
  // letter, K.
  EXPECT_EQ(KeyDisplayName(556), "K");
  EXPECT_EQ(KeyDisplayName(576), "F5");
  EXPECT_EQ(KeyDisplayName(595), "F24");
  EXPECT_EQ(KeyDisplayName(616), "Keypad 4");
  EXPECT_EQ(KeyDisplayName(627), "Keypad Enter");
  // A key can have a name without a virtual-key code: 631 maps to 0 in the test above.
  EXPECT_EQ(KeyDisplayName(631), "Oem 102");
  EXPECT_EQ(KeyDisplayName(632), "");
  EXPECT_EQ(KeyDisplayName(0), "");
}

#ifdef CVN_TEST_SEAMS
// With Shift up, the stored "off" hides the launcher only when the third argument is true and the
// fourth false; either flag the other way shows it regardless.
TEST(ShouldShowLauncherTest, ShiftAndTheSettingDecide) {
  MemorySettings store;
  store.values["cvn_launcher"] = "off";
  qlx::testing::SetShiftHeld(false);
  EXPECT_TRUE(ShouldShowLauncher(store, "cvn_launcher", false, false));
  EXPECT_TRUE(ShouldShowLauncher(store, "cvn_launcher", true, true));
  EXPECT_FALSE(ShouldShowLauncher(store, "cvn_launcher", true, false));
  EXPECT_TRUE(ShouldShowLauncher(store, "missing_key", true, false));  // default on
  qlx::testing::SetShiftHeld(true);
  EXPECT_TRUE(ShouldShowLauncher(store, "cvn_launcher", true, false));
  // The forced Shift state lives outside this test, so it is cleared here to keep it from reaching
  // later ones.
  qlx::testing::SetShiftHeld(std::nullopt);
}
#endif

}  // namespace
}  // namespace qlx
