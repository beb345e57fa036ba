/*
 * Checks settings from the parsing of single lines up to whole files on disk. The early tests call
 * the line and value helpers and the in-memory and callback stores directly; the later ones put a
 * file in a temporary folder, let a TextFileSettings read it, edit the store, save, and compare
 * the exact bytes with what was expected. Two tables hold the file cases, one for edits to the
 * text and one for awkward files and failing saves. A fresh store often reads the result again,
 * since the text can look right and still load differently. The file-size limit, its signal
 * handler and the step observer belong to the whole process, so they are put back before results
 * are compared.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "qlx/file_util.h"
#include "qlx/settings_store.h"
#include "qlx/text_file_settings.h"
#include "rex/cvar.h"
#include "fixtures/permissions_enforced.h"
#include "qlx/file_replace.h"
#include "temporary_files.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Gives each file test a folder of its own, so that leftover temporary and lock files can be
// looked for without seeing those of another test. SetUp only names the settings file; a test that
// does not call WriteFile starts with no file, which is the case where a store writes its header.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char name[] = "/tmp/qlx-settings-XXXXXX";
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with an
    // empty dir_.
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    file_ = dir_ / "settings.toml";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The stream is a temporary that closes at the end of the statement, so the text is on file
  // before a store opens it. Binary mode keeps CR and LF as given, and the std::string carries NUL
  // bytes through. The file's former content is replaced, not appended to.
  void WriteFile(const std::string& text) const { std::ofstream(file_, std::ios::binary) << text; }
  // A file that cannot be opened reads as an empty string here, so a test that expects empty text
  // does not prove that the file exists.
  std::string ReadFile() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
  fs::path file_;
};

// Reads a path other than the fixture's own file; the link case needs it to look at the file the
// link leads to.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using testing::TemporaryFilesIn;

// Saves with the process's file-size limit at `bytes`: writes past it fail as on a full disk.
bool SaveWithFileSizeLimit(TextFileSettings& store, rlim_t bytes);

// ---- Line helpers -----------------------------------------------------------------------

TEST(SettingLineTest, ParsesTheLineShapes) {
  // The flag goes to the parser as its second argument: true also accepts a setting behind a
  // single '#', while a plain "a = 1" still parses. The expected key and value count only where ok
  // is true, so refused rows leave them empty.
  struct Case {
    const char* line;
    bool commented;
    bool ok;
    const char* key;
    const char* value;
  } cases[] = {
      {"a = 1", false, true, "a", "1"},
      {"  a=1  ", false, true, "a", "1"},
      {"a = b = c", false, true, "a", "b = c"},
      {"key=", false, true, "key", ""},
      {"a = 1 # note", false, true, "a", "1"},
      {"a = 1#note", false, true, "a", "1#note"},
      {"a = a#b", false, true, "a", "a#b"},
      {"a =  #", false, true, "a", ""},  // only a comment: a key without a value
      {"a = 1\t# note", false, true, "a", "1"},  // a tab before '#' starts a comment too
      {"a = \"x #y\"", false, true, "a", "x #y"},
      {"a = \" pad \"  # note", false, true, "a", " pad "},
      {"a = \"q\\\"\\\\\\u00e9\"", false, true, "a", "q\"\\\xC3\xA9"},
      {"a = 'lit #\\'", false, true, "a", "lit #\\"},
      // Lines the configuration reader refuses are no settings here either.
      {"a = \"open", false, false, "", ""},
      {"a = \"x\" y", false, false, "", ""},
      {"a = \"bad \\q\"", false, false, "", ""},
      {"a = \"soh\x01x\"", false, false, "", ""},
      {"a = \"cr\rx\"", false, false, "", ""},
      {"a = 'del\x7Fx'", false, false, "", ""},
      {"a = \"tab\tx\"", false, true, "a", "tab\tx"},
      {"a.b = 1", false, false, "", ""},
      {"[section]", false, false, "", ""},
      {"\ta\t=\tv\r", false, true, "a", "v"},
      {"= 5", false, false, "", ""},
      {"two words = 1", false, false, "", ""},
      {"no equals here", false, false, "", ""},
      {"", false, false, "", ""},
      {"# a = 1", false, false, "", ""},
      {"# a = 1", true, true, "a", "1"},
      {"#a=1", true, true, "a", "1"},
      {"##key = 1", true, false, "", ""},
      {"a = 1", true, true, "a", "1"},
      {"# just a comment", true, false, "", ""},
  };
  for (const Case& c : cases) {
    // Both outputs start as "?" so that a parser which returns true without filling them cannot
    // pass a row such as "key=", whose expected value is empty.
    std::string key = "?", value = "?";
    EXPECT_EQ(ParseSettingLine(c.line, c.commented, key, value), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(key, c.key) << c.line;
      EXPECT_EQ(value, c.value) << c.line;
    }
  }
}

TEST(SettingLineTest, TrimAndSplit) {
  EXPECT_EQ(TrimSettingText(" \t\r\nx y\r\n "), "x y");
  EXPECT_EQ(TrimSettingText(" \t "), "");
  // The literal is split after the byte order mark because a hex escape takes all the hex digits
  // that follow: "\xBFa" would be read as one escape. The blank line between b and c must survive
  // as an empty entry, or a save would lose the user's spacing.
  EXPECT_EQ(SplitSettingLines("\xEF\xBB\xBF" "a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(SplitSettingLines("a\n"), (std::vector<std::string>{"a"})) << "a final LF adds no empty line";
  EXPECT_EQ(SplitSettingLines("a\r\r\n"), (std::vector<std::string>{"a\r"})) << "one CR is dropped";
  EXPECT_TRUE(SplitSettingLines("").empty());
}

// ---- Typed readers ----------------------------------------------------------------------

TEST(TypedReaderTest, Booleans) {
  // The words are matched exactly, without trimming or case folding. "Yes" appears with both
  // defaults and returns the default each time, which shows that it is unknown rather than false;
  // " on" and "ON" fall back in the same way.
  struct Case {
    const char* text;
    bool def;
    bool expected;
  } cases[] = {{"yes", false, true},  {"Yes", false, false}, {"Yes", true, true}, {"on", false, true},
               {"1", false, true},    {"true", false, true}, {"0", true, false}, {"off", true, false},
               {"no", true, false},   {"false", true, false}, {" on", false, false}, {"", true, true},
               {"ON", false, false}};
  // "on" and "off" are the texts this imagined store writes itself; words such as "yes", "1" and
  // "no" are accepted beside them.
  for (const Case& c : cases) EXPECT_EQ(ParseSettingBool(c.text, "on", "off", c.def), c.expected) << c.text;
  EXPECT_TRUE(ParseSettingBool("enabled", "enabled", "disabled", false));
  EXPECT_FALSE(ParseSettingBool("disabled", "enabled", "disabled", true));
  // The store's own texts are tested first: its true text wins over a fixed false word.
  EXPECT_TRUE(ParseSettingBool("off", "off", "on", false));
}

// Reading stops at the first character that does not belong to a decimal integer: "7.9" gives 7,
// "12px" gives 12 and "0x10" gives 0. Without any digit the fallback 99 is returned. A number
// outside the range is clamped, not wrapped: 2147483648 is one past the maximum and becomes
// 2147483647.
TEST(TypedReaderTest, IntegersSaturateToThirtyTwoBits) {
  struct Case {
    const char* text;
    std::int32_t expected;
  } cases[] = {{" -7", -7},
               {"7.9", 7},
               {"12px", 12},
               {"0x10", 0},
               {"abc", 99},
               {"", 99},
               {"+5", 5},
               {"2147483647", 2147483647},
               {"2147483648", std::numeric_limits<std::int32_t>::max()},
               {"99999999999999999999", std::numeric_limits<std::int32_t>::max()},
               {"-2147483649", std::numeric_limits<std::int32_t>::min()},
               {"-99999999999999999999", std::numeric_limits<std::int32_t>::min()}};
  for (const Case& c : cases) EXPECT_EQ(ParseSettingInt(c.text, 99), c.expected) << c.text;
}

TEST(TypedReaderTest, FloatsAndTheFloatWriter) {
  EXPECT_FLOAT_EQ(ParseSettingFloat("1.5", 0.f), 1.5f);
  // The exponent is part of the number and the trailing x is ignored, so this is 2 times 1000.
  EXPECT_FLOAT_EQ(ParseSettingFloat("2e3x", 0.f), 2000.f);
  EXPECT_FLOAT_EQ(ParseSettingFloat("nope", 4.f), 4.f);
  EXPECT_FLOAT_EQ(ParseSettingFloat("", 4.f), 4.f);
  EXPECT_TRUE(std::isinf(ParseSettingFloat("inf", 0.f)));
  EXPECT_EQ(FormatSettingFloat(1.25f, 2), "1.25");
  // 0.5 lies exactly between 0 and 1, and the tie goes to the even digit, so no decimals gives "0"
  // and not "1".
  EXPECT_EQ(FormatSettingFloat(0.5f, 0), "0");
  EXPECT_EQ(FormatSettingFloat(-3.0f, 1), "-3.0");
  // Too long for the fixed form: written so that it reads back, never cut off.
  const float huge = 3.0e38f;
  const std::string text = FormatSettingFloat(huge, 2);
  EXPECT_LT(text.size(), 48u);
  // EXPECT_FLOAT_EQ allows four units in the last place, so the text has to carry nearly the full
  // precision of the float, not just its magnitude.
  EXPECT_FLOAT_EQ(ParseSettingFloat(text, 0.f), huge);
}

TEST(TypedReaderTest, StoresCallGetWithAnEmptyFallback) {
  MemorySettings store;
  store.Set("n", "42");
  store.Set("b", "on");
  store.Set("empty", "");
  EXPECT_EQ(store.GetInt("n", 0), 42);
  EXPECT_TRUE(store.GetBool("b", false));
  EXPECT_EQ(store.Get("empty", "fb"), "fb");
  EXPECT_EQ(store.GetInt("missing", 3), 3);
  store.SetFloat("f", 0.125f, 3);
  EXPECT_EQ(store.Get("f", ""), "0.125");
  // In a memory store a reset drops the values, so the next Get falls back; a file store comments
  // its lines out instead.
  store.ResetToDefaults();
  EXPECT_EQ(store.Get("n", "gone"), "gone");

  // The callbacks hold this map by reference, so it is declared before the store that uses them
  // and outlives it.
  std::map<std::string, std::string> backing{{"k", "v"}};
  std::vector<std::string> keys_asked;
  CallbackSettings cb(
      [&](std::string_view key) {
        keys_asked.emplace_back(key);
        auto it = backing.find(std::string(key));
        // The getter has no way to say that a key is missing except the empty string, which Get
        // then turns into the caller's fallback.
        return it == backing.end() ? std::string() : it->second;
      },
      [&](std::string_view key, std::string value) { backing[std::string(key)] = std::move(value); });
  EXPECT_EQ(cb.Get("k", "fb"), "v");
  EXPECT_EQ(cb.Get("nothing", "fb"), "fb");
  cb.Set("x", "1");
  EXPECT_TRUE(cb.GetBool("x", false));
  // A store without callbacks still has to answer: Set has no effect and Get returns the fallback,
  // where calling an empty std::function would throw.
  CallbackSettings empty(nullptr, nullptr);
  empty.Set("x", "1");
  EXPECT_EQ(empty.Get("x", "fb"), "fb");
}

// ---- Text-file settings -----------------------------------------------------------------

TEST_F(SettingsFileTest, FreshStoreCreatesTheFolderAndHeader) {
  // Neither a nor b exists yet, so the store has to make two levels of folders before it can make
  // the file.
  const fs::path nested = dir_ / "a" / "b" / "settings.toml";
  {
    // The file is there as soon as the constructor returns, before any save. The header is held as
    // two lines, and the final line break adds no third.
    TextFileSettings store(nested, "# Corvane settings\n# edit with care\n");
    EXPECT_TRUE(fs::exists(nested));
    EXPECT_EQ(store.lines, (std::vector<std::string>{"# Corvane settings", "# edit with care"}));
    store.Set("a", "1");
    ASSERT_TRUE(store.Save());
  }
  std::ifstream in(nested, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "# Corvane settings\n# edit with care\n\n# Set from the launcher\na = 1\n");
  // The header is never written to a file that exists.
  TextFileSettings again(nested, "# another header\n");
  EXPECT_EQ(again.lines.front(), "# Corvane settings");
  EXPECT_EQ(again.Get("a", ""), "1");
}

// One row of the edit table: the file text before, the edits, the exact text after a save, and the
// values a new store must then find.
struct FileCase {
  const char* name;
  std::string before;
  std::function<void(TextFileSettings&)> edit;
  std::string after;
  std::map<std::string, std::string> reads_back;  // what a new store then reads
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures;
// without it the report would show the raw bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class SettingsSaveTable : public SettingsFileTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(SettingsSaveTable, SaveEditsTheFileLineByLine) {
  const FileCase& c = GetParam();
  // The file is written before the store opens it, so the "# header" passed below must not show up
  // in any expected text.
  WriteFile(c.before);
  {
    TextFileSettings store(file_, "# header\n");
    c.edit(store);
    ASSERT_TRUE(store.Save());
  }
  EXPECT_EQ(ReadFile(), c.after);
  TextFileSettings reread(file_, "");
  for (const auto& [key, value] : c.reads_back) EXPECT_EQ(reread.Get(key, "<none>"), value) << key;
}

const FileCase kFileCases[] = {
    {"UnchangedIndentedLineStays", "# mine\n  a = 2   # old\nstray line\n", [](TextFileSettings&) {},
     "# mine\n  a = 2   # old\nstray line\n", {{"a", "2"}}},
    // Only the value changes: the indentation, the spacing and the user's comment stay.
    {"ChangedLineKeepsItsComment", "# mine\n  a = 2   # old\nb = x\n",
     [](TextFileSettings& s) { s.Set("a", "3"); }, "# mine\n  a = 3   # old\nb = x\n", {{"a", "3"}, {"b", "x"}}},
    {"ChangedValuesKeepTheirComments",
     "cvn_player_1_name = \"Ann #1\"  # my nickname, do not change\nwindow_width = 1280  # laptop\n"
     "q = 'x'# tight\nr = 'x'# tight\nn = 1# not a comment\nempty =   # fill me\n",
     [](TextFileSettings& s) {
       // Replacing a value must leave the comment behind it a comment. A bare value directly
       // before '#' would take it in, as "1#note" does, so the tight comment after q gains a blank
       // when y" is written bare, while the quoted r needs none. In "n = 1# not a comment" all the
       // text after the equals sign is the value, so it goes as a whole.
       s.SetQuoted("cvn_player_1_name", "Bob");
       s.Set("window_width", "1920");
       s.Set("q", "y\"");
       s.SetQuoted("r", "y");
       s.Set("n", "2");
       s.Set("empty", "5");
     },
     "cvn_player_1_name = \"Bob\"  # my nickname, do not change\nwindow_width = 1920  # laptop\n"
     "q = y\" # tight\nr = \"y\"# tight\nn = 2\nempty =   5 # fill me\n",
     {{"cvn_player_1_name", "Bob"}, {"window_width", "1920"}, {"q", "y\""}, {"r", "y"}, {"n", "2"}, {"empty", "5"}}},
    {"NewKeysAppendInByteOrder", "a = 1\n",
     [](TextFileSettings& s) {
       // New keys are written in the order of their bytes, not of the calls: 'B' is 0x42 and 'b'
       // is 0x62, so B comes first although it was set second.
       s.Set("b", "2");
       s.Set("B", "3");
     },
     "a = 1\n\n# Set from the launcher\nB = 3\nb = 2\n", {{"B", "3"}, {"b", "2"}}},
    {"NoEmptyLineAfterABlankLastLine", "a = 1\n\n", [](TextFileSettings& s) { s.Set("c", "3"); },
     "a = 1\n\n# Set from the launcher\nc = 3\n", {{"c", "3"}}},
    {"ResetCommentsOutEveryActiveLine", "# keep\na = 2\n  b = 3 # why\nodd\n",
     [](TextFileSettings& s) { s.ResetToDefaults(); }, "# keep\n# a = 2\n# b = 3 # why\nodd\n",
     {{"a", "<none>"}, {"b", "<none>"}}},
    // A setting a reset commented out comes back where it stood.
    {"ResetThenSetReactivatesInPlace", "# a = 2\nz = 1\n",
     [](TextFileSettings& s) {
       // The reset comments out z, the one active line, and the later Set brings back the line of
       // a in its old place. No marker block appears, because no key is new to the file.
       s.ResetToDefaults();
       s.Set("a", "5");
     },
     "a = 5\n# z = 1\n", {{"a", "5"}, {"z", "<none>"}}},
    {"ReactivationKeepsIndentAndComment", "  # cvn_frame_rate = 60  # the original\n#name = \"Ann\"\n#t=true\n",
     [](TextFileSettings& s) {
       // Only the '#' and the blank after it go; the indentation before it and the spacing round
       // the equals sign stay. So "#t=true" becomes "t=false", not "t = false".
       s.Set("cvn_frame_rate", "144");
       s.SetQuoted("name", "Bob");
       s.Set("t", "false");
     },
     "  cvn_frame_rate = 144  # the original\nname = \"Bob\"\nt=false\n",
     {{"cvn_frame_rate", "144"}, {"name", "Bob"}, {"t", "false"}}},
    {"OnlyTheFirstCommentedLineComesBack", "# a = 1\n# a = 2\n", [](TextFileSettings& s) { s.Set("a", "3"); },
     "a = 3\n# a = 2\n", {{"a", "3"}}},
    // Free text that starts like a setting is the user's, never a setting to re-activate.
    {"CommentsThatAreNoSingleSettingStay",
     "# cvn_game = cvn1 is what I played last year\n# window_width = 1920 <- my old monitor\n# e =\n"
     "# q = \"x\" and more\n## h = 1\n",
     [](TextFileSettings& s) {
       // None of these lines may be woken up: two have words after a bare value, one has no value,
       // one has text after the closing quote and one starts with "##". All five keys are
       // therefore appended, sorted by name and not by the order of the calls.
       s.Set("cvn_game", "cvn2");
       s.Set("window_width", "1260");
       s.Set("e", "1");
       s.Set("q", "y");
       s.Set("h", "2");
     },
     "# cvn_game = cvn1 is what I played last year\n# window_width = 1920 <- my old monitor\n# e =\n"
     "# q = \"x\" and more\n## h = 1\n\n# Set from the launcher\ncvn_game = cvn2\ne = 1\nh = 2\nq = y\n"
     "window_width = 1260\n",
     {{"cvn_game", "cvn2"}, {"window_width", "1260"}, {"e", "1"}, {"q", "y"}, {"h", "2"}}},
    // New keys go before the first table header (and the comment that introduces it), so
    // every TOML reader finds them outside the table; a commented key inside a table stays.
    {"NewKeysGoBeforeTheFirstTable", "a = 1\n# my extras\n[extra]\nx = 2\n# b = 1\n",
     [](TextFileSettings& s) {
       // b is new, so its block is put above "# my extras", with a blank line after it to keep
       // that comment with its table. x has an active line and is changed there, although it
       // stands inside the table.
       s.Set("b", "2");
       s.Set("x", "3");
     },
     "a = 1\n\n# Set from the launcher\nb = 2\n\n# my extras\n[extra]\nx = 3\n# b = 1\n",
     {{"b", "2"}, {"x", "3"}}},
    {"NewKeysBeforeATableOnTheFirstLine", "[extra]\nx = 2\n", [](TextFileSettings& s) { s.Set("b", "2"); },
     "# Set from the launcher\nb = 2\n\n[extra]\nx = 2\n", {{"b", "2"}}},
    // The lines of a multi-line string are text, not settings.
    {"MultiLineStringIsSkippedWhole", "notes = \"\"\"\nmonitor = 2\n\"\"\"\nlit = '''\nb = 1 '''\nc = 1\n",
     [](TextFileSettings& s) {
       // The line "monitor = 2" lies inside a triple-quoted string, so monitor counts as absent
       // and is appended. c comes after both strings have closed and is edited in place.
       s.Set("monitor", "3");
       s.Set("c", "2");
     },
     "notes = \"\"\"\nmonitor = 2\n\"\"\"\nlit = '''\nb = 1 '''\nc = 2\n\n# Set from the launcher\nmonitor = 3\n",
     {{"monitor", "3"}, {"b", "<none>"}, {"c", "2"}, {"notes", "<none>"}}},
    {"CommentedLineStaysWhenTheKeyIsActive", "# a = 1\na = 2\n", [](TextFileSettings& s) { s.Set("a", "3"); },
     "# a = 1\na = 3\n", {{"a", "3"}}},
    // A key on two lines: the last one counts on load, so the value goes there; the earlier
    // line stays as the user wrote it.
    {"DuplicateKeyUnchanged", "a = 1\na = 2\n", [](TextFileSettings&) {}, "a = 1\na = 2\n", {{"a", "2"}}},
    // The file exists (empty), so no header is written and no blank line precedes the marker.
    {"EmptyValueIsWrittenWithItsBlank", "", [](TextFileSettings& s) { s.Set("e", ""); },
     "# Set from the launcher\ne = \n", {{"e", "<none>"}}},
    {"ByteOrderMarkAndCrLfAreDropped", "\xEF\xBB\xBF" "a = 1\r\n# c\r\n", [](TextFileSettings&) {},
     "a = 1\n# c\n", {{"a", "1"}}},
    {"AQuotedLineReadsWithoutItsQuotes", "q = \"x\"\nr = \"same\"\n", [](TextFileSettings& s) {
       // A changed value is written in the simplest form that reads back, so q loses its quotes. r
       // is set to what it already holds, and its line keeps the quotes the user gave it.
       s.Set("q", "y z");
       s.Set("r", "same");
     },
     "q = y z\nr = \"same\"\n", {{"q", "y z"}, {"r", "same"}}},
    {"AValueStartingWithAQuoteIsQuoted", "q = x\n", [](TextFileSettings& s) { s.Set("q", "\"y z\""); },
     "q = \"\\\"y z\\\"\"\n", {{"q", "\"y z\""}}},
    {"SetQuotedAlwaysQuotes", "q = x\n", [](TextFileSettings& s) {
       // SetQuoted rewrites the line even though x is already the value, because the form changes.
       // It also keeps a line break by escaping it as \n, where Set would take the break out.
       s.SetQuoted("q", "x");
       s.SetQuoted("n", "a\nb");
     },
     "q = \"x\"\n\n# Set from the launcher\nn = \"a\\nb\"\n", {{"q", "x"}, {"n", "a\nb"}}},
    // Line breaks must not inject lines into the file.
    {"LineBreaksInSetAreStripped", "a = 1\n",
     [](TextFileSettings& s) {
       // The LF and the CR are removed and the rest joins up, giving the single value "2injected =
       // yes". The key gets the same treatment: "k\ney" is stored as "key".
       s.Set("a", "2\ninjected = yes\r");
       s.Set("k\ney", "v");
     },
     "a = 2injected = yes\n\n# Set from the launcher\nkey = v\n", {{"a", "2injected = yes"}, {"injected", "<none>"}, {"key", "v"}}},
};

// Whatever Set takes (less line breaks) reads back the same; values that need no quotes are
// written bare, as before.
TEST_F(SettingsFileTest, EveryValueReadsBackAsSet) {
  // bare tells whether the value is written without quotes. Quotes are needed where a bare value
  // would be trimmed, cut at a comment, taken for a quoted string or hold a control character. A
  // '#' with no blank before it, as in "Bob#1", or a quote in the middle needs none.
  struct Case {
    const char* value;
    bool bare;
  } cases[] = {
      {"Bob #1", false}, {" lead", false}, {"trail ", false}, {"\"quoted\"", false}, {"'single'", false},
      {"#hash", false},  {"a\t#b", false}, {"\x01", false},     {"back\\slash \"q\"", true},
      {"Bob#1", true},   {"21:9", true},    {"fsr", true},       {"a = b", true},
      {"", true},        {"Zo\xC3\xAB", true},
  };
  {
    TextFileSettings store(file_, "");
    // The keys are k0 to k14, numbered by row, so a failure that names a key leads back to its
    // value.
    for (std::size_t i = 0; i < std::size(cases); ++i) store.Set("k" + std::to_string(i), cases[i].value);
    ASSERT_TRUE(store.Save());
  }
  TextFileSettings reread(file_, "");
  const std::string text = ReadFile();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = "k" + std::to_string(i);
    // The map is read directly because Get would turn the empty value into its fallback and hide
    // whether it came back.
    EXPECT_EQ(reread.values[key], cases[i].value) << key;
    // The line breaks at both ends tie the match to a whole line, so a quoted or longer value
    // cannot pass as bare. The marker line above the new keys makes sure that even the first of
    // them follows a line break.
    const std::string bare_line = "\n" + key + " = " + cases[i].value + "\n";
    EXPECT_EQ(text.find(bare_line) != std::string::npos, cases[i].bare) << key << "\n" << text;
  }
}

// The row's name becomes the end of the test's name, so names must be unique in the table and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsSaveTable, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// ---- The user's own lines survive every save ---------------------------------------------

struct KeepCase {
  // One row of the harder table. It adds a step that changes the file system before the store
  // reads, a different way to save, and an expected failure with part of its message.
  const char* name;
  std::string before;                            // the file the user has
  std::function<void(const fs::path&)> prepare;  // before the store reads it
  std::function<void(TextFileSettings&)> edit;
  std::function<bool(TextFileSettings&)> save;   // how it is saved, when not just Save
  bool saves;
  std::string after;       // the file afterwards, when it is a regular file
  // Looked at only in rows whose save must fail; rows that succeed leave it empty.
  const char* error_part;  // in save_error when the save fails
  std::map<std::string, std::string> reads_back;
  // A row needs this when the path ends up as neither a regular file nor a folder, such as a
  // dangling link; without a check the test expects a FIFO there.
  std::function<void(const fs::path&)> check{};  // what else must hold afterwards
};

void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

void MoveBehindALink(const fs::path& file) {
  fs::create_directory(file.parent_path() / "dotfiles");
  fs::rename(file, file.parent_path() / "dotfiles" / "corvane.settings");
  // The target is relative, and a relative link is resolved from the folder the link is in, not
  // from the working folder of the test.
  fs::create_symlink("dotfiles/corvane.settings", file);
}

// Makes writes fail part of the way through without needing a full disk. The order matters: the
// signal is ignored before the limit drops, and both are put back before returning, since they
// would affect later writes of the whole test program.
bool SaveWithFileSizeLimit(TextFileSettings& store, rlim_t bytes) {
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Going past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with EFBIG, whose text is "File too large".
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // Only the soft limit is lowered. A process may raise that again up to the hard limit, while a
  // lowered hard limit could not be raised back without privilege.
  limited.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limited);
  const bool saved_ok = store.Save();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  return saved_ok;
}

// The path may hold a regular file, which has to go before a folder can take its name. The file
// inside keeps the folder from being empty and later shows that nobody replaced or emptied it.
void MakeFolderWithAFile(const fs::path& at) {
  fs::remove(at);
  fs::create_directory(at);
  std::ofstream(at / "mine.txt") << "mine";
}

// The tests run as root, which reads every file: a test seam makes the process refuse one.
void RefuseReading(const std::string& path) {
#ifdef CVN_TEST_SEAMS
  testing::RefuseReadingOf(path);
#else
  (void)path;
#endif
}

class SettingsKeepTable : public SettingsFileTest, public ::testing::WithParamInterface<KeepCase> {
 protected:
  void TearDown() override {
    // The body makes this call too, but a fatal assertion may have left it earlier, so it is made
    // again before the folder is removed.
    RefuseReading("");
    SettingsFileTest::TearDown();
  }
};

TEST_P(SettingsKeepTable, UsersLinesAreIntactAfterTheSave) {
  const KeepCase& c = GetParam();
  WriteFile(c.before);
  // The row changes the file system before the store is built, so the constructor already meets
  // the FIFO, the link or the folder.
  if (c.prepare) c.prepare(file_);
  bool saved = false;
  std::string error;
  {
    TextFileSettings store(file_, "# header\n");
    c.edit(store);
    saved = c.save ? c.save(store) : store.Save();
    // The message is copied out because the store ends with this block, and the checks come after
    // it.
    error = store.save_error;
  }
  // Comes before the results are checked, because the reread below opens the same path through a
  // TextFileSettings as well.
  RefuseReading("");
  EXPECT_EQ(saved, c.saves);
  EXPECT_TRUE(TemporaryFilesIn(dir_).empty()) << "no temporary file is left";
  if (!c.saves) {
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
  // This follows links, so a settings file behind a link is compared through its link. A FIFO is
  // judged by its type alone in the branch below, since opening one to read would block until a
  // writer came.
  if (fs::is_regular_file(file_)) {
    EXPECT_EQ(ReadFile(), c.after);
  } else if (fs::is_directory(file_)) {
    EXPECT_TRUE(fs::exists(file_ / "mine.txt"));
  } else if (!c.check) {
    EXPECT_TRUE(fs::is_fifo(file_));
  }
  if (c.check) c.check(file_);
  if (!c.reads_back.empty()) {
    TextFileSettings reread(file_, "");
    for (const auto& [key, value] : c.reads_back) EXPECT_EQ(reread.Get(key, "<none>"), value) << key;
  }
}

// Used as the text both before and after, so the row demands that nothing changed. It has to be
// defined above the table, because the rows copy it while the objects of this file are initialised
// in order.
const std::string kUsersFile = "# mine\nwindow_width = 1920\ncvn_game = cvn1\n";

const KeepCase kKeepCases[] = {
#ifdef CVN_TEST_SEAMS
    {"UnreadableFileIsNotWrittenOver", kUsersFile, [](const fs::path& file) { RefuseReading(file.string()); },
     [](TextFileSettings& s) { s.Set("cvn_game", "cvn2"); }, nullptr, false, kUsersFile, "could not be read", {}},
#endif
    {"KeyShapedCommentsStayComments",
     "# cvn_game = cvn1 is what I played last year\n# window_width = 1920 <- my old monitor\n", nullptr,
     [](TextFileSettings& s) {
       s.Set("cvn_game", "cvn2");
       s.Set("window_width", "1260");
     },
     nullptr, true,
     "# cvn_game = cvn1 is what I played last year\n# window_width = 1920 <- my old monitor\n\n"
     "# Set from the launcher\ncvn_game = cvn2\nwindow_width = 1260\n",
     "", {{"cvn_game", "cvn2"}, {"window_width", "1260"}}},
    {"DuplicatesKeepTheEarlierLine", "a = 1 # first try\nmid\na = 2\n", nullptr,
     [](TextFileSettings& s) { s.Set("a", "3"); }, nullptr, true, "a = 1 # first try\nmid\na = 3\n", "", {{"a", "3"}}},
    {"CrLfAndByteOrderMark", "\xEF\xBB\xBF# mine\r\na = 1\r\n\r\nb = x # note\r\n", nullptr,
     [](TextFileSettings& s) { s.Set("a", "2"); }, nullptr, true, "# mine\na = 2\n\nb = x # note\n", "",
     {{"a", "2"}, {"b", "x"}}},
    {"TabBeforeAComment", "a = 1\t# why I chose it\nb = \"x\"\t# quoted\n", nullptr,
     [](TextFileSettings& s) {
       // Both keys are set to the values they already have, so the lines must come back byte for
       // byte, with the tab before the comment.
       s.Set("a", "1");
       s.Set("b", "x");
     },
     nullptr, true, "a = 1\t# why I chose it\nb = \"x\"\t# quoted\n", "", {{"a", "1"}, {"b", "x"}}},
    {"ControlCharactersMakeABadLineThatStays", "name = \"x\0y\"\nother = 'a\x01'\n"s, nullptr,
     [](TextFileSettings& s) {
       s.Set("name", "Bob");
       s.Set("other", "a\x01");
     },
     nullptr, true,
     "name = \"x\0y\"\nother = 'a\x01'\n\n# Set from the launcher\nname = Bob\nother = \"a\\u0001\"\n"s, "",
     {{"name", "Bob"}, {"other", "a\x01"}}},
    {"FifoIsNeitherReadNorWritten", "",
     [](const fs::path& file) {
       // The test has already written a regular file at this path, and mkfifo fails on a name that
       // is taken.
       fs::remove(file);
       ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
     },
     [](TextFileSettings& s) { s.Set("a", "1"); }, nullptr, false, "", "could not be written: it is not a regular file",
     {}},
    {"FolderIsNotReplaced", "", MakeFolderWithAFile, [](TextFileSettings& s) { s.Set("a", "1"); }, nullptr, false, "",
     "could not be written: it is a folder", {}},
    {"FullDisk", "# mine\na = 1\n", nullptr,
     [](TextFileSettings& s) { s.Set("a", "a value too long for the space that is left"); },
     [](TextFileSettings& s) { return SaveWithFileSizeLimit(s, 24); }, false,
     "# mine\na = 1\n", "could not be written", {{"a", "1"}}},
    {"FolderPutThereSinceTheReadIsNotReplaced", "a = 1\n", nullptr, [](TextFileSettings& s) { s.Set("a", "2"); },
     [](TextFileSettings& s) {
       // This runs after the store has read a regular file and taken the edit, so the save itself
       // has to look at what is there now and cannot go by what it saw on loading.
       MakeFolderWithAFile(s.path);  // someone put a folder there since it was read
       return s.Save();
     },
     false, "", "could not be written: it is a folder", {}},
    // A settings file kept elsewhere (a dotfiles folder) stays a link; the file it leads to
    // gets the save, and the temporary file and the lock sit beside that file.
    {"LinkIsWrittenThrough", "# mine\na = 1\n", MoveBehindALink, [](TextFileSettings& s) { s.Set("a", "2"); },
     nullptr, true, "# mine\na = 2\n", "", {{"a", "2"}},
     [](const fs::path& file) {
       // symlink_status looks at the link and not at its target; with plain status this would
       // report a regular file even while the link is intact.
       EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
       EXPECT_EQ(ReadText(file.parent_path() / "dotfiles" / "corvane.settings"), "# mine\na = 2\n");
       EXPECT_TRUE(TemporaryFilesIn(file.parent_path() / "dotfiles").empty());
       EXPECT_TRUE(fs::exists(file.parent_path() / "dotfiles" / "corvane.settings.lock"));
     }},
    {"DanglingLinkIsRefused", "",
     [](const fs::path& file) {
       fs::remove(file);
       fs::create_directory(file.parent_path() / "dotfiles");
       fs::create_symlink("dotfiles/gone.settings", file);
     },
     [](TextFileSettings& s) { s.Set("a", "1"); }, nullptr, false, "", "which does not exist", {},
     [](const fs::path& file) {
       // exists would follow the link and report nothing there, so the link is checked for itself.
       EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
       EXPECT_TRUE(fs::is_empty(file.parent_path() / "dotfiles")) << "nothing is made where the link points";
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettingsKeepTable, ::testing::ValuesIn(kKeepCases),
                         [](const ::testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, LoadTakesTheLastOfRepeatedKeys) {
  WriteFile("a = 1\na = 2\nkey=\n");
  TextFileSettings store(file_, "");
  EXPECT_EQ(store.Get("a", ""), "2");
  // "key=" is loaded as an empty value, which Get treats like a missing one.
  EXPECT_EQ(store.Get("key", "fallback"), "fallback");
}

TEST_F(SettingsFileTest, SecondSaveAddsASecondMarkerBlock) {
  TextFileSettings store(file_, "# h\n");
  store.Set("a", "1");
  ASSERT_TRUE(store.Save());
  store.Set("b", "2");
  ASSERT_TRUE(store.Save());
  // By the second save a is an ordinary line of the file. b is new to it and gets a marker block
  // of its own, not a place in the earlier one.
  EXPECT_EQ(ReadFile(), "# h\n\n# Set from the launcher\na = 1\n\n# Set from the launcher\nb = 2\n");
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ReadFile(), "# h\n\n# Set from the launcher\na = 1\n\n# Set from the launcher\nb = 2\n")
      << "a save without changes writes the same text";
}

TEST_F(SettingsFileTest, FailedSaveLeavesTheFileIntact) {
  WriteFile("a = 1\n");
  TextFileSettings store(file_, "");
  store.Set("a", "2");
  // "a = 2\n" takes six bytes, so a limit of two stops the write partway.
  EXPECT_FALSE(SaveWithFileSizeLimit(store, 2));  // the temporary file cannot be written
  EXPECT_EQ(ReadFile(), "a = 1\n");
  // A failed save must not drop the pending edits; if it did, this second call would succeed and
  // write the old value again.
  EXPECT_TRUE(store.Save()) << "a retried save writes the same edits";
  EXPECT_EQ(ReadFile(), "a = 2\n");
  EXPECT_TRUE(TemporaryFilesIn(dir_).empty());
}

// A save reads the file again and applies only its own changes: what another program saved
// since this store read the file stays.
TEST_F(SettingsFileTest, SaveKeepsChangesMadeByOthers) {
  WriteFile("a = 1\nb = 1\nc = 1\n");
  TextFileSettings store(file_, "");
  store.Set("a", "2");
  // The reset overrides the earlier Set of a but not the Set of c that follows it, so the order of
  // these three calls decides the result.
  store.ResetToDefaults();
  store.Set("c", "2");
  WriteFile("a = 1\nb = 7\nc = 1\nother = 5\n");
  ASSERT_TRUE(store.Save());
  // The reset comments out the lines as they are on disk now: a shows 1 and not the discarded 2,
  // and b shows the 7 written meanwhile. other was not in the file when the reset was made, so it
  // stays active.
  EXPECT_EQ(ReadFile(), "# a = 1\n# b = 7\nc = 2\nother = 5\n");
  // A save also refreshes the store's own values, so a key added by someone else can be read
  // without building a new store.
  EXPECT_EQ(store.Get("other", ""), "5");
}

TEST_F(SettingsFileTest, ResetAndSetCyclesDoNotGrowTheFile) {
  WriteFile("# mine\na = 2  # why\n");
  for (int cycle = 0; cycle < 5; ++cycle) {
    {
      TextFileSettings store(file_, "");
      store.ResetToDefaults();
      ASSERT_TRUE(store.Save());
    }
    // In the first cycle "a = 2" becomes "# a = 2" and then "a = 3"; the next starts from that 3.
    // A reset that added a line, or a Set that appended instead of reusing the commented one,
    // would show up at once as extra text.
    EXPECT_EQ(ReadFile(), "# mine\n# a = " + std::to_string(cycle + 2) + "  # why\n");
    TextFileSettings store(file_, "");
    store.Set("a", std::to_string(cycle + 3));
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ReadFile(), "# mine\na = " + std::to_string(cycle + 3) + "  # why\n");
  }
}

// The toolkit and the kit read with one limit, and no save writes a file past it: a file saved
// is a file the next start reads.
TEST_F(SettingsFileTest, NoSaveWritesAFileTheNextStartRefuses) {
  const std::size_t limit = rex::cvar::kMaxConfigFileBytes;
  // The filler takes 2 + (limit - 20) + 1 bytes, which is limit - 17. With the six bytes of the
  // setting the file is 11 bytes short of the limit.
  const std::string filler = "# " + std::string(limit - 20, 'x') + "\n";
  WriteFile(filler + "a = 1\n");
  {
    TextFileSettings store(file_, "");
    ASSERT_TRUE(store.load_error.empty()) << store.load_error;
    store.Set("a", "2");
    ASSERT_TRUE(store.Save()) << store.save_error;
    // The marker line alone is longer than the 11 bytes left, so this key cannot fit. The change
    // of a to 2 needed no more room and was saved just before.
    store.Set("a_long_new_key", "a value that takes the file past the limit");
    EXPECT_FALSE(store.Save());
    EXPECT_NE(store.save_error.find("more than the programs read at start"), std::string::npos) << store.save_error;
  }
  // Still the size after the first save: the refused one has left the file alone.
  EXPECT_EQ(fs::file_size(file_), filler.size() + 6);
  EXPECT_TRUE(rex::cvar::ReadConfigFile(file_).has_value()) << "the kit reads what was saved";

  WriteFile(std::string(limit + 1, '#'));
  TextFileSettings store(file_, "");
  EXPECT_NE(store.load_error.find("too large"), std::string::npos) << store.load_error;
  // A store that could not load its file must not save either, or it would replace lines it has
  // never seen.
  store.Set("a", "3");
  EXPECT_FALSE(store.Save());
  EXPECT_EQ(fs::file_size(file_), limit + 1);
  std::string kit_error;
  EXPECT_FALSE(rex::cvar::ReadConfigFile(file_, &kit_error).has_value());
  EXPECT_NE(kit_error.find("too large"), std::string::npos);
}

// A save that cannot write says which file and why, in the words of writing: the user mends the
// place the file goes, not its reading. The file the user has stays as it was.
TEST_F(SettingsFileTest, ASaveThatCannotWriteSaysSoAndKeepsTheFile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> prepare;
    bool enforce_permissions;  // root writes past permission bits
    bool full_disk;
    std::string why;  // after "<file> could not be written: "
  };
  const std::string users_lines = "# mine\na = 1\n";
  const Case cases[] = {
      {"a folder where the file goes", MakeFolderWithAFile, false, false, "it is a folder"},
      {"a read-only file", [](const fs::path& file) { fs::permissions(file, fs::perms::owner_read); }, true, false,
       "it is read-only (Permission denied)"},
      {"a read-only folder",
       [](const fs::path& file) {
         // Taking write permission from the folder stops the temporary file from being made, even
         // though the settings file itself could still be written.
         fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
       },
       true, false, "no file can be made in " + dir_.string() + " (Permission denied)"},
      {"a full disk", nullptr, false, true, fs::path(file_).string() + " could not be written: File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The permissions come back first, because a folder without write permission lets nothing in
    // it be removed. remove_all is needed next, since an earlier case may have left a folder with
    // a file in it.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(file_);
    WriteFile(users_lines);
    TextFileSettings store(file_, "# header\n");
    store.Set("a", "a value too long for the space that is left");
    // Here the file changes only after the store has read it and taken the edit, so loading
    // succeeds and the save alone meets the obstacle.
    if (c.prepare) c.prepare(file_);
    bool saved = true;
    if (c.enforce_permissions) {
      // The save runs inside the callback and its result comes out through saved. A false return
      // means the permission bits could not be made to count, and the case would then prove
      // nothing.
      if (!cvn::fixtures::RunWithPermissionsEnforced([&] { saved = store.Save(); })) {
        GTEST_SKIP() << "cannot drop the capabilities that write past permission bits";
      }
    } else if (c.full_disk) {
      // The new text needs 55 bytes: 7 for the comment line and 48 for the setting. The limit of
      // 24 lies between that and the 13 bytes of the old file.
      saved = SaveWithFileSizeLimit(store, 24);
    } else {
      saved = store.Save();
    }
    // Done before the checks, so that listing the folder and removing it in TearDown do not depend
    // on the case that just ran.
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_FALSE(saved);
    if (c.full_disk) {
      EXPECT_EQ(store.save_error, c.why);
    } else {
      EXPECT_EQ(store.save_error, file_.string() + " could not be written: " + c.why);
    }
    // The first "read" in the message must be the start of "read-only", or neither may occur at
    // all. So words about failing to read cannot slip into an error about writing.
    EXPECT_EQ(store.save_error.find("read"), store.save_error.find("read-only")) << store.save_error;
    if (fs::is_regular_file(file_)) {
      EXPECT_EQ(ReadFile(), users_lines);
    } else {
      EXPECT_TRUE(fs::exists(file_ / "mine.txt"));
    }
    EXPECT_TRUE(TemporaryFilesIn(dir_).empty());
  }
}

// A file of exactly the size the programs read is read and saved; one byte more is refused, by
// the reader and by the save.
TEST_F(SettingsFileTest, AFileOfExactlyTheLimitIsReadAndSavedOneByteMoreIsNot) {
  const std::size_t limit = rex::cvar::kMaxConfigFileBytes;
  const std::string setting = "a = 1\n";
  // The filler is 2 + (limit - 9) + 1 bytes, or limit - 6, and the six bytes of "a = 1\n" bring
  // the file to exactly the limit.
  const std::string filler = "# " + std::string(limit - setting.size() - 3, 'x') + "\n";
  WriteFile(filler + setting);
  ASSERT_EQ(fs::file_size(file_), limit);
  EXPECT_TRUE(rex::cvar::ReadConfigFile(file_).has_value());
  {
    TextFileSettings store(file_, "");
    ASSERT_TRUE(store.load_error.empty()) << store.load_error;
    EXPECT_EQ(store.Get("a", ""), "1");
    store.Set("a", "2");
    ASSERT_TRUE(store.Save()) << store.save_error;
    EXPECT_EQ(fs::file_size(file_), limit);
    store.Set("a", "22");  // one byte more
    EXPECT_FALSE(store.Save());
    EXPECT_NE(store.save_error.find("more than the programs read at start"), std::string::npos) << store.save_error;
  }
  // The file holds the last save that succeeded, with 2 and not the refused 22.
  EXPECT_EQ(ReadFile(), filler + "a = 2\n");

  WriteFile(filler + "a = 22\n");
  ASSERT_EQ(fs::file_size(file_), limit + 1);
  std::string kit_error;
  EXPECT_FALSE(rex::cvar::ReadConfigFile(file_, &kit_error).has_value());
  EXPECT_NE(kit_error.find("too large"), std::string::npos) << kit_error;
  TextFileSettings store(file_, "");
  EXPECT_NE(store.load_error.find("too large"), std::string::npos) << store.load_error;
  store.Set("a", "3");
  EXPECT_FALSE(store.Save());
  EXPECT_EQ(ReadFile(), filler + "a = 22\n");
}

#ifdef CVN_TEST_SEAMS
// What reaches the disk is whole before it takes the file's name, and the name is durable: the
// temporary file is synced, then renamed over the file, then the folder is synced.
TEST_F(SettingsFileTest, TheNewFileIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
  // The observer writes into this vector by reference, so it has to be removed before the vector
  // goes out of scope.
  std::vector<std::pair<std::string, fs::path>> steps;
  qlx::testing::SetReplaceStepObserver(
      [&steps](std::string_view step, const fs::path& path) { steps.emplace_back(std::string(step), path); });
  WriteFile("a = 1\n");
  TextFileSettings store(file_, "");
  store.Set("a", "2");
  const bool saved = store.Save();
  // Cleared ahead of the first ASSERT, which would leave the function and let a later save call an
  // observer whose vector is gone.
  qlx::testing::SetReplaceStepObserver({});
  ASSERT_TRUE(saved) << store.save_error;
  // A fatal check, because the lines below index up to steps[3].
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].first, "create");
  EXPECT_EQ(steps[1].first, "sync");
  EXPECT_EQ(steps[2].first, "rename");
  EXPECT_EQ(steps[3].first, "sync folder");
  EXPECT_EQ(steps[0].second, steps[1].second) << "the file created is the file synced";
  EXPECT_EQ(steps[1].second, steps[2].second) << "the file synced is the file renamed";
  // The temporary file is made in the same folder because a rename replaces a file in one step
  // only within one file system.
  EXPECT_EQ(steps[1].second.parent_path(), dir_);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the temporary name open.
  EXPECT_EQ(steps[1].second.filename().string().rfind("settings.toml.tmp.", 0), 0u) << steps[1].second;
  EXPECT_EQ(steps[3].second, dir_);
  EXPECT_EQ(ReadFile(), "a = 2\n");
}
#endif

TEST_F(SettingsFileTest, UnreadableFileGivesAnEmptyStore) {
  fs::create_directory(file_);  // a folder where the file should be
  TextFileSettings store(file_, "# h\n");
  EXPECT_TRUE(store.values.empty());
  // The header is not taken either: it is for a path where nothing exists, and something is in the
  // way here.
  EXPECT_TRUE(store.lines.empty());
  store.Set("a", "1");
  EXPECT_FALSE(store.Save());
}

TEST_F(SettingsFileTest, GameSettingsTextsReadAsTrue) {
  WriteFile("x = true\ny = on\nz = false\n");
  TextFileSettings store(file_, "");
  // These replace "on" and "off" as the store's own texts, yet "on" is still read as true below.
  // Each default is the opposite of the expected result, so a fallback cannot pass for a value
  // that was read.
  store.true_text = "true";
  store.false_text = "false";
  EXPECT_TRUE(store.GetBool("x", false));
  EXPECT_TRUE(store.GetBool("y", false));
  EXPECT_FALSE(store.GetBool("z", true));
}

}  // namespace
}  // namespace qlx
