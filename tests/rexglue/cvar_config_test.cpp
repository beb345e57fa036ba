/*
 * Checks that config text is parsed line by line into key and value assignments or errors, and
 * that applying those assignments changes the registered flags and logs warnings to the core
 * logger. The ConfigText tests call the parser alone and touch no flag. The ConfigFileTest tests
 * go through LoadConfig or ApplyConfigText, then read back flag values, flag sources and captured
 * log records. Flags are shared by the whole process, so the fixture puts the four defined here
 * back to their defaults after each test.
 */
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "rex/cvar.h"
#include "rex/testing/capture_sink.h"

// The tests rely on these defaults. "keep" is not empty, so a key left without a value can be told
// apart from one set to empty text.
REXCVAR_DEFINE_BOOL(config_test_bool, false, "Test", "bool read from files");
REXCVAR_DEFINE_INT32(config_test_int, 1, "Test", "int read from files");
REXCVAR_DEFINE_STRING(config_test_text, "", "Test", "text read from files");
REXCVAR_DEFINE_STRING(config_test_other, "keep", "Test", "text read from files");

namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder and a core logger that lets debug records through, then
// undoes both along with the flag changes.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "rex_config_XXXXXX").string();
    // mkdtemp writes the chosen name over the XXXXXX in place, so it needs a writable buffer, and
    // dir_ can be taken from pattern only after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    core_ = rex::GetLoggerRaw("core");
    saved_level_ = core_->level();
    // The level is lowered so that the logger does not drop records before a capture sees them.
    // The logger outlives the test, which is why the old level is saved first.
    core_->set_level(spdlog::level::debug);
  }

  void TearDown() override {
    core_->set_level(saved_level_);
    // Without this, values would leak into later tests. The sharpest case is config_test_int set
    // from the command line, which config files then cannot change.
    for (const char* name : {"config_test_bool", "config_test_int", "config_test_text", "config_test_other"}) {
      rex::cvar::ResetToDefault(name);
    }
    // The overload taking an error code keeps a failed removal from throwing out of the teardown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Binary mode keeps \r\n and raw bytes as given. The temporary stream is closed at the end of
  // its statement, so the content is on disk before the path is returned. Writing the same name
  // again replaces the file.
  fs::path Write(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
  spdlog::logger* core_ = nullptr;
  spdlog::level::level_enum saved_level_ = spdlog::level::info;
};

// One line of config text and its outcome. key and value are compared only when ok is true; the
// refused cases leave them empty.
struct LineCase {
  const char* line;
  bool ok;
  const char* key;
  const char* value;
};

TEST(ConfigText, ReadsEachLineFormOrReportsIt) {
  const LineCase cases[] = {
      {"a = 1", true, "a", "1"},
      {"a=1", true, "a", "1"},
      {"  a\t=\ttrue  ", true, "a", "true"},
      {"a = -42", true, "a", "-42"},
      {"a = \"x y\"", true, "a", "x y"},
      {"a = \"q\\\"uote \\\\ back\"", true, "a", "q\"uote \\ back"},
      {"a = \"tab\\there\\u00e9\\U0001F600\"", true, "a", "tab\there\xC3\xA9\xF0\x9F\x98\x80"},
      {"a = 'C:\\path\\no escapes'", true, "a", "C:\\path\\no escapes"},
      {"a = \"with # hash\" # comment", true, "a", "with # hash"},
      {"a = 1 # note", true, "a", "1"},
      {"a = a#b", true, "a", "a#b"},
      {"a = bare words here", true, "a", "bare words here"},
      {"a = \"\"", true, "a", ""},
      {"a = b = c", true, "a", "b = c"},
      {"key-with_dash9 = x", true, "key-with_dash9", "x"},
      {"a = \"unterminated", false, "", ""},
      {"a = \"bad \\q escape\"", false, "", ""},
      {"a = \"\\uD800\"", false, "", ""},
      {"a = \"x\" trailing", false, "", ""},
      {"a = 'open", false, "", ""},
      {"a = \"\"\"multi", false, "", ""},
      {"= 5", false, "", ""},
      {"two words = 1", false, "", ""},
      {"no equals sign", false, "", ""},
      {"[unclosed", false, "", ""},
      {"\"quoted.key\" = 1", false, "", ""},
      {"a = 1\t# tab, then a comment", true, "a", "1"},
      {"a = \"tab\tinside\"", true, "a", "tab\tinside"},
      // Raw control characters inside quotes are refused, as strict TOML does.
      {"a = \"soh\x01\"", false, "", ""},
      {"a = \"cr\rin the middle\"", false, "", ""},
      {"a = \"del\x7F\"", false, "", ""},
      {"a = 'esc\x1B'", false, "", ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    const rex::cvar::ConfigParseResult result = rex::cvar::ParseConfigText(c.line);
    if (c.ok) {
      // This must be an ASSERT, since the checks below index element 0.
      ASSERT_EQ(result.assignments.size(), 1u);
      EXPECT_TRUE(result.errors.empty());
      EXPECT_EQ(result.assignments[0].key, c.key);
      EXPECT_EQ(result.assignments[0].value, c.value);
      EXPECT_EQ(result.assignments[0].line, 1);
    } else {
      // A refused line yields nothing at all, not even the part before the fault, and exactly one
      // error.
      EXPECT_TRUE(result.assignments.empty());
      ASSERT_EQ(result.errors.size(), 1u);
      EXPECT_EQ(result.errors[0].line, 1);
    }
  }
}

// A missing value differs from a quoted empty one: "a =" gives no assignment, whereas a = "" gives
// an assignment of empty text.
TEST(ConfigText, KeysWithoutAValueKeepTheirFlagAndAreNoError) {
  for (const char* line : {"a =", "a=", "a =   ", "a = # only a comment"}) {
    SCOPED_TRACE(line);
    const auto result = rex::cvar::ParseConfigText(line);
    EXPECT_TRUE(result.assignments.empty());
    EXPECT_TRUE(result.errors.empty());
  }
}

TEST(ConfigText, SkipsCommentsBlanksAndSectionsAndCountsLines) {
  const auto result = rex::cvar::ParseConfigText(
      "\xEF\xBB\xBF# header\r\n"
      "\r\n"
      "[GPU]\r\n"
      "[[array.of.tables]] # note\r\n"
      "# a = commented out\r\n"
      "a = 1\r\n"
      "oops\r\n"
      "a = 2");
  // The parser keeps both assignments to the same key, in order. Choosing the winner is left to
  // the code that applies them.
  ASSERT_EQ(result.assignments.size(), 2u);
  EXPECT_EQ(result.assignments[0].line, 6);
  EXPECT_EQ(result.assignments[1].value, "2");
  EXPECT_EQ(result.assignments[1].line, 8);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].line, 7);
}

TEST_F(ConfigFileTest, AppliesValuesSkipsBadLinesAndIgnoresUnknownKeys) {
  // The capture has to exist before LoadConfig runs, because the warnings are checked from its
  // records.
  rex::testing::ScopedCapture capture("core");
  const fs::path path = Write("corvane.toml",
                              "# shipped defaults\n"
                              "[Test]\n"
                              "config_test_bool = true\n"
                              "config_test_int = 40\n"
                              "config_test_text = \"first\"\n"
                              "config_test_unknown_key = 5\n"
                              "this line is broken\n"
                              "config_test_int = not-a-number\n"
                              "config_test_text = 'second'\n"
                              "config_test_other = bare\n");
  // Bad lines, refused values and unknown keys do not make the load fail; they are only reported.
  // The [Test] section adds nothing to the key names.
  ASSERT_TRUE(rex::cvar::LoadConfig(path));

  EXPECT_TRUE(REXCVAR_GET(config_test_bool));
  EXPECT_EQ(REXCVAR_GET(config_test_int), 40);  // the refused duplicate keeps the valid value
  EXPECT_EQ(REXCVAR_GET(config_test_text), "second");
  EXPECT_EQ(REXCVAR_GET(config_test_other), "bare");
  EXPECT_EQ(rex::cvar::GetFlagInfo("config_test_text")->value_source, rex::cvar::kSourceConfig);

  bool bad_line_warned = false;
  bool bad_value_warned = false;
  bool unknown_warned = false;
  for (const auto& record : capture.records()) {
    // Comparing the find result with 0 demands that the record start with path:line:, so a mention
    // of the path further in does not count.
    if (record.text.find(path.string() + ":7:") == 0) bad_line_warned = record.level == spdlog::level::warn;
    if (record.text.find(path.string() + ":8:") == 0) bad_value_warned = record.level == spdlog::level::warn;
    if (record.text.find("config_test_unknown_key") != std::string::npos) {
      unknown_warned = record.level == spdlog::level::warn && record.text.find(path.string() + ":6:") == 0;
    }
  }
  EXPECT_TRUE(bad_line_warned);
  EXPECT_TRUE(bad_value_warned);
  EXPECT_TRUE(unknown_warned) << "a misspelt key is worth a warning";
}

TEST(ConfigText, MultiLineStringsAreSkippedWhole) {
  const auto result = rex::cvar::ParseConfigText(
      "notes = \"\"\"\n"
      "monitor = 2\n"
      "a \\\"\"\" still inside \\\n"
      "\"\"\" closing = 1\n"
      "b = 1\n"
      "lit = '''one line '''\n"
      "c = 1\n"
      "lit2 = '''\n"
      "d = 1\n");
  ASSERT_EQ(result.assignments.size(), 2u);
  EXPECT_EQ(result.assignments[0].key, "b");
  EXPECT_EQ(result.assignments[0].line, 5);
  EXPECT_EQ(result.assignments[1].key, "c");
  ASSERT_EQ(result.errors.size(), 3u) << "one warning per string, naming its first line";
  EXPECT_EQ(result.errors[0].line, 1);
  EXPECT_EQ(result.errors[1].line, 6);
  EXPECT_EQ(result.errors[2].line, 8);
  EXPECT_EQ(rex::cvar::SkippedLinesText(result.errors[0]), "multi-line strings are not supported; lines 1 to 4 skipped");
  EXPECT_EQ(rex::cvar::SkippedLinesText(result.errors[1]), "multi-line strings are not supported; line skipped");
  EXPECT_EQ(result.errors[2].last_line, 9) << "an unclosed string runs to the end of the file";
}

// Flags whose parse takes any text, as the programs' own do: "perhaps" is false, "0x90" is 0.
bool lenient_bool = false;
int32_t lenient_int = 0;

// Builds a flag whose parse always returns true, so a caller can notice a replaced value only by
// reading it back through text. The lambdas capture nothing and work on the two globals above; a
// kind other than bool is handled as an integer.
rex::cvar::FlagEntry LenientEntry(const char* name, uint32_t kind) {
  rex::cvar::FlagEntry entry;
  entry.name = name;
  entry.kind = kind;
  if (kind == rex::cvar::kKindBool) {
    entry.parse = [](std::string_view text) {
      // The match is exact and case-sensitive, so "True" and "on" both store false.
      lenient_bool = text == "1" || text == "yes" || text == "true";
      return true;
    };
    entry.text = [] { return std::string(lenient_bool ? "true" : "false"); };
    entry.default_text = "false";
  } else {
    entry.parse = [](std::string_view text) {
      // atoi stops at the first character that does not fit: "0x90" gives 0, "1_44" gives 1 and
      // "12px" gives 12. The copy into a string supplies the terminating null that a string_view
      // need not have.
      lenient_int = std::atoi(std::string(text).c_str());
      return true;
    };
    entry.text = [] { return std::to_string(lenient_int); };
    entry.default_text = "0";
  }
  return entry;
}

// Built during static initialisation, so both flags exist before a test runs.
rex::cvar::FlagRegistrar lenient_bool_flag(LenientEntry("config_test_lenient_bool", rex::cvar::kKindBool));
rex::cvar::FlagRegistrar lenient_int_flag(LenientEntry("config_test_lenient_int", rex::cvar::kKindInt32));

struct ReplacedCase {
  const char* line;
  const char* warning;  // in the warning of line 1; null: no warning
};

TEST_F(ConfigFileTest, SaysEveryValueItTakesOtherwiseThanWritten) {
  // What counts is the meaning, not the spelling. "off" stores false and is silent, while "on"
  // also stores false and is reported. "0144" reads back as 144 without a warning. A text flag may
  // hold "0x90", since there it is not a number.
  const ReplacedCase cases[] = {
      {"config_test_lenient_bool = perhaps", "config_test_lenient_bool = perhaps is not a value the setting takes as written; using false"},
      {"config_test_lenient_bool = maybe", "using false"},
      {"config_test_lenient_bool = True", "using false"},
      {"config_test_lenient_bool = on", "using false"},  // the word says true, the setting reads false
      {"config_test_lenient_bool = yes", nullptr},
      {"config_test_lenient_bool = off", nullptr},
      {"config_test_lenient_bool = 0", nullptr},
      {"config_test_lenient_int = 0x90", "config_test_lenient_int = 0x90 is not a value the setting takes as written; using 0"},
      {"config_test_lenient_int = 1_44", "using 1"},
      {"config_test_lenient_int = 12px", "using 12"},
      {"config_test_lenient_int = 0144", nullptr},
      {"config_test_lenient_int = -5", nullptr},
      {"config_test_bool = on", nullptr},
      {"config_test_text = \"0x90\"", nullptr},
      {"config_test_misspelt = 1", "unknown setting config_test_misspelt ignored"},
  };
  for (const ReplacedCase& c : cases) {
    SCOPED_TRACE(c.line);
    // A new capture for each case keeps one line's warning from being credited to the next.
    rex::testing::ScopedCapture capture("core");
    rex::cvar::ApplyConfigText(c.line, "settings.toml");
    std::string warned;
    for (const auto& record : capture.records()) {
      if (record.level == spdlog::level::warn && record.text.find("settings.toml:1: ") == 0) warned = record.text;
    }
    if (c.warning == nullptr) {
      EXPECT_EQ(warned, "");
    } else {
      EXPECT_NE(warned.find(c.warning), std::string::npos) << warned;
    }
  }
  EXPECT_EQ(rex::cvar::ConfigOrigin("config_test_lenient_int"), "settings.toml:1");
}

TEST_F(ConfigFileTest, ReadsWhatTheLauncherSettingsWriterProduces) {
  // Covers a byte order mark, \r\n endings, a key with nothing after the equals sign, escaped
  // quotes and backslashes, and a key written twice. The \r after "config_test_other = " must not
  // be taken for a value.
  const fs::path path = Write("settings.toml",
                              "\xEF\xBB\xBF# Corvane player settings, written by the launcher.\r\n"
                              "# Loaded after corvane.toml. Remove a line to use the shipped value.\r\n"
                              "# config_test_other = \"commented out\"\r\n"
                              "config_test_int=3\r\n"
                              "config_test_other = \r\n"
                              "\r\n"
                              "# Set from the launcher\r\n"
                              "config_test_bool = true\r\n"
                              "config_test_text = \"Ann \\\"The\\\" \\\\Hammer\\\\ \xC3\xA9\"\r\n"
                              "\r\n"
                              "# Set from the launcher\r\n"
                              "config_test_int = 9\r\n");
  ASSERT_TRUE(rex::cvar::LoadConfig(path));
  EXPECT_TRUE(REXCVAR_GET(config_test_bool));
  // Set to 3 first and to 9 further down; the later line wins.
  EXPECT_EQ(REXCVAR_GET(config_test_int), 9);
  EXPECT_EQ(REXCVAR_GET(config_test_text), "Ann \"The\" \\Hammer\\ \xC3\xA9");
  // Neither the commented line nor the empty one changes the default.
  EXPECT_EQ(REXCVAR_GET(config_test_other), "keep");
}

TEST_F(ConfigFileTest, CommandLineValuesSurviveLaterConfigFiles) {
  // Set before the files are loaded, so the test shows that the source of a value decides and not
  // the order of calls.
  ASSERT_TRUE(rex::cvar::SetFlagFromCommandLine("config_test_int", "77"));
  const fs::path shipped = Write("corvane.toml", "config_test_int = 1\nconfig_test_text = \"shipped\"\n");
  const fs::path player = Write("settings.toml", "config_test_int = 2\nconfig_test_text = \"player\"\n");
  ASSERT_TRUE(rex::cvar::LoadConfig(shipped));
  ASSERT_TRUE(rex::cvar::LoadConfig(player));
  EXPECT_EQ(REXCVAR_GET(config_test_int), 77);
  EXPECT_EQ(rex::cvar::GetFlagInfo("config_test_int")->value_source, rex::cvar::kSourceCommandLine);
  EXPECT_EQ(REXCVAR_GET(config_test_text), "player");  // later files win over earlier ones
}

TEST_F(ConfigFileTest, UnreadablePathsFailWithAWarning) {
  rex::testing::ScopedCapture capture("core");
  EXPECT_FALSE(rex::cvar::LoadConfig(dir_ / "missing.toml"));
  // On Linux a folder can be opened for reading and fail only when read, so a successful open
  // alone does not prove there is a file.
  EXPECT_FALSE(rex::cvar::LoadConfig(dir_));  // a folder
  EXPECT_TRUE(capture.contains("missing.toml"));
  EXPECT_EQ(REXCVAR_GET(config_test_int), 1);
}

TEST_F(ConfigFileTest, EmptyAndBinaryFilesApplyNothing) {
  EXPECT_TRUE(rex::cvar::LoadConfig(Write("empty.toml", "")));
  // The explicit length is needed because the first byte is null, which would otherwise end the
  // string at once. 13 covers the twelve written bytes and the literal's closing null.
  const std::string junk("\x00\xFF\x01=\n\x80\x80 = \"\n", 13);
  // The result says that the file could be read, not that something in it was applied.
  EXPECT_TRUE(rex::cvar::LoadConfig(Write("junk.toml", junk)));
  EXPECT_EQ(REXCVAR_GET(config_test_int), 1);
  // The return value counts the settings applied: config_test_int is, the unknown key is not,
  // hence 1.
  EXPECT_EQ(rex::cvar::ApplyConfigText("config_test_int = 5\nconfig_test_nope = 1\n", "inline"), 1u);
}

}  // namespace

namespace {

// The shipped file is read as the user's settings files are: an array or an inline table holds
// no single value and is skipped with a warning naming the file, the line and the key (the
// setting keeps its default), and a key set twice is named on the line that wins.
TEST_F(ConfigFileTest, ArraysTablesAndRepeatedKeysAreNamed) {
  rex::testing::ScopedCapture capture("core");
  const fs::path path = Write("corvane.toml",
                              "config_test_text = [\"a\", \"b\"]\n"
                              "config_test_other = { x = 1 }\n"
                              "config_test_int = 5\n"
                              "config_test_int = 7\n"
                              "config_test_other = \"[quoted]\"\n");
  ASSERT_TRUE(rex::cvar::LoadConfig(path));
  EXPECT_EQ(REXCVAR_GET(config_test_text), "");
  EXPECT_EQ(REXCVAR_GET(config_test_other), "[quoted]") << "a quoted value is one value";
  EXPECT_EQ(rex::cvar::GetFlagInfo("config_test_text")->value_source, rex::cvar::kSourceDefault);
  EXPECT_EQ(REXCVAR_GET(config_test_int), 7);
  const std::string at = path.string() + ":";
  const struct {
    std::string text;
    int count;
  } expected[] = {
      {at + "1: config_test_text is not a single value; line skipped", 1},
      {at + "2: config_test_other is not a single value; line skipped", 1},
      {at + "4: config_test_int is set again; this line replaces line 3", 1},
  };
  const auto records = capture.records();
  for (const auto& e : expected) {
    // The whole text and the level must match, and counting the records also catches a warning
    // logged twice.
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [&](const auto& record) { return record.text == e.text && record.level == spdlog::level::warn; }),
              e.count)
        << e.text;
  }
  for (const auto& record : records) {
    EXPECT_NE(record.text.rfind(at + "5:", 0), 0u) << "a skipped line is replaced by none: " << record.text;
    EXPECT_NE(record.text.rfind(at + "3:", 0), 0u) << "the replaced line is named by the line that wins: " << record.text;
  }
}

}  // namespace
