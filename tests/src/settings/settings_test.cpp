// Settings flags, key tables, value rules and the settings store's layering and loading.
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "fixtures/temp_dir.h"
#include "rex/cvar.h"
#include "rex/testing/capture_sink.h"

namespace cvn {
namespace {

namespace fs = std::filesystem;
using cvn::fixtures::WriteFile;

// Tests the settings from the lowest level up: the registered flags, the constant tables, the
// functions that repair or derive values, and the store built on them. Load fills the store's
// shared and per-game maps from flags and files and keeps a baseline of each; Set and
// ResetToDefaults change the current maps, and Save writes what differs from the baselines. The
// flags are global to the process, so the fixtures reset them before and after a test, and a flag
// that Load should see must be set before the call. Warnings are checked as captured log text,
// which names the settings file and its line, counted from one.
void ResetManagedFlags() {
  for (std::string_view name : kSettingsFlagNames) rex::cvar::ResetToDefault(name);
  for (const std::string& name : PlayerSettingKeys) rex::cvar::ResetToDefault(name);
}

// Holds a fresh folder for as long as the object lives. As a fixture member it is made anew for
// each test, so files of one test cannot reach another.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "cvn-settings-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside the string itself and returns a pointer into it; path_
    // takes a copy before the string is gone.
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code error;
    // A destructor must not throw, hence the overload that reports through an error code.
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Resets on both sides of a test: before, because other tests in the program may have set flags,
// and after, so as not to pass its own on.
class SettingsFlagsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetManagedFlags(); }
  void TearDown() override { ResetManagedFlags(); }
};

TEST_F(SettingsFlagsTest, RegisteredInTableOrderWithTheirEntries) {
  std::vector<std::string> ours;
  // Keeps the order in which the registry lists the flags and filters by category and prefix, so
  // the comparison below also catches a flag that was moved, added or dropped.
  for (const std::string& name : rex::cvar::ListFlags()) {
    // detailed_logging shares the category but belongs to the session logs.
    if (rex::cvar::CategoryOf(name) == kSettingsFlagCategory && name.rfind("cvn_", 0) == 0) {
      ours.push_back(name);
    }
  }
  // Every program registers the same 26, in this order: the order corvane.toml lists them in.
  const std::vector<std::string> expected = {
      "cvn_launcher", "cvn_game", "cvn_games_root", "cvn_skip_launcher", "cvn_launcher_handoff",
      "cvn_skip_intro", "cvn_frame_rate", "cvn_show_fps", "cvn_show_render_resolution",
      "cvn_show_frame_counter", "cvn_msaa_compatibility", "cvn_hd_text", "cvn_aspect_ratio",
      "cvn_upscaler", "cvn_upscale_quality", "cvn_graphics_adapter", "cvn_player_1_name",
      "cvn_player_2_name", "cvn_player_3_name", "cvn_player_4_name", "cvn_launcher_x", "cvn_launcher_y",
      "cvn_launcher_width", "cvn_launcher_height", "cvn_launcher_maximized", "cvn_launcher_fullscreen"};
  EXPECT_EQ(ours, expected);
  // The constant table must agree with the registry name by name, since the resets above walk that
  // table to find the flags.
  EXPECT_EQ(std::vector<std::string>(kSettingsFlagNames.begin(), kSettingsFlagNames.end()), expected);

  struct Case {
    std::string_view name;
    uint32_t kind;
    std::string_view default_text;
  };
  // A sample across the three kinds: boolean, 32-bit integer and text. Defaults are compared as
  // text, the form in which the registry keeps them.
  const Case cases[] = {
      {"cvn_launcher", rex::cvar::kKindBool, "true"},
      {"cvn_game", rex::cvar::kKindText, "cvn1-gold"},
      {"cvn_games_root", rex::cvar::kKindText, ""},
      {"cvn_frame_rate", rex::cvar::kKindInt32, "60"},
      {"cvn_show_fps", rex::cvar::kKindBool, "true"},
      {"cvn_hd_text", rex::cvar::kKindBool, "true"},
      {"cvn_aspect_ratio", rex::cvar::kKindText, "16:9"},
      {"cvn_upscaler", rex::cvar::kKindText, "off"},
      {"cvn_upscale_quality", rex::cvar::kKindText, "native"},
      {"cvn_graphics_adapter", rex::cvar::kKindText, "auto"},
      {"cvn_player_3_name", rex::cvar::kKindText, "Player 3"},
      {"cvn_launcher_height", rex::cvar::kKindInt32, "0"},
      {"cvn_launcher_fullscreen", rex::cvar::kKindBool, "false"},
  };
  for (const Case& c : cases) {
    const rex::cvar::FlagEntry* entry = rex::cvar::GetFlagInfo(c.name);
    // Stops the test when the flag is missing, because the next lines read through the pointer.
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->kind, c.kind) << c.name;
    EXPECT_EQ(entry->default_text, c.default_text) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(entry->lifecycle), 1u) << c.name;
    // The source is 0 while nothing has set the flag since its reset; a command-line value would
    // show here as a different source.
    EXPECT_EQ(entry->value_source, 0u) << c.name;
    EXPECT_EQ(rex::cvar::GetFlagByName(c.name), c.default_text) << c.name;
  }
  EXPECT_EQ(rex::cvar::GetFlagInfo("cvn_skip_intro")->help, "Start directly at the title screen");
}

TEST_F(SettingsFlagsTest, BoolTexts) {
  // Setting a boolean flag succeeds with any of these texts. The exact lower-case words yes and
  // true and the digit 1 give true, and the rest, even Yes and TRUE, quietly give false.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"yes", "true"}, {"true", "true"}, {"1", "true"},   {"Yes", "false"},
      {"on", "false"}, {"0", "false"},   {"", "false"},   {"TRUE", "false"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_TRUE(rex::cvar::SetFlagByName("cvn_show_fps", text)) << text;
    EXPECT_EQ(rex::cvar::GetFlagByName("cvn_show_fps"), expected) << text;
  }
}

TEST_F(SettingsFlagsTest, IntegerTexts) {
  struct Case {
    std::string_view text;
    bool accepted;
    std::string_view after;  // the flag's text afterwards; the previous value was "7"
  };
  // Digits are read up to the first other character, so 60fps gives 60. A leading blank or plus
  // sign, a lone minus and a number outside the 32-bit range are refused. What is stored is the
  // number, so 060 reads back as 60 and -0 as 0.
  const Case cases[] = {
      {"-0", true, "0"},
      {"2147483647", true, "2147483647"},
      {"-2147483648", true, "-2147483648"},
      {"2147483648", false, "7"},
      {"-2147483649", false, "7"},
      {"99999999999999999999", false, "7"},
      {"60fps", true, "60"},
      {"060", true, "60"},
      {" 60", false, "7"},
      {"+60", false, "7"},
      {"", false, "7"},
      {"-", false, "7"},
      {"-x", false, "7"},
  };
  for (const Case& c : cases) {
    // Starts each row from 7, a value no row produces, so a refused text can be told from one that
    // was taken.
    ASSERT_TRUE(rex::cvar::SetFlagByName("cvn_launcher_x", "7"));
    EXPECT_EQ(rex::cvar::SetFlagByName("cvn_launcher_x", c.text), c.accepted) << c.text;
    EXPECT_EQ(rex::cvar::GetFlagByName("cvn_launcher_x"), c.after) << c.text;
  }
  ASSERT_TRUE(rex::cvar::SetFlagByName("cvn_frame_rate", "144"));
  // The typed variable that the program reads changes together with the registry's text.
  EXPECT_EQ(flags::cvn_frame_rate, 144);
}

TEST_F(SettingsFlagsTest, TextIsStoredUnchanged) {
  EXPECT_TRUE(rex::cvar::SetFlagByName("cvn_games_root", ""));
  EXPECT_EQ(flags::cvn_games_root, "");
  // Blanks at the ends, quotes, a backslash and a non-ASCII letter all stay. Trimming and the
  // check of player names belong to the value rules, not to the flag.
  EXPECT_TRUE(rex::cvar::SetFlagByName("cvn_player_2_name", "  \"Zoë\" \\ "));
  EXPECT_EQ(rex::cvar::GetFlagByName("cvn_player_2_name"), "  \"Zoë\" \\ ");
}

TEST_F(SettingsFlagsTest, OneShotFlagsResetWhenTaken) {
  // Even a value from the command line is used up by the first call; otherwise the second would
  // answer true again.
  rex::cvar::SetFlagFromCommandLine("cvn_skip_launcher", "true");
  EXPECT_TRUE(TakeSkipLauncher());
  EXPECT_EQ(rex::cvar::GetFlagByName("cvn_skip_launcher"), "false");
  EXPECT_FALSE(TakeSkipLauncher());
  rex::cvar::SetFlagByName("cvn_launcher_handoff", "true");
  EXPECT_TRUE(TakeLauncherHandoff());
  EXPECT_FALSE(flags::cvn_launcher_handoff);
  // Taking the flag resets its source as well as its value, so it looks as if it had never been
  // set.
  EXPECT_EQ(rex::cvar::GetFlagInfo("cvn_launcher_handoff")->value_source, 0u);
}

TEST(SettingsKeyTables, PlayerSettingKeys) {
  // The positions below split the list: mnk_mode at 22, the 24 key bindings from 23 to 46 and the
  // four player names from 47 to 50, which makes 51.
  ASSERT_EQ(PlayerSettingKeys.size(), 51u);
  EXPECT_EQ(PlayerSettingKeys[0], "cvn_launcher");
  EXPECT_EQ(PlayerSettingKeys[22], "mnk_mode");
  EXPECT_EQ(PlayerSettingKeys[23], "keybind_a");
  EXPECT_EQ(PlayerSettingKeys[46], "keybind_start");
  EXPECT_EQ(PlayerSettingKeys[47], "cvn_player_1_name");
  EXPECT_EQ(PlayerSettingKeys[50], "cvn_player_4_name");
  // Window placement, the one-shot flags and the games folder are registered flags but no player
  // settings, so code that walks PlayerSettingKeys leaves them alone.
  for (std::string_view absent : {"cvn_games_root", "cvn_skip_launcher", "cvn_launcher_handoff",
                                  "cvn_launcher_x", "cvn_launcher_fullscreen"}) {
    EXPECT_EQ(std::count(PlayerSettingKeys.begin(), PlayerSettingKeys.end(), absent), 0) << absent;
  }
  // The order counts here too, since whole vectors are compared.
  EXPECT_EQ(WindowRestartKeys, (std::vector<std::string>{
                                   "window_width", "window_height", "monitor",
                                   "d3d12_allow_variable_refresh_rate_and_tearing",
                                   "cvn_graphics_adapter"}));
  for (std::string_view key : PerGameSettingKeys) EXPECT_TRUE(IsPerGameKey(key)) << key;
  EXPECT_FALSE(IsPerGameKey("cvn_show_fps"));
  // Keys are matched with their case; a different spelling is not a per-game key and would be
  // treated as shared.
  EXPECT_FALSE(IsPerGameKey("CVN_FRAME_RATE"));
}

TEST(SettingsKeyTables, RowsOfTheConstantTables) {
  EXPECT_EQ(KeyBindingRow[0].flag, "keybind_a");
  EXPECT_EQ(KeyBindingRow[0].default_keys, "Semicolon,Space");
  EXPECT_EQ(KeyBindingRow[18].default_keys, "Shift+Up");
  EXPECT_EQ(KeyBindingRow[23].label, "Menu / Start");
  EXPECT_EQ(KeyBindingRow[23].default_keys, "X,Return");
  // A row whose flag nobody registers would offer a binding that cannot be stored, so the whole
  // table is checked against the registry.
  for (const KeyBindingInfo& row : KeyBindingRow) {
    EXPECT_NE(rex::cvar::GetFlagInfo(row.flag), nullptr) << row.flag;
  }
  // The first player's row is the one with forward_default set; the loop makes sure that no other
  // row has it.
  EXPECT_EQ(PlayerNameSetting[0].forward_default, 1u);
  for (size_t i = 1; i < PlayerNameSetting.size(); ++i) {
    EXPECT_EQ(PlayerNameSetting[i].forward_default, 0u);
  }
  EXPECT_EQ(PlayerNameSetting[3].kit_flag, "local_player_4_name");
  EXPECT_EQ(AspectRatioChoice[3].label, "32:9 Super Ultrawide");
  EXPECT_EQ(AspectRatioChoice[5].default_window_height, 1024u);
  EXPECT_EQ(UpscaleQualityChoice[2].scale, 1.7);
}

TEST(SettingsKeyTables, LookupsAndLabels) {
  // A key that does not match exactly gives row 0, which is 16:9. That covers a slash in place of
  // the colon, an unknown ratio, a trailing blank and an empty text, so a caller never gets an id
  // without a row.
  const std::pair<std::string_view, uint32_t> aspects[] = {
      {"16:9", 0}, {"16:10", 1}, {"21:9", 2}, {"32:9", 3}, {"4:3", 4},
      {"5:4", 5},  {"16/9", 0},  {"2:1", 0},  {"21:9 ", 0}, {"", 0},
  };
  for (const auto& [key, id] : aspects) EXPECT_EQ(FindAspectRatio(key), id) << key;
  // The six ratios have ids 0 to 5. An id of 6 is past the end and gives the first row.
  EXPECT_EQ(AspectRatioRow(6).key, "16:9");
  EXPECT_EQ(FindUpscaleQuality("balanced"), 2u);
  EXPECT_EQ(FindUpscaleQuality("Balanced"), 0u);
  // The same fallback for upscale quality: an id past the table gives native.
  EXPECT_EQ(UpscaleQualityRow(4).key, "native");

  // The second argument is the game's original rate. Zero means no limit and is tested first, so 0
  // with an original rate of 0 is still Unlimited and not marked as original.
  EXPECT_EQ(FrameRateLabel(0, 30), "Unlimited");
  EXPECT_EQ(FrameRateLabel(0, 0), "Unlimited");
  EXPECT_EQ(FrameRateLabel(30, 30), "30 - Original");
  EXPECT_EQ(FrameRateLabel(60, 30), "60");
  EXPECT_EQ(FrameRateLabel(-5, 30), "-5");
  // 75 is a number but not one of the offered rates, so 60 is used; 0 is an offered choice and
  // stays.
  EXPECT_EQ(EffectiveFrameRate(75), 60);
  EXPECT_EQ(EffectiveFrameRate(0), 0);
  EXPECT_EQ(EffectiveFrameRate(240), 240);
}

TEST(SettingsValueRules, FrameRateRule) {
  // A stricter end and a looser start than the integer flags have: 90.000000 is refused for what
  // follows the digits, while a leading blank or plus sign is accepted, so +120 gives 120. A
  // number that is no choice, such as 75, and one too large to read both give 60.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"75", "60"},  {"abc", "60"}, {"-30", "60"}, {"100001", "60"}, {"60 ", "60"},
      {"", "60"},    {"0", "0"},    {"060", "60"}, {" 90", "90"},    {"144", "144"},
      {"+120", "120"}, {"90.000000", "60"}, {"99999999999999999999", "60"}, {"-0", "0"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(NormalizeFrameRateText(text), expected) << "'" << text << "'";
  }
}

TEST(SettingsValueRules, AspectRule) {
  // Unknown texts become 16:9 and known keys come back unchanged, so applying the rule twice gives
  // the same result as applying it once.
  EXPECT_EQ(NormalizeAspectRatioText("2:1"), "16:9");
  EXPECT_EQ(NormalizeAspectRatioText("16/9"), "16:9");
  EXPECT_EQ(NormalizeAspectRatioText("21:9"), "21:9");
  EXPECT_EQ(NormalizeAspectRatioText("5:4"), "5:4");
}

TEST(SettingsValueRules, PlayerNameRule) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The limit is 15 bytes of UTF-8, not 15 characters: five dashes of three bytes each just fit,
  // and one more exclamation mark makes 16. Blanks around the name are left out of the count.
  // Malformed sequences and control characters, including U+0085, make a name invalid, but the
  // no-break space U+00A0 does not.
  const Case cases[] = {
      {"Player 1", true},
      {std::string(15, 'a'), true},
      {std::string(16, 'a'), false},
      {"  " + std::string(15, 'b') + "  ", true},  // blanks around do not count
      {"", false},
      {"     ", false},
      {"Tab\there", false},
      {"Bad\x80", false},            // lone continuation byte
      {"\xC3", false},               // lead byte without its continuation
      {"Zo\xC3\xAB", true},          // ë
      {"\xC0\xAF", false},           // overlong '/'
      {"\xE0\x80\xAF", false},       // overlong, three bytes
      {"\xED\xA0\x80", false},       // surrogate
      {"\xF4\x90\x80\x80", false},   // above U+10FFFF
      {"\xF0\x9F\x98\x80", true},    // emoji
      {"Del\x7F", false},
      {"C1\xC2\x85", false},         // U+0085
      {"\xC2\xA0nbsp", true},        // U+00A0 is no control character
      {"\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94", true},  // 15 bytes
      {"\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94!", false},
      {"a\nb", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidPlayerName(c.name), c.valid) << c.name;
  EXPECT_EQ(TrimBlanks("  Ann  "), "Ann");
  // Only spaces are trimmed. A tab stays in the text, which lets the name rule find it and refuse
  // the name.
  EXPECT_EQ(TrimBlanks("\tAnn "), "\tAnn");
}

TEST(SettingsValueRules, RenderSizesAndShaderWait) {
  // Widths for a picture 720 lines high. At 21:9 that is 720 * 21 / 9 = 1680; at 5:4 the exact
  // width would be 900, and 896 is expected, a multiple of 16 like the other widths.
  const std::pair<std::string_view, uint32_t> widths[] = {
      {"16:9", 1280}, {"16:10", 1152}, {"21:9", 1680}, {"32:9", 2560}, {"4:3", 960}, {"5:4", 896}};
  for (const auto& [key, width] : widths) {
    EXPECT_EQ(RenderWidth(AspectRatioRow(FindAspectRatio(key))), width) << key;
  }
  // Dividing by the scale rarely gives a usable size: 1280 / 1.5 is about 853 and becomes 848, and
  // 720 / 1.7 is about 423.5 and becomes 424. The widths here are multiples of 16 and the heights
  // multiples of 8.
  const std::pair<double, std::pair<uint32_t, uint32_t>> sources[] = {
      {1.0, {1280, 720}}, {1.5, {848, 480}}, {1.7, {752, 424}}, {2.0, {640, 360}}};
  for (const auto& [scale, size] : sources) {
    const RenderSize source = UpscalerSourceSize(1280, scale);
    EXPECT_EQ(source.width, size.first) << scale;
    EXPECT_EQ(source.height, size.second) << scale;
  }
  // However large the scale, the source does not shrink below 16 by 8; otherwise 16 / 100 would
  // end at a width of zero.
  EXPECT_EQ(UpscalerSourceSize(16, 100.0).width, 16u);
  EXPECT_EQ(UpscalerSourceSize(16, 1000.0).height, 8u);
  // The numbers fit half a frame in whole milliseconds, kept between 4 and 16: 500 / 90 gives 5,
  // 500 / 29 gives 17 and is cut to 16, 500 / 240 gives 2 and is raised to 4. Zero and negative
  // rates have no frame time and get 4.
  const std::pair<int32_t, int32_t> waits[] = {{0, 4},  {-1, 4},  {30, 16}, {29, 16}, {60, 8},
                                               {90, 5}, {120, 4}, {125, 4}, {126, 4}, {240, 4}};
  for (const auto& [rate, wait] : waits) EXPECT_EQ(AsyncShaderWaitMs(rate), wait) << rate;
}

// ---- The store ----

class GameSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetManagedFlags(); }
  void TearDown() override { ResetManagedFlags(); }

  // The user_data folder does not exist until a test writes into it or a save creates it, so a
  // test can tell from a missing file that nothing was saved.
  fs::path SettingsFile() const { return folder_.path() / "user_data" / "settings.toml"; }
  fs::path GameFile(std::string_view token) const {
    return folder_.path() / "user_data" / std::string(token) / "game_settings.toml";
  }
  fs::path ShippedFile() const { return folder_.path() / "corvane.toml"; }

  // Declared as a member so that the folder goes away with the fixture, after TearDown has run.
  TempFolder folder_;
};

TEST_F(GameSettingsTest, ConstructedForTheGoldEditionWithTomlBooleans) {
  GameSettings settings;
  EXPECT_EQ(settings.selected_game, GameId::Cvn1Gold);
  EXPECT_EQ(settings.true_text, "true");
  EXPECT_EQ(settings.false_text, "false");
  // Before Load the store knows no user folder, so it has no path to give for a game's file.
  EXPECT_TRUE(settings.GameSettingsPath(GameId::Cvn1).empty());
}

TEST_F(GameSettingsTest, GetReadsPerGameThenSharedThenFallback) {
  GameSettings settings;
  settings.Load(SettingsFile(), ShippedFile());
  settings.SetSelectedGame(GameId::Cvn2);
  EXPECT_EQ(settings.Get("cvn_frame_rate", "60"), "60");  // shared value
  settings.Set("cvn_frame_rate", "120");
  EXPECT_EQ(settings.Get("cvn_frame_rate", "60"), "120");
  // The new value went to the selected game alone; the shared one still holds the 60 that Load
  // took from the flag.
  EXPECT_EQ(settings.values["cvn_frame_rate"], "60");
  // Emptied by hand, because a loaded store always has a text here. With no value for Cvn1 either,
  // the lookup reaches the caller's fallback.
  settings.values["cvn_frame_rate"] = "";
  settings.SetSelectedGame(GameId::Cvn1);
  EXPECT_EQ(settings.Get("cvn_frame_rate", "45"), "45");
  // An empty per-game text reads through to the shared value.
  settings.values["cvn_frame_rate"] = "90";
  settings.game_values[GameId::Cvn1]["cvn_frame_rate"] = "";
  EXPECT_EQ(settings.Get("cvn_frame_rate", "45"), "90");

  settings.SetSelectedGame(GameId::Cvn2);
  settings.Set("cvn_upscaler", "fsr");
  EXPECT_EQ(settings.game_values[GameId::Cvn2]["cvn_upscaler"], "fsr");
  // Upscaler is a per-game key as well, so the shared value stays at its default, and Cvn1 below
  // still reads off.
  EXPECT_EQ(settings.values["cvn_upscaler"], "off");
  settings.SetSelectedGame(GameId::Cvn1);
  EXPECT_EQ(settings.Get("cvn_upscaler", ""), "off");
  // Selecting a game also records its key as the shared cvn_game, which is how the choice gets
  // into the shared file on a save.
  EXPECT_EQ(settings.values["cvn_game"], "cvn1");
  // Unmanaged keys are kept as shared values.
  settings.Set("something_else", "1");
  EXPECT_EQ(settings.Get("something_else", ""), "1");
  EXPECT_TRUE(settings.GetBool("cvn_show_fps", false));
  // The typed getters go through the same layers: Cvn1 holds an empty text, so the shared 90 is
  // converted.
  EXPECT_EQ(settings.GetInt("cvn_frame_rate", 0), 90);
}

TEST_F(GameSettingsTest, LoadSnapshotsFlagsAndNormalises) {
  rex::cvar::SetFlagByName("cvn_frame_rate", "75");
  rex::cvar::SetFlagByName("cvn_aspect_ratio", "16/9");
  rex::cvar::SetFlagByName("cvn_game", "cvn2");
  GameSettings settings;
  settings.Load(SettingsFile(), ShippedFile());
  EXPECT_EQ(settings.settings_path, SettingsFile());
  EXPECT_EQ(settings.defaults_path, ShippedFile());
  // Both maps must cover the same keys, since a key held in just one of them would look like a
  // change or be lost from the comparison.
  EXPECT_EQ(settings.values.size(), settings.baseline.size());
  for (const std::string& key : PlayerSettingKeys) {
    EXPECT_EQ(settings.baseline.count(key), 1u) << key;
  }
  // The baseline keeps the flag's text as found, 75, while the current value is already repaired
  // to 60. The repair therefore counts as a change against the baseline.
  EXPECT_EQ(settings.baseline["cvn_frame_rate"], "75");
  EXPECT_EQ(settings.values["cvn_frame_rate"], "60");
  EXPECT_EQ(settings.values["cvn_aspect_ratio"], "16:9");
  EXPECT_EQ(settings.selected_game, GameId::Cvn2);
  // Load makes an entry for each of the three games, empty where there is no file, so later
  // comparisons find all of them.
  EXPECT_EQ(settings.game_values.size(), 3u);
  EXPECT_TRUE(settings.game_values[GameId::Cvn1].empty());
  EXPECT_EQ(settings.GameSettingsPath(GameId::Cvn1Gold), GameFile("cvn1_gold"));
}

TEST_F(GameSettingsTest, UnknownGameKeySelectsTheGoldEdition) {
  rex::cvar::SetFlagByName("cvn_game", "cvn3");
  GameSettings settings;
  // Set to something else first, so that the gold edition below must come from Load and not from
  // the constructor.
  settings.selected_game = GameId::Cvn2;
  settings.Load(SettingsFile(), ShippedFile());
  EXPECT_EQ(settings.selected_game, GameId::Cvn1Gold);
  // The unknown text is kept as the shared value; the fallback applies to the selection and does
  // not rewrite what the user had.
  EXPECT_EQ(settings.values["cvn_game"], "cvn3");
}

TEST_F(GameSettingsTest, PerGameFilesByValueKind) {
  WriteFile(GameFile("cvn1"),
            "# mine\n"
            "cvn_frame_rate = 90.0\n"
            "cvn_skip_intro = true\n"
            "cvn_upscaler = [\"fsr\"]\n"
            "cvn_aspect_ratio = \"2:1\"\n"
            "cvn_upscale_quality = \"quality\"\n"
            "unrelated = 5\n");
  // The table after the two settings is not taken into the game's values.
  WriteFile(GameFile("cvn2"), "cvn_frame_rate = 120\ncvn_skip_intro = false\n[table]\nx = 1\n");
  rex::testing::ScopedCapture capture("core");
  GameSettings settings;
  settings.Load(SettingsFile(), ShippedFile());
  // Four of the seven lines give a value: the comment, the array and the unrelated key do not. 2:1
  // is repaired to 16:9, and 90.0 becomes 60 because the rule wants a plain integer.
  EXPECT_EQ(settings.game_values[GameId::Cvn1],
            (SettingsMap{{"cvn_aspect_ratio", "16:9"},
                         {"cvn_frame_rate", "60"},  // 90.0 is no choice
                         {"cvn_skip_intro", "true"},
                         {"cvn_upscale_quality", "quality"}}));
  EXPECT_EQ(settings.game_values[GameId::Cvn2],
            (SettingsMap{{"cvn_frame_rate", "120"}, {"cvn_skip_intro", "false"}}));
  EXPECT_TRUE(settings.game_values[GameId::Cvn1Gold].empty());
  // Here the baseline holds the repaired values, unlike the shared baseline, which keeps the
  // flag's text. A repair in a game's file is thus not a pending change by itself.
  EXPECT_EQ(settings.game_baseline, settings.game_values);
  EXPECT_TRUE(capture.contains(GameFile("cvn1").string() + ":4: cvn_upscaler is not a single value; line skipped"));
}

// A hand-edited line the reader cannot take is skipped on its own: the file's other values
// load, and the warning names the file and the line. A key set twice is named on the line that
// wins, with the line it replaces.
TEST_F(GameSettingsTest, ABadLineKeepsTheOtherValuesOfTheGame) {
  struct Case {
    const char* what;
    std::string line;
    std::string key;    // the per-game key the line sets, when it sets one
    std::string value;  // what that key then holds
    std::string warning;  // the warning's text after "file:2: ", or a part of it; empty: none
  };
  // Used where the exact reason does not matter to the test: the warning must merely say that the
  // line was left out.
  const std::string skipped = "line skipped";
  // Bare words count as text, so fsr and 21:9 load without quotes and without a warning. A
  // repeated key also loads, with a warning, and the later line wins. The remaining rows give no
  // value and a warning.
  const Case cases[] = {
      {"a bare word", "cvn_upscaler = fsr", "cvn_upscaler", "fsr", ""},
      {"an unquoted aspect", "cvn_aspect_ratio = 21:9", "cvn_aspect_ratio", "21:9", ""},
      {"a duplicate key", "cvn_frame_rate = 144", "cvn_frame_rate", "144",
       "cvn_frame_rate is set again; this line replaces line 1"},
      {"a line without '='", "just some words", "", "", skipped},
      {"an unclosed quote", "cvn_upscale_quality = \"quality", "", "", skipped},
      {"a bad escape", "cvn_upscaler = \"f\\qsr\"", "", "", skipped},
      {"text after the quote", "cvn_upscaler = \"fsr\" fsr", "", "", skipped},
      {"a broken header", "[unclosed", "", "", skipped},
      {"an array", "cvn_upscaler = [1, 2]", "", "", "cvn_upscaler is not a single value; line skipped"},
      {"an inline table", "cvn_upscaler = { kind = \"fsr\" }", "", "",
       "cvn_upscaler is not a single value; line skipped"},
      {"bytes that are not UTF-8", "cvn_upscaler = \"\xFF\xFE\"", "", "", skipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The line under test is always the second, between two good ones, so the value on the third
    // line proves that reading went on.
    WriteFile(GameFile("cvn2"), "cvn_frame_rate = 120\n" + c.line + "\ncvn_skip_intro = true\n");
    rex::testing::ScopedCapture capture("core");
    GameSettings settings;
    settings.Load(SettingsFile(), ShippedFile());
    SettingsMap expected{{"cvn_frame_rate", "120"}, {"cvn_skip_intro", "true"}};
    // For the repeated key this overwrites the expected 120 with 144; for a row without a key the
    // two good values are all that is expected.
    if (!c.key.empty()) expected[c.key] = c.value;
    EXPECT_EQ(settings.game_values[GameId::Cvn2], expected);
    const std::string where = GameFile("cvn2").string() + ":2: ";
    const auto records = capture.records();
    const auto warning = std::find_if(records.begin(), records.end(),
                                      [&](const auto& record) { return record.text.rfind(where, 0) == 0; });
    EXPECT_EQ(warning != records.end(), !c.warning.empty());
    if (warning != records.end()) {
      EXPECT_EQ(warning->level, spdlog::level::warn);
      // These two are the place in the program that logged the record, not the line of the
      // settings file, which is part of the text.
      EXPECT_TRUE(warning->ComesFrom("src/settings")) << warning->file;
      EXPECT_GT(warning->line, 1);
      EXPECT_NE(warning->text.find(c.warning), std::string::npos) << warning->text;
    }
  }
}

// settings.toml is read the same way: a key given twice is named once, on the line that wins.
TEST_F(GameSettingsTest, AKeySetTwiceInTheSharedFileNamesTheLineThatWins) {
  WriteFile(SettingsFile(), "# mine\ncvn_show_fps = false\nwindow_width = 1280\ncvn_show_fps = true\n");
  rex::testing::ScopedCapture capture("core");
  GameSettings settings;
  settings.Load(SettingsFile(), ShippedFile());
  EXPECT_EQ(settings.values["cvn_show_fps"], "true");
  const auto records = capture.records();
  const std::string text = SettingsFile().string() + ":4: cvn_show_fps is set again; this line replaces line 2";
  // Counts exact matches, because a plain search would also pass if the same warning were logged
  // twice.
  EXPECT_EQ(std::count_if(records.begin(), records.end(), [&](const auto& record) { return record.text == text; }), 1)
      << "named once";
}

// What a load reads is what the launcher saves over: a file with one bad line keeps its
// values across a save and a new start.
TEST_F(GameSettingsTest, ValuesBesideABadLineSurviveASaveAndTheNextStart) {
  // The first and last lines are bare words the reader accepts; the one between them is no
  // setting. All three must outlive the save below.
  WriteFile(GameFile("cvn2"), "cvn_upscaler = fsr\nwhat is this\ncvn_aspect_ratio = 21:9\n");
  {
    GameSettings settings;
    settings.Load(SettingsFile(), ShippedFile());
    settings.SetSelectedGame(GameId::Cvn2);
    settings.Set("cvn_frame_rate", "144");
    ASSERT_TRUE(settings.Save());
  }
  GameSettings again;
  again.Load(SettingsFile(), ShippedFile());
  // Two values come from the untouched lines and one from the save. Had Save rebuilt the file from
  // the values it changed, the first two would be gone.
  EXPECT_EQ(again.game_values[GameId::Cvn2],
            (SettingsMap{{"cvn_aspect_ratio", "21:9"}, {"cvn_frame_rate", "144"}, {"cvn_upscaler", "fsr"}}));
}

TEST_F(GameSettingsTest, BadPerGameFilesNeverFailALoad) {
  // A thousand open brackets would be deep nesting for a parser that follows them; here they are
  // just a line without a value.
  WriteFile(GameFile("cvn2"), std::string(1000, '[') + "\n");
  fs::create_directories(GameFile("cvn1_gold"));  // a folder where the file belongs
  rex::testing::ScopedCapture capture("core");
  GameSettings settings;
  settings.Load(SettingsFile(), ShippedFile());
  // The load has to finish and leave empty values for all the games, including the one that has no
  // file at all.
  for (const GameDefinition& game : kGameDefinitions) {
    EXPECT_TRUE(settings.game_values[game.id].empty()) << game.key;
  }
  EXPECT_TRUE(capture.contains("Cannot read " + GameFile("cvn1_gold").string() + ": not a file"));
}

TEST_F(GameSettingsTest, SyncLateFlagsTakesLaterRegisteredFlags) {
  // A managed kit flag that registers only after Load.
  const rex::cvar::FlagEntry* entry = rex::cvar::GetFlagInfo("mnk_mode");
  ASSERT_NE(entry, nullptr);
  // A copy, because the registry entry behind the pointer goes away with the unregistering below,
  // and its contents are needed to register the flag again.
  const rex::cvar::FlagEntry saved = *entry;
  rex::cvar::UnregisterFlag("mnk_mode");
  GameSettings settings;
  settings.Load(SettingsFile(), ShippedFile());
  // A managed key without a flag is remembered as late and holds an empty text until the flag
  // appears.
  EXPECT_EQ(settings.late_keys.count("mnk_mode"), 1u);
  EXPECT_EQ(settings.values["mnk_mode"], "");
  // Calling this too early must be harmless: the key stays on the late list, and a later call can
  // still pick it up.
  settings.SyncLateFlags();
  EXPECT_EQ(settings.late_keys.count("mnk_mode"), 1u);  // still not there
  ASSERT_TRUE(rex::cvar::RegisterFlag(saved).has_value());
  settings.SyncLateFlags();
  EXPECT_EQ(settings.late_keys.count("mnk_mode"), 0u);
  EXPECT_EQ(settings.values["mnk_mode"], rex::cvar::GetFlagByName("mnk_mode"));
  // The value goes into the baseline too. With the value alone updated, the flag's arrival would
  // look like a user's change and the save below would create a file.
  EXPECT_EQ(settings.baseline["mnk_mode"], settings.values["mnk_mode"]);
  EXPECT_FALSE(settings.values["mnk_mode"].empty());
  EXPECT_TRUE(settings.Save());
  EXPECT_FALSE(fs::exists(SettingsFile()));
}

TEST_F(GameSettingsTest, CaptureWindowValuesRecordsTheWindowFlagsOfNow) {
  GameSettings settings;
  settings.Load(SettingsFile(), ShippedFile());
  // A key that is not a window setting; its absence afterwards shows that a capture replaces the
  // whole record and does not add to it.
  settings.window_values["stale"] = "x";
  rex::cvar::SetFlagByName("window_width", "1600");
  rex::cvar::SetFlagByName("cvn_graphics_adapter", "GPU B");
  settings.CaptureWindowValues();
  SettingsMap expected;
  // Expected values are read from the flags, not from the store, whose own copies still date from
  // Load.
  for (const std::string& key : WindowRestartKeys) expected[key] = rex::cvar::GetFlagByName(key);
  EXPECT_EQ(settings.window_values, expected);
  EXPECT_EQ(settings.window_values["window_width"], "1600");
  EXPECT_EQ(settings.window_values["cvn_graphics_adapter"], "GPU B");
  // A later change of a flag is not part of the record until the next capture.
  rex::cvar::SetFlagByName("window_width", "800");
  EXPECT_EQ(settings.window_values["window_width"], "1600");
  settings.CaptureWindowValues();
  EXPECT_EQ(settings.window_values["window_width"], "800");
  rex::cvar::ResetToDefault("window_width");
}

TEST_F(GameSettingsTest, ResetToDefaultsFromTheShippedFile) {
  WriteFile(ShippedFile(), "cvn_frame_rate = 30\ncvn_upscaler = \"fsr\"\ncvn_game = \"cvn1\"\n");
  // Differs from the registered default and is not named in the shipped file, so after the reset
  // it shows which of the two sources was used.
  rex::cvar::SetFlagByName("cvn_show_fps", "false");
  GameSettings settings;
  settings.Load(SettingsFile(), ShippedFile());
  settings.SetSelectedGame(GameId::Cvn1);
  settings.Set("cvn_frame_rate", "120");
  settings.SetSelectedGame(GameId::Cvn2);
  settings.Set("cvn_aspect_ratio", "21:9");
  // Copied before the reset, to show afterwards that a reset touches the current values and leaves
  // the baseline for Save to compare with.
  const SettingsMap baseline = settings.baseline;
  settings.ResetToDefaults();
  EXPECT_EQ(settings.values["cvn_frame_rate"], "30");
  EXPECT_EQ(settings.values["cvn_upscaler"], "fsr");
  EXPECT_EQ(settings.values["cvn_show_fps"], "true");  // registry default
  EXPECT_EQ(settings.values["cvn_game"], "cvn2");      // from SetSelectedGame, not the file
  // The game's own value is set to the shipped 30 and not removed. The game's file would otherwise
  // keep a 120 that outranks the shared value.
  EXPECT_EQ(settings.game_values[GameId::Cvn1]["cvn_frame_rate"], "30");
  // The shipped file does not name the ratio, so the game's value falls back to the registered
  // default.
  EXPECT_EQ(settings.game_values[GameId::Cvn2]["cvn_aspect_ratio"], "16:9");
  EXPECT_EQ(settings.baseline, baseline);
  EXPECT_EQ(settings.selected_game, GameId::Cvn2);
  // A reset stays in memory until Save is called.
  EXPECT_FALSE(fs::exists(SettingsFile()));
}

// The start applies "corvane.toml" leniently; the reset reads it the same way, so one line that
// strict TOML refuses does not hide the shipped values.
TEST_F(GameSettingsTest, ResetReadsTheShippedFileAsTheStartDoes) {
  // Has a bare word, a repeated key and a line that is no setting, followed by a good line whose
  // value must still arrive.
  WriteFile(ShippedFile(), "cvn_frame_rate = 30\ncvn_upscaler = fsr\ncvn_upscaler = fsr\nnot a setting\n"
                           "cvn_show_fps = false\n");
  GameSettings settings;
  settings.Load(SettingsFile(), ShippedFile());
  settings.ResetToDefaults();
  EXPECT_EQ(settings.values["cvn_frame_rate"], "30");
  EXPECT_EQ(settings.values["cvn_upscaler"], "fsr");
  EXPECT_EQ(settings.values["cvn_show_fps"], "false");
}

// A reset gives what a start without settings.toml would use: a shipped value that loading
// refuses or changes is not copied as written, so it is neither shown nor saved into the user's
// file, and the next start has nothing to warn about in that file.
TEST_F(GameSettingsTest, ResetGivesTheValuesAFreshStartUses) {
  // Five lines that loading treats in different ways: an integer that is no choice, an unknown
  // ratio, a word that is no boolean, an array, and yes, which a boolean takes as true.
  WriteFile(ShippedFile(),
            "cvn_frame_rate = 75\n"
            "cvn_aspect_ratio = \"2:1\"\n"
            "cvn_show_fps = maybe\n"
            "cvn_upscaler = [\"fsr\"]\n"
            "cvn_skip_intro = yes\n");
  const auto start_with = [this](const fs::path& settings_file, GameSettings& settings) {
    // The order is that of a real start. Without the reset, values from the start before would
    // still be in the flags and pass for values from the files.
    ResetManagedFlags();
    rex::cvar::LoadConfig(ShippedFile());  // as the kit does before the settings layer reads
    settings.Load(settings_file, ShippedFile());
  };
  GameSettings fresh;
  // Names a file that does not exist, so this store holds what a start without user settings gives
  // and serves as the yardstick below.
  start_with(folder_.path() / "none.toml", fresh);

  // Values that differ from the fresh start, in part at least, so that the reset has something to
  // undo.
  WriteFile(SettingsFile(), "cvn_frame_rate = 120\ncvn_aspect_ratio = \"21:9\"\ncvn_show_fps = false\n");
  GameSettings settings;
  start_with(SettingsFile(), settings);
  ASSERT_EQ(settings.values["cvn_frame_rate"], "120");
  rex::testing::ScopedCapture capture("core");
  settings.ResetToDefaults();
  // A second reset changes nothing more; the counts below also require that it does not repeat the
  // warnings.
  settings.ResetToDefaults();
  for (const std::string& key : PlayerSettingKeys) {
    // Left out because a reset keeps the selected game instead of taking it from the shipped
    // values.
    if (key == "cvn_game") continue;
    EXPECT_EQ(settings.values[key], fresh.values[key]) << key;
  }
  EXPECT_EQ(settings.values["cvn_frame_rate"], "60");
  EXPECT_EQ(settings.values["cvn_aspect_ratio"], "16:9");
  EXPECT_EQ(settings.values["cvn_show_fps"], "false");  // the programs' booleans read any other word as false
  EXPECT_EQ(settings.values["cvn_skip_intro"], "true");
  const auto records = capture.records();
  // Counts records whose whole text is equal, so a message that differs in wording or line number
  // counts as zero.
  const auto said = [&](const std::string& text) {
    return std::count_if(records.begin(), records.end(), [&](const auto& record) { return record.text == text; });
  };
  const std::string shipped = ShippedFile().string();
  EXPECT_EQ(said(shipped + ":1: cvn_frame_rate = 75 is not one of its choices; using 60"), 1);
  EXPECT_EQ(said(shipped + ":2: cvn_aspect_ratio = 2:1 is not one of its choices; using 16:9"), 1);
  EXPECT_EQ(said(shipped + ":3: cvn_show_fps = maybe is not a value the setting takes as written; using false"), 1);

  ASSERT_TRUE(settings.Save()) << settings.save_error;
  GameSettings next;
  rex::testing::ScopedCapture next_capture("core");
  start_with(SettingsFile(), next);
  // Lines about the shipped file may still appear, as its contents are unchanged. None may begin
  // with the path of the user's file, which now holds the repaired values.
  for (const auto& record : next_capture.records()) {
    EXPECT_NE(record.text.rfind(SettingsFile().string(), 0), 0u) << record.text;
  }
  EXPECT_EQ(next.values["cvn_frame_rate"], "60");

  // A value the setting refuses outright gives its built-in default.
  WriteFile(ShippedFile(), "cvn_frame_rate = abc\n");
  GameSettings refused;
  start_with(SettingsFile(), refused);
  rex::testing::ScopedCapture refused_capture("core");
  // The shipped text is no integer at all, so there is nothing to repair and the registered 60 is
  // used. For 75 above, the number was read first and then found not to be a choice.
  refused.ResetToDefaults();
  EXPECT_EQ(refused.values["cvn_frame_rate"], "60");
  EXPECT_TRUE(refused_capture.contains(shipped + ":1: \"abc\" is not a valid value for cvn_frame_rate; using 60"));
}

TEST_F(GameSettingsTest, ResetWithoutShippedFileUsesRegisteredDefaults) {
  // Gives the store a current value that differs from the default, so the 60 below can come from
  // nowhere but the registered default.
  rex::cvar::SetFlagByName("cvn_frame_rate", "144");
  GameSettings settings;
  settings.Load(SettingsFile(), ShippedFile());
  rex::testing::ScopedCapture capture("core");
  settings.ResetToDefaults();
  EXPECT_EQ(settings.values["cvn_frame_rate"], "60");
  // Ends at the colon because the reason that follows is not part of what is tested.
  EXPECT_TRUE(capture.contains("Cannot read " + ShippedFile().string() + ": "));
}

}  // namespace
}  // namespace cvn
