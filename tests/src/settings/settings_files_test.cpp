// Writing and reading the settings files: byte-exact contents, round trips, failures.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "qlx/file_util.h"
#include "qlx/launcher_window.h"
#include "rex/cvar.h"
#include "rex/testing/capture_sink.h"
#include "settings/settings.h"

namespace cvn {
namespace {

namespace fs = std::filesystem;

// Runs the settings store against real files in a temporary folder and checks what ends up on
// disk, in the store and in the flags. The usual path is Load, Set, Save, then a comparison with
// the file's text; log lines are caught with ScopedCapture. Shared values belong in
// user_data/settings.toml, per-game values in a folder beside it named after the game's token. The
// flags are global to the process, so the fixture resets them around a test, and a test that plays
// a second start resets them itself before loading again.
constexpr std::string_view kSharedHeader =
    "# Corvane player settings, written by the launcher.\n"
    "# Loaded after corvane.toml. Remove a line to use the shipped value.\n";

// Both loops are needed because neither table contains the other: cvn_games_root is a settings
// flag but no player setting, and keybind_a is a player setting that kSettingsFlagNames lacks.
void ResetManagedFlags() {
  for (std::string_view name : kSettingsFlagNames) rex::cvar::ResetToDefault(name);
  for (const std::string& name : PlayerSettingKeys) rex::cvar::ResetToDefault(name);
}

// Binary mode hands back the bytes as they are on disk, which the exact comparisons rely on. A
// file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the folders on the way and replaces a file that is already there, so a test can rewrite
// the same path from case to case.
void WriteFile(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

class SettingsFilesTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so it needs a writable string; root_ copies the result
  // before that string goes away. user_ is not created here: its absence is how tests show that a
  // save wrote nothing.
  void SetUp() override {
    ResetManagedFlags();
    std::string pattern = (fs::temp_directory_path() / "cvn-settings-files-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    user_ = root_ / "user_data";
  }
  void TearDown() override {
    ResetManagedFlags();
    // With the error_code overload a cleanup that fails does not throw out of TearDown.
    std::error_code error;
    fs::remove_all(root_, error);
  }

  fs::path SettingsFile() const { return user_ / "settings.toml"; }
  // The token is the folder name, such as cvn1_gold, and differs from the text of the cvn_game
  // flag, which is cvn1-gold for the same game.
  fs::path GameFile(std::string_view token) const {
    return user_ / std::string(token) / "game_settings.toml";
  }
  // The fixture does not create corvane.toml. A test that needs shipped values writes the file
  // first, and calls LoadConfig itself where the flags must hold them.
  void LoadInto(GameSettings& settings) { settings.Load(SettingsFile(), root_ / "corvane.toml"); }

  fs::path root_;
  fs::path user_;
};

TEST_F(SettingsFilesTest, SaveWithoutChangesWritesNothing) {
  GameSettings settings;
  LoadInto(settings);
  EXPECT_TRUE(settings.Save());
  // The folder did not exist before, so this also rules out an empty file or a folder made in
  // passing.
  EXPECT_FALSE(fs::exists(user_));
}

TEST_F(SettingsFilesTest, EveryKindRoundTripsThroughTheFiles) {
  {
    // The first store lives in its own block, so what the second one reports later can come from
    // nowhere but the files and the flags.
    GameSettings settings;
    LoadInto(settings);
    // The default is true; a value equal to the one loaded would not count as a change and would
    // leave no line in the file.
    settings.Set("cvn_show_fps", "false");                      // bool
    settings.Set("window_width", "1600");                       // kit integer
    settings.Set("cvn_player_1_name", "Tom \"the\" \\cat");     // text with quote and backslash
    settings.Set("keybind_a", "Shift+Up,Space");                // kit text
    settings.Set("cvn_frame_rate", "120");                      // per game: the gold edition
    settings.Set("cvn_aspect_ratio", "21:9");
    settings.Set("cvn_skip_intro", "true");
    ASSERT_TRUE(settings.Save());
    EXPECT_TRUE(settings.Save());  // nothing left to write
  }
  // New lines come out sorted by key, not in the order of the Set calls: cvn_player_1_name was set
  // third and stands first. Booleans and integers are written bare, texts in quotes with a
  // backslash before each quote and backslash.
  EXPECT_EQ(ReadFile(SettingsFile()),
            std::string(kSharedHeader) +
                "\n# Set from the launcher\n"
                "cvn_player_1_name = \"Tom \\\"the\\\" \\\\cat\"\n"
                "cvn_show_fps = false\n"
                "keybind_a = \"Shift+Up,Space\"\n"
                "window_width = 1600\n");
  // The three per-game keys are missing from the shared file above and appear here instead, under
  // a header of the game's own.
  EXPECT_EQ(ReadFile(GameFile("cvn1_gold")),
            "# Corvane Gold Edition settings, written by the launcher.\n"
            "# Loaded over settings.toml. Remove a line to use the shared value.\n"
            "\n# Set from the launcher\n"
            "cvn_aspect_ratio = \"21:9\"\n"
            "cvn_frame_rate = 120\n"
            "cvn_skip_intro = true\n");
  // A game without changes gets no file, not even one with just a header.
  EXPECT_FALSE(fs::exists(GameFile("cvn1")));
  EXPECT_FALSE(fs::exists(GameFile("cvn2")));

  // A new start: the store reads both files and writes the shared values to the flags.
  ResetManagedFlags();
  GameSettings again;
  LoadInto(again);
  EXPECT_EQ(rex::cvar::GetFlagByName("cvn_show_fps"), "false");
  EXPECT_EQ(rex::cvar::GetFlagByName("window_width"), "1600");
  EXPECT_EQ(flags::cvn_player_1_name, "Tom \"the\" \\cat");
  EXPECT_EQ(rex::cvar::GetFlagByName("keybind_a"), "Shift+Up,Space");
  // Per-game values are asked of the store, since Load writes the shared values to the flags.
  EXPECT_EQ(again.Get("cvn_frame_rate", ""), "120");
  EXPECT_EQ(again.Get("cvn_aspect_ratio", ""), "21:9");
  EXPECT_TRUE(again.GetBool("cvn_skip_intro", false));
  EXPECT_EQ(again.Get("cvn_show_fps", ""), "false");
  EXPECT_TRUE(again.Save());
}

TEST_F(SettingsFilesTest, ControlCharactersKeepTheFilesReadable) {
  // Four bytes: A, a line feed, B and 0x01. Written raw, the line feed would end the setting's
  // line and leave a stray line beginning with B.
  const std::string odd = std::string("A\nB\x01", 4);
  {
    GameSettings settings;
    LoadInto(settings);
    settings.Set("keybind_b", odd);
    settings.Set("cvn_upscaler", odd);  // per game, next to a value that must survive
    settings.Set("cvn_frame_rate", "120");
    ASSERT_TRUE(settings.Save());
  }
  ResetManagedFlags();
  GameSettings again;
  LoadInto(again);
  // Equality with the original bytes shows that loading undoes the escapes that saving put in, in
  // the shared file here and in the game file below.
  EXPECT_EQ(rex::cvar::GetFlagByName("keybind_b"), odd);
  // An upscaler text that is no known choice is handed back unchanged; it is not normalised as the
  // frame rate and the aspect ratio are.
  EXPECT_EQ(again.Get("cvn_upscaler", ""), odd);
  EXPECT_EQ(again.Get("cvn_frame_rate", ""), "120");
}

TEST_F(SettingsFilesTest, LayeringOfShippedSharedAndPerGameValues) {
  // The same key gets a different number in each of the three files, 30, 90 and 144, so the result
  // tells which file it came from.
  WriteFile(root_ / "corvane.toml", "cvn_frame_rate = 30\ncvn_upscaler = \"fsr\"\nfullscreen = true\n");
  WriteFile(SettingsFile(), "cvn_frame_rate = 90\n");
  WriteFile(GameFile("cvn2"), "cvn_frame_rate = 144\n");
  // The kit loads its configuration file first; the store reads the shared file over it.
  rex::cvar::LoadConfig(root_ / "corvane.toml");
  GameSettings settings;
  LoadInto(settings);
  // Neither user file names this key, so its value arrives through the flag that LoadConfig set
  // above.
  EXPECT_EQ(settings.Get("fullscreen", ""), "true");     // shipped only
  EXPECT_EQ(settings.Get("cvn_upscaler", ""), "fsr");    // shipped only
  EXPECT_EQ(settings.Get("cvn_frame_rate", ""), "90");   // shared over shipped
  settings.SetSelectedGame(GameId::Cvn2);
  EXPECT_EQ(settings.Get("cvn_frame_rate", ""), "144");  // per game over shared
  // This game has no file of its own, so the lookup falls through to the shared 90 and not to the
  // 144 of the game selected before.
  settings.SetSelectedGame(GameId::Cvn1);
  EXPECT_EQ(settings.Get("cvn_frame_rate", ""), "90");
}

// Which layer gives cvn_frame_rate its value: the store's shared value, and the flag once the
// second game's values are written before its runtime starts.
TEST_F(SettingsFilesTest, EachLayerOverTheOnesBelowIt) {
  // A null text means the layer is absent: no file is written, or no command-line value given. The
  // fields store and flag hold the two expected results, and replaced_line tells whether the log
  // must report a command-line value giving way to a game file.
  struct Case {
    const char* shipped;
    const char* shared;
    const char* command_line;
    const char* game;
    const char* store;
    const char* flag;
    bool replaced_line;
  };
  // In the row with all four layers, 144 from the command line beats 30 and 90 in the store, and
  // then the game's 120 takes the flag, which is logged. In the last row both sides say 120, so
  // nothing is replaced and nothing is logged.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, "60", "60", false},
      {"30", nullptr, nullptr, nullptr, "30", "30", false},
      {"30", "90", nullptr, nullptr, "90", "90", false},
      {"30", "90", "144", nullptr, "144", "144", false},
      {nullptr, "90", nullptr, "120", "90", "120", false},
      {"30", "90", "144", "120", "144", "120", true},
      {nullptr, nullptr, "120", "120", "120", "120", false},
  };
  for (const Case& c : cases) {
    // Must also clear the command-line mark of the row before. Left in place, it would keep the
    // next row's shared value out of the flag.
    ResetManagedFlags();
    std::error_code ignored;
    // Takes the files of the row before with it. WriteFile makes the folders again where a row
    // needs them; the first row loads with no folder at all.
    fs::remove_all(root_, ignored);
    const auto write_rate = [](const fs::path& path, const char* rate) {
      if (rate != nullptr) WriteFile(path, std::string("cvn_frame_rate = ") + rate + "\n");
    };
    write_rate(root_ / "corvane.toml", c.shipped);
    write_rate(SettingsFile(), c.shared);
    write_rate(GameFile("cvn2"), c.game);
    // The order is that of a start: shipped file, command line, then the store's own reading of
    // the shared file. The command-line value has to withstand the last step.
    if (c.shipped != nullptr) rex::cvar::LoadConfig(root_ / "corvane.toml");
    if (c.command_line != nullptr) rex::cvar::SetFlagFromCommandLine("cvn_frame_rate", c.command_line);
    rex::testing::ScopedCapture capture("core");
    GameSettings settings;
    LoadInto(settings);
    // The game file in the table belongs to Cvn2, while a store loaded with default flags selects
    // the gold edition.
    settings.SetSelectedGame(GameId::Cvn2);
    // Writes the selected game's values to the flags and leaves the shared ones in the store
    // alone: with shared 90 and game 120 the store keeps 90 and the flag becomes 120.
    ApplyGameValues(settings);
    const std::string label = fmt::format("shipped {} shared {} command line {} game {}", c.shipped ? c.shipped : "-",
                                          c.shared ? c.shared : "-", c.command_line ? c.command_line : "-",
                                          c.game ? c.game : "-");
    EXPECT_EQ(settings.values["cvn_frame_rate"], c.store) << label;
    EXPECT_EQ(rex::cvar::GetFlagByName("cvn_frame_rate"), c.flag) << label;
    // Comparing with the expected bool checks both directions: the line must be logged in one row
    // and be absent in the others.
    EXPECT_EQ(capture.contains("--cvn_frame_rate=144 from the command line is replaced by 120 from "
                               "cvn2/game_settings.toml"),
              c.replaced_line)
        << label;
  }
  // Puts the folder back for a table whose last row writes no files. The present last row writes a
  // game file, so here the folder already exists.
  fs::create_directories(root_);
}

// A value given on the command line as --name=value stands whatever the files say of that
// setting: their lines for it are not read as values, so none is called not valid or replaced.
TEST_F(SettingsFilesTest, ACommandLineValueLeavesTheFilesLinesForItUnread) {
  // The last column is the raw text after the equals sign, so a quoted value brings its own
  // quotes. It covers text that is no integer, an integer that is no choice, a word that is no
  // boolean and an unknown ratio.
  const struct {
    const char* key;
    const char* command_line;
    const char* in_files;
  } cases[] = {
      {"cvn_frame_rate", "144", "abc"},
      {"cvn_frame_rate", "144", "75"},
      {"cvn_show_fps", "false", "maybe"},
      {"cvn_aspect_ratio", "21:9", "\"17:9\""},
  };
  for (const auto& c : cases) {
    const std::string label = fmt::format("{} = {}", c.key, c.in_files);
    ResetManagedFlags();
    const std::string line = fmt::format("{} = {}\n", c.key, c.in_files);
    WriteFile(root_ / "corvane.toml", line);
    WriteFile(SettingsFile(), line);
    // Starts before Init, so warnings from the command line, the shipped file and the store's load
    // are all in the record.
    rex::testing::ScopedCapture capture("core");
    rex::cvar::Init({"corvane_cvn2", fmt::format("--{}={}", c.key, c.command_line)});
    // The checks below mean something only when the flag is marked as coming from the command
    // line, so the test stops here otherwise.
    ASSERT_EQ(rex::cvar::GetFlagInfo(c.key)->value_source, rex::cvar::kSourceCommandLine) << label;
    rex::cvar::LoadConfig(root_ / "corvane.toml");
    GameSettings settings;
    LoadInto(settings);
    EXPECT_EQ(rex::cvar::GetFlagByName(c.key), c.command_line) << label;
    EXPECT_EQ(settings.values[c.key], c.command_line) << label;
    for (const auto& record : capture.records()) {
      // Lines below warning level may name the key; from warning level up none may.
      if (record.level < spdlog::level::warn) continue;
      EXPECT_EQ(record.text.find(c.key), std::string::npos) << label << ": " << record.text;
    }
  }
}

// settings.toml is read by the same rules as the game files: a line that holds no single text is
// skipped, with a warning, and its flag keeps the value below it.
TEST_F(SettingsFilesTest, SharedFileLinesWithoutOneTextAreSkipped) {
  // Lines one to three hold an array, an inline table and the bytes C0 AF, an overlong form of a
  // slash that UTF-8 forbids. The good fourth line shows that reading goes on after them.
  WriteFile(SettingsFile(), "keybind_a = [\"Space\"]\nkeybind_b = { key = 1 }\nkeybind_x = \"\xC0\xAF\"\n"
                            "cvn_show_fps = false\n");
  rex::testing::ScopedCapture capture("core");
  GameSettings settings;
  LoadInto(settings);
  const std::string file = SettingsFile().string();
  EXPECT_TRUE(capture.contains(file + ":1: keybind_a is not a single value; line skipped"));
  EXPECT_TRUE(capture.contains(file + ":2: keybind_b is not a single value; line skipped"));
  EXPECT_TRUE(capture.contains(file + ":3: the value of keybind_x is not UTF-8 text; line skipped"));
  for (std::string_view key : {"keybind_a", "keybind_b", "keybind_x"}) {
    // A skipped line leaves no trace in either place: the flag and the store both show the
    // registered default.
    EXPECT_EQ(rex::cvar::GetFlagByName(key), rex::cvar::GetFlagInfo(key)->default_text) << key;
    EXPECT_EQ(settings.values[std::string(key)], rex::cvar::GetFlagInfo(key)->default_text) << key;
  }
  EXPECT_EQ(rex::cvar::GetFlagByName("cvn_show_fps"), "false");
  EXPECT_TRUE(settings.Save()) << "nothing the store holds differs from the files";
}

TEST_F(SettingsFilesTest, UsersLinesAndCommentsSurvive) {
  // The file lacks the launcher's header, and a save must not add it: the header belongs to files
  // the launcher creates.
  WriteFile(SettingsFile(),
            "# my own notes\n"
            "cvn_show_fps = true   # keep an eye on it\n"
            "some_tool_key = bare words\n"
            "\n"
            "window_width = 1280\n");
  GameSettings settings;
  LoadInto(settings);
  // The key already has a line, so its value is replaced where it stands. The next key has none
  // and goes to the end, below the launcher's marker line.
  settings.Set("window_width", "1920");
  settings.Set("cvn_hd_text", "false");
  ASSERT_TRUE(settings.Save());
  // The line with bare words is not valid TOML, yet it comes back unchanged, as do the blank line
  // and the remark after a value. Saving edits the text line by line and does not write the file
  // anew from parsed values.
  EXPECT_EQ(ReadFile(SettingsFile()),
            "# my own notes\n"
            "cvn_show_fps = true   # keep an eye on it\n"
            "some_tool_key = bare words\n"
            "\n"
            "window_width = 1920\n"
            "\n# Set from the launcher\n"
            "cvn_hd_text = false\n");
}

#ifdef CVN_TEST_SEAMS  // the refusal is a test seam
TEST_F(SettingsFilesTest, UnreadableSharedFileIsNeverWrittenOver) {
  const std::string users_lines = "# my notes\nwindow_width = 1920\ncvn_game = cvn1\n";
  WriteFile(SettingsFile(), users_lines);
  qlx::testing::RefuseReadingOf(SettingsFile().string());
  GameSettings settings;
  LoadInto(settings);
  // Changes cvn_game and so gives Save something to write; without a change it would succeed
  // without touching the file.
  settings.SetSelectedGame(GameId::Cvn2);
  // Saving merges into the text that is there. Going on after a failed read would replace the
  // user's lines with just the changed ones.
  EXPECT_FALSE(settings.Save());
  qlx::testing::RefuseReadingOf("");
  EXPECT_EQ(ReadFile(SettingsFile()), users_lines);
  // The notice is built from what the failed save left in the store, so it must be asked for
  // before the next Save, which clears save_error when it succeeds.
  EXPECT_EQ(qlx::SaveFailureNotice(&settings),
            "Could not save the settings: " + SettingsFile().string() + " could not be read.");
  EXPECT_TRUE(settings.Save()) << "readable again: the next save goes through";
  EXPECT_EQ(settings.save_error, "");
}
#endif

TEST_F(SettingsFilesTest, TheFileGetsWhatFormatSettingValueGives) {
  // The four keys are shared settings, so their lines all land in settings.toml, and their values
  // differ from what was loaded.
  const SettingsMap changes = {{"cvn_player_1_name", "Tom \"x\""},
                               {"cvn_show_fps", "false"},
                               {"keybind_a", "Shift+Up,Space"},
                               {"window_width", "1600"}};
  GameSettings settings;
  LoadInto(settings);
  for (const auto& [key, value] : changes) settings.Set(key, value);
  ASSERT_TRUE(settings.Save());
  const std::string text = ReadFile(SettingsFile());
  for (const auto& [key, value] : changes) {
    // The line breaks on both sides make this match a whole line: window_width = 16000 would not
    // pass for 1600.
    EXPECT_NE(text.find("\n" + key + " = " + FormatSettingValue(key, value) + "\n"), std::string::npos) << key;
  }
}

TEST_F(SettingsFilesTest, OnlyTheChangedGamesFileIsWritten) {
  // Set before Load, so the selection is part of the baseline and no change. Calling
  // SetSelectedGame afterwards would make cvn_game pending and create the shared file.
  rex::cvar::SetFlagByName("cvn_game", "cvn2");
  GameSettings settings;
  LoadInto(settings);
  ASSERT_EQ(settings.selected_game, GameId::Cvn2);
  settings.Set("cvn_upscaler", "fsr");
  ASSERT_TRUE(settings.Save());
  EXPECT_FALSE(fs::exists(SettingsFile()));
  EXPECT_FALSE(fs::exists(GameFile("cvn1")));
  EXPECT_FALSE(fs::exists(GameFile("cvn1_gold")));
  const std::string text = ReadFile(GameFile("cvn2"));
  EXPECT_EQ(text.substr(0, text.find('\n')), "# Corvane 2 settings, written by the launcher.");
  EXPECT_NE(text.find("\ncvn_upscaler = \"fsr\"\n"), std::string::npos);
}

TEST_F(SettingsFilesTest, UnregisteredSettingFailsBeforeAnyWrite) {
  GameSettings settings;
  LoadInto(settings);
  settings.Set("cvn_upscaler", "fsr");  // a per-game change that would be written too
  // Set takes any key; whether it is registered is checked by Save.
  settings.Set("no_such_setting", "1");
  rex::testing::ScopedCapture capture("core");
  EXPECT_FALSE(settings.Save());
  EXPECT_TRUE(capture.contains("Cannot save no_such_setting: the setting is not registered"));
  // The upscaler change was valid by itself, so the missing folder shows that the keys are checked
  // before the first write.
  EXPECT_FALSE(fs::exists(user_));
}

TEST_F(SettingsFilesTest, BlockedSharedFileWritesNoGameFileAndRetries) {
  // A plain file at the path of the user folder makes creating that folder fail, without any need
  // for file permissions.
  WriteFile(user_, "a file where the folder belongs");
  GameSettings settings;
  LoadInto(settings);
  settings.Set("cvn_show_fps", "false");
  settings.Set("cvn_skip_intro", "true");
  {
    rex::testing::ScopedCapture capture("core");
    EXPECT_FALSE(settings.Save());
    EXPECT_TRUE(capture.contains("Cannot write player settings to " + SettingsFile().string()));
  }
  fs::remove(user_);
  // The same store tries again without new Set calls: a failed save keeps its changes pending, the
  // shared one and the per-game one.
  ASSERT_TRUE(settings.Save());
  EXPECT_NE(ReadFile(SettingsFile()).find("cvn_show_fps = false"), std::string::npos);
  EXPECT_NE(ReadFile(GameFile("cvn1_gold")).find("cvn_skip_intro = true"), std::string::npos);
}

TEST_F(SettingsFilesTest, BlockedGameFileStopsAtTheFirstFailure) {
  // Blocks just this game's folder, so the shared file and the other game's file could still be
  // written.
  WriteFile(user_ / "cvn1", "blocks the cvn1 folder");
  GameSettings settings;
  LoadInto(settings);
  for (GameId game : {GameId::Cvn1, GameId::Cvn2}) {
    // The selection comes first, because Set files a per-game key under the game selected at that
    // moment.
    settings.SetSelectedGame(game);
    settings.Set("cvn_frame_rate", "30");
  }
  rex::testing::ScopedCapture capture("core");
  EXPECT_FALSE(settings.Save());
  EXPECT_TRUE(capture.contains("Cannot write cvn1 settings to " + GameFile("cvn1").string()));
  EXPECT_TRUE(fs::exists(SettingsFile()));  // cvn_game changed and was written
  // Nothing blocks this file. It is missing because the shared file is written first, then the
  // games in turn, and the failure at cvn1 ends the save.
  EXPECT_FALSE(fs::exists(GameFile("cvn2")));
  fs::remove(user_ / "cvn1");
  ASSERT_TRUE(settings.Save());
  EXPECT_TRUE(fs::exists(GameFile("cvn1")));
  EXPECT_TRUE(fs::exists(GameFile("cvn2")));
}

TEST_F(SettingsFilesTest, NoUserDataPathFailsPerGameSavingSilently) {
  GameSettings settings;
  // With empty paths the store has no folder to put a game's file in, so a pending change cannot
  // be saved.
  settings.Load({}, {});
  settings.Set("cvn_upscaler", "fsr");
  EXPECT_FALSE(settings.SaveGameValues(GameId::Cvn1Gold));
}

TEST_F(SettingsFilesTest, InvalidPlayerNamesAreRepairedWhenSaving) {
  struct Case {
    std::string name;
    std::string saved;  // the value text in the file
  };
  // The limit lies between 15 and 16 bytes. A name that fails is replaced by the default of its
  // own slot, here Player 2, while a valid name keeps the blanks around it in the file.
  const Case cases[] = {
      {std::string(15, 'x'), "\"" + std::string(15, 'x') + "\""},
      {std::string(16, 'x'), "\"Player 2\""},
      {"   ", "\"Player 2\""},
      {"", "\"Player 2\""},
      {"Tab\tName", "\"Player 2\""},
      {"Lone\x80", "\"Player 2\""},
      {"  Ann  ", "\"  Ann  \""},
  };
  for (const Case& c : cases) {
    fs::remove_all(user_);
    ResetManagedFlags();
    // Gives the baseline a name that matches no expected result. With the default Player 2 as
    // baseline, a repaired name would equal it and no line would be written.
    rex::cvar::SetFlagByName("cvn_player_2_name", "Someone");
    GameSettings settings;
    LoadInto(settings);
    settings.Set("cvn_player_2_name", c.name);
    ASSERT_TRUE(settings.Save()) << c.name;
    const std::string text = ReadFile(SettingsFile());
    EXPECT_NE(text.find("\ncvn_player_2_name = " + c.saved + "\n"), std::string::npos)
        << c.name << "\n" << text;
  }
}

TEST_F(SettingsFilesTest, SaveNowWritesTheGivenLinesOnly) {
  GameSettings settings;
  LoadInto(settings);
  settings.Set("cvn_show_fps", "false");  // pending, not written by SaveNow
  const SettingsMap placement = {{"cvn_launcher_x", "100"},     {"cvn_launcher_y", "50"},
                                 {"cvn_launcher_width", "800"}, {"cvn_launcher_height", "600"},
                                 {"cvn_launcher_maximized", "false"}};
  ASSERT_TRUE(settings.SaveNow(placement));
  // The pending cvn_show_fps is absent, while the placement lines are sorted like those of a
  // normal save.
  EXPECT_EQ(ReadFile(SettingsFile()),
            std::string(kSharedHeader) +
                "\n# Set from the launcher\n"
                "cvn_launcher_height = 600\n"
                "cvn_launcher_maximized = false\n"
                "cvn_launcher_width = 800\n"
                "cvn_launcher_x = 100\n"
                "cvn_launcher_y = 50\n");
  // A second call finds the line from the first and replaces it in place; the neighbour after it
  // keeps its position and value.
  ASSERT_TRUE(settings.SaveNow({{"cvn_launcher_x", "120"}}));
  EXPECT_NE(ReadFile(SettingsFile()).find("\ncvn_launcher_x = 120\ncvn_launcher_y = 50\n"),
            std::string::npos);
  // The earlier change is still waiting for a normal save: the current value is false and the
  // baseline still says true.
  EXPECT_EQ(settings.values["cvn_show_fps"], "false");
  EXPECT_EQ(settings.baseline["cvn_show_fps"], "true");
  // Here x is a file, and the path set next needs it as a folder, so the write has to fail.
  WriteFile(user_ / "blocked" / "x", "");
  settings.settings_path = user_ / "blocked" / "x" / "settings.toml";
  EXPECT_FALSE(settings.SaveNow(placement));
}

TEST_F(SettingsFilesTest, LoadPlayerSettingsOnlyForAnExistingFile) {
  rex::testing::ScopedCapture capture("core");
  GameSettings settings;
  settings.LoadPlayerSettings(SettingsFile(), root_ / "corvane.toml");
  // A missing settings file is normal on a first start, so it leaves no log line at all.
  EXPECT_TRUE(capture.records().empty());
  // The second line has no equals sign and the third no value; neither may keep the first from
  // reaching its flag.
  WriteFile(SettingsFile(), "cvn_frame_rate = 144\nnot a setting line\ncvn_show_fps = \n");
  settings.LoadPlayerSettings(SettingsFile(), root_ / "corvane.toml");
  EXPECT_EQ(flags::cvn_frame_rate, 144);
  EXPECT_TRUE(capture.contains("Player settings: " + SettingsFile().string()));
}

TEST_F(SettingsFilesTest, LauncherPlacement) {
  rex::cvar::SetFlagByName("cvn_launcher_x", "100");
  rex::cvar::SetFlagByName("cvn_launcher_y", "50");
  rex::cvar::SetFlagByName("cvn_launcher_width", "800");
  rex::cvar::SetFlagByName("cvn_launcher_height", "600");
  // Capital T on purpose: boolean flags read true, yes and 1 in lower case as true and other words
  // as false, so the window is not maximized below.
  rex::cvar::SetFlagByName("cvn_launcher_maximized", "True");
  WindowPlacement placement = ReadLauncherPlacement();
  EXPECT_EQ(placement.left, 100);
  EXPECT_EQ(placement.top, 50);
  // The flags hold a position and a size, the placement holds edges: 100 + 800 = 900 across and 50
  // + 600 = 650 down.
  EXPECT_EQ(placement.right, 900);
  EXPECT_EQ(placement.bottom, 650);
  EXPECT_FALSE(placement.maximized);
  rex::cvar::SetFlagByName("cvn_launcher_maximized", "true");
  EXPECT_TRUE(ReadLauncherPlacement().maximized);
  // A hand-edited file cannot push the far edge past the 32-bit range.
  rex::cvar::SetFlagByName("cvn_launcher_x", "2147483000");
  rex::cvar::SetFlagByName("cvn_launcher_width", "2000");
  // 2147483000 + 2000 is 2147485000, past the largest 32-bit value, so the edge stops at
  // 2147483647 and does not wrap to a negative one.
  EXPECT_EQ(ReadLauncherPlacement().right, 2147483647);
}

TEST(SettingsFormat, ValueTexts) {
  EXPECT_EQ(FormatSettingValue("cvn_aspect_ratio", "21:9"), "\"21:9\"");
  EXPECT_EQ(FormatSettingValue("cvn_frame_rate", "120"), "120");
  EXPECT_EQ(FormatSettingValue("cvn_show_fps", "true"), "true");
  // A key that is not registered has no kind to format by, so its text passes through without
  // quotes.
  EXPECT_EQ(FormatSettingValue("unknown_key", "a b"), "a b");
  // The two bytes of the accented letter stay as they are; just the quotes and the backslash gain
  // a backslash.
  EXPECT_EQ(QuoteSettingText("Zo\xC3\xAB \"q\" \\"), "\"Zo\xC3\xAB \\\"q\\\" \\\\\"");
  EXPECT_EQ(QuoteSettingText("tab\tstays"), "\"tab\tstays\"");
  // A line break would end the setting's line and start another one.
  EXPECT_EQ(QuoteSettingText("a\nfullscreen = true"), "\"a\\nfullscreen = true\"");
  // A carriage return has a short escape; 0x01 and 0x7F become a backslash, u and four hex digits.
  EXPECT_EQ(QuoteSettingText(std::string("\r\x01\x7F", 3)), "\"\\r\\u0001\\u007F\"");
}

TEST(SettingsFormat, ChangedEntriesNeverRemoveAKey) {
  // Three cases in one pair of maps: a is equal and left out, b differs, and gone is missing from
  // the current map, which must not be reported.
  const SettingsMap baseline = {{"a", "1"}, {"b", "2"}, {"gone", "x"}};
  const SettingsMap current = {{"a", "1"}, {"b", "3"}, {"c", ""}};
  const auto changed = ChangedEntries(baseline, current);
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0], (std::pair<std::string, std::string>{"b", "3"}));
  // A new key with an empty value still counts as a change, so absent and empty are told apart.
  EXPECT_EQ(changed[1], (std::pair<std::string, std::string>{"c", ""}));
}

}  // namespace
}  // namespace cvn
