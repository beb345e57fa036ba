/*
 * Checks the flag registry by setting values as text, through typed macros or from argument lists,
 * then reading back the value, its source and any callbacks or log lines. The flags defined at
 * file scope are shared by the whole test program, so tests that change them use a fixture that
 * resets them afterwards. Other tests build a text flag over a local string and let a registrar
 * hold it in the registry for one scope. That string has to outlive its registrar, because the
 * entry's callbacks write to it and read from it.
 */
#include "rex/cvar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rex/kit_flags.h"
#include "rex/testing/capture_sink.h"

// The order of these definitions matters: a test below expects cvar_test_bool to be listed before
// cvar_test_choice.
REXCVAR_DEFINE_BOOL(cvar_test_bool, false, "Test", "A bool for the registry tests");
REXCVAR_DEFINE_INT32(cvar_test_int, 7, "Test", "An int for the registry tests");
// The last two arguments bound the value. The upper bound is inclusive: 10 is accepted, while 0
// and 11 are refused.
REXCVAR_DEFINE_INT32(cvar_test_ranged, 5, "Test", "An int with a range", 1, 10);
REXCVAR_DEFINE_STRING(cvar_test_text, "hello", "Test", "A text for the registry tests");
REXCVAR_DEFINE_STRING(cvar_test_choice, "a", "Test", "A text with allowed values", {"a", "b"});

namespace {

using rex::cvar::FlagEntry;

// Registry values outlive a test, so one left changed would reach the next. After a command-line
// set of cvar_test_int, for example, a later config set would be turned down until a reset clears
// the source marker.
class CvarTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A test on this fixture that changes another lasting flag needs that flag's name added here.
    // KitFlags, for one, expects fullscreen still to read "false" with a default source.
    for (const char* name : {"cvar_test_bool", "cvar_test_int", "cvar_test_ranged", "cvar_test_text",
                             "cvar_test_choice", "fullscreen", "swap_post_effect", "resolution_scale"}) {
      rex::cvar::ResetToDefault(name);
    }
  }
};

// A text flag of our own, registered at run time as the key binds are.
FlagEntry TextEntry(const std::string& name, std::string* storage, std::string default_text = "") {
  // Building an entry already overwrites the caller's string with the default text, even if the
  // registry later refuses the entry.
  FlagEntry entry;
  entry.name = name;
  entry.kind = rex::cvar::kKindText;
  entry.category = "Test";
  entry.help = "run-time text flag";
  // Captures the bare pointer, so the string must live as long as the flag is registered. It
  // accepts any text, the empty one included, so a refusal of such a flag comes from the registry
  // and not from parsing.
  entry.parse = [storage](std::string_view text) {
    storage->assign(text);
    return true;
  };
  entry.text = [storage] { return *storage; };
  // The parameter is moved from here, which is why the storage is then filled from the entry's
  // copy and not from the parameter.
  entry.default_text = std::move(default_text);
  *storage = entry.default_text;
  return entry;
}

// One expected row per flag. The kinds are written as plain numbers, so the test also notices when
// the number behind a kind changes.
struct KitFlagCase {
  const char* name;
  uint32_t kind;
  const char* default_text;
};

// Needs the flags untouched: it compares current values and sources with the defaults, so an
// earlier test that leaves one of them changed makes its row fail here.
TEST(KitFlags, RegisteredWithTheirKindsAndDefaults) {
  const KitFlagCase cases[] = {
      {"game_data_root", 6, ""}, {"user_data_root", 6, ""}, {"update_data_root", 6, ""},
      {"cache_root", 6, ""}, {"log_file", 6, ""}, {"log_level", 6, "info"},
      {"gpu_plugin", 6, "rexgpu-xenos"}, {"fullscreen", 0, "false"}, {"monitor", 1, "0"},
      {"window_width", 1, "1280"}, {"window_height", 1, "720"}, {"resolution_scale", 1, "1"},
      {"present_effect", 6, ""}, {"swap_post_effect", 6, "none"}, {"anisotropic_override", 1, "3"},
      {"mnk_mode", 0, "true"}, {"d3d12_adapter", 1, "-1"},
      {"d3d12_allow_variable_refresh_rate_and_tearing", 0, "true"}, {"render_target_path_d3d12", 6, ""},
      {"native_2x_msaa", 0, "false"}, {"gpu_stream_dynamic_pages", 0, "false"}, {"async_shader_wait_ms", 1, "0"},
      {"video_mode_width", 1, "1280"}, {"video_mode_height", 1, "720"},
      {"gpu_allow_invalid_fetch_constants", 0, "false"}, {"local_player_1_name", 6, ""},
      {"local_player_2_name", 6, ""}, {"local_player_3_name", 6, ""}, {"local_player_4_name", 6, ""},
      {"screenshot_file", 6, ""}, {"screenshot_frame", 1, "10"}, {"quit_after_screenshot", 0, "false"},
      {"keybind_a", 6, "Semicolon,Space"}, {"keybind_b", 6, "Quote,Backspace"}, {"keybind_x", 6, "L"},
      {"keybind_y", 6, "P"}, {"keybind_left_shoulder", 6, "1"}, {"keybind_right_shoulder", 6, "3"},
      {"keybind_left_trigger", 6, "Q,I"}, {"keybind_right_trigger", 6, "E,O"}, {"keybind_lstick_up", 6, "W"},
      {"keybind_lstick_down", 6, "S"}, {"keybind_lstick_left", 6, "A"}, {"keybind_lstick_right", 6, "D"},
      {"keybind_lstick_press", 6, "F"}, {"keybind_rstick_up", 6, "Up"}, {"keybind_rstick_down", 6, "Down"},
      {"keybind_rstick_left", 6, "Left"}, {"keybind_rstick_right", 6, "Right"}, {"keybind_rstick_press", 6, "K"},
      {"keybind_dpad_up", 6, "Shift+Up"}, {"keybind_dpad_down", 6, "Shift+Down"},
      {"keybind_dpad_left", 6, "Shift+Left"}, {"keybind_dpad_right", 6, "Shift+Right"},
      {"keybind_back", 6, "Z,Tab"}, {"keybind_start", 6, "X,Return"},
  };
  for (const KitFlagCase& c : cases) {
    // Adds the flag's name to a failure message, since all rows share the same checks.
    SCOPED_TRACE(c.name);
    const FlagEntry* entry = rex::cvar::GetFlagInfo(c.name);
    // An assertion, not an expectation, because the next lines dereference the pointer. A missing
    // flag therefore ends the test and leaves the later rows unchecked.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, c.kind);
    EXPECT_EQ(entry->default_text, c.default_text);
    // The current value is turned back into text, so this also checks that a default survives the
    // round trip, such as "-1" for d3d12_adapter.
    EXPECT_EQ(rex::cvar::GetFlagByName(c.name), c.default_text);
    EXPECT_FALSE(entry->category.empty());
    EXPECT_EQ(entry->value_source, rex::cvar::kSourceDefault);
  }
}

TEST_F(CvarTest, BoolTextsParseOrAreRefused) {
  // For a refused text, the expected value is the one the flag held before the attempt.
  struct Case {
    const char* text;
    bool accepted;
    const char* after;  // value text afterwards; starts at "false"
  };
  // Letter case is ignored ("TRUE", "No"), but the whole text has to match: a leading space, a
  // longer word such as "truthy" or a number other than 0 and 1 is refused.
  const Case cases[] = {
      {"true", true, "true"}, {"TRUE", true, "true"}, {"1", true, "true"}, {"yes", true, "true"},
      {"false", true, "false"}, {"0", true, "false"}, {"No", true, "false"},
      {"", false, "false"}, {"2", false, "false"}, {"truthy", false, "false"}, {" true", false, "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Without this reset a refused row would inherit the value of the row before it, and
    // "unchanged" could not be told from "set".
    rex::cvar::ResetToDefault("cvar_test_bool");
    EXPECT_EQ(rex::cvar::SetFlagByName("cvar_test_bool", c.text), c.accepted);
    EXPECT_EQ(rex::cvar::GetFlagByName("cvar_test_bool"), c.after);
  }
}

TEST_F(CvarTest, IntTextsParseInFullRangeAndRefuseJunk) {
  struct Case {
    const char* text;
    bool accepted;
    const char* after;  // starts at "7"
  };
  // The limits are those of a signed 32-bit integer. 2147483647 is taken, and 2147483648 is
  // refused and leaves 7 instead of wrapping round. "+5" reads back as "5" because the text is
  // made from the stored number, not kept as typed.
  const Case cases[] = {
      {"0", true, "0"}, {"-1", true, "-1"}, {"+5", true, "5"},
      {"2147483647", true, "2147483647"}, {"-2147483648", true, "-2147483648"},
      {"2147483648", false, "7"}, {"-2147483649", false, "7"}, {"12x", false, "7"}, {"", false, "7"},
      {" 1", false, "7"}, {"+-5", false, "7"}, {"0x10", false, "7"}, {"1.5", false, "7"}, {"+", false, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    rex::cvar::ResetToDefault("cvar_test_int");
    EXPECT_EQ(rex::cvar::SetFlagByName("cvar_test_int", c.text), c.accepted);
    EXPECT_EQ(rex::cvar::GetFlagByName("cvar_test_int"), c.after);
    // Reads the same value through the typed macro, so the text view and the stored integer have
    // to agree.
    EXPECT_EQ(std::to_string(REXCVAR_GET(cvar_test_int)), c.after);
  }
}

TEST_F(CvarTest, RangesAndAllowedTextsRefuseOtherValuesAndKeepTheOldOne) {
  EXPECT_FALSE(rex::cvar::SetFlagByName("cvar_test_ranged", "11"));
  EXPECT_FALSE(rex::cvar::SetFlagByName("cvar_test_ranged", "0"));
  EXPECT_TRUE(rex::cvar::SetFlagByName("cvar_test_ranged", "10"));
  // The typed setter obeys the range too: 42 is refused and the 10 set just before stays.
  EXPECT_FALSE(REXCVAR_SET(cvar_test_ranged, 42));
  EXPECT_EQ(REXCVAR_GET(cvar_test_ranged), 10);

  EXPECT_FALSE(rex::cvar::SetFlagByName("cvar_test_choice", "c"));
  EXPECT_TRUE(rex::cvar::SetFlagByName("cvar_test_choice", "b"));
  EXPECT_EQ(REXCVAR_GET(cvar_test_choice), "b");

  // The kit's own flags carry limits as well. The refused "0" for resolution_scale leaves its
  // default of "1" in place.
  EXPECT_FALSE(rex::cvar::SetFlagByName("swap_post_effect", "sharpen"));
  EXPECT_TRUE(rex::cvar::SetFlagByName("swap_post_effect", "fxaa_extreme"));
  EXPECT_FALSE(rex::cvar::SetFlagByName("resolution_scale", "0"));
  EXPECT_EQ(rex::cvar::GetFlagByName("resolution_scale"), "1");
}

// An unknown name reads as empty text, just like a registered flag whose value is empty, for
// example game_data_root by default. Only the null entry from GetFlagInfo tells the two apart.
TEST(Cvar, UnknownNamesGiveNoEntryNoTextAndNoSet) {
  EXPECT_EQ(rex::cvar::GetFlagInfo("cvar_test_not_registered"), nullptr);
  EXPECT_EQ(rex::cvar::GetFlagByName("cvar_test_not_registered"), "");
  EXPECT_FALSE(rex::cvar::SetFlagByName("cvar_test_not_registered", "1"));
  EXPECT_FALSE(rex::cvar::SetFlagFromCommandLine("cvar_test_not_registered", "1"));
  EXPECT_EQ(rex::cvar::CategoryOf("cvar_test_not_registered"), "");
  rex::cvar::ResetToDefault("cvar_test_not_registered");  // no effect, no crash
}

TEST_F(CvarTest, DuplicateRegistrationIsRefusedAndTheFirstFlagStays) {
  std::string storage;
  FlagEntry duplicate = TextEntry("cvar_test_text", &storage, "other");
  EXPECT_FALSE(rex::cvar::RegisterFlag(duplicate).has_value());
  {
    // The inner scope makes the registrar's destructor run before the checks that follow it.
    rex::cvar::FlagRegistrar registrar(TextEntry("cvar_test_text", &storage, "other"));
    EXPECT_FALSE(registrar.registered());
    EXPECT_EQ(registrar.name(), "");
  }
  // The refused registrar's destructor must not have removed the original flag.
  const FlagEntry* entry = rex::cvar::GetFlagInfo("cvar_test_text");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->default_text, "hello");
  EXPECT_TRUE(rex::cvar::SetFlagByName("cvar_test_text", "x"));
  EXPECT_EQ(REXCVAR_GET(cvar_test_text), "x");
  // TextEntry wrote "other" here. It is still there because setting "x" went to the first flag and
  // never reached the refused entry's parse callback.
  EXPECT_EQ(storage, "other");
  // An empty name is refused. This has to come after the check above, since building the entry
  // clears the storage.
  EXPECT_FALSE(rex::cvar::RegisterFlag(TextEntry("", &storage)).has_value());
}

TEST(Cvar, RegistrarRegistersForItsLifetimeAndEditsItsEntry) {
  std::string storage;
  // The count is compared with itself before and after, so the test doesn't depend on how many
  // flags the program registers.
  const size_t before = rex::cvar::ListFlags().size();
  {
    rex::cvar::FlagRegistrar registrar(TextEntry("bind_cvar_test", &storage, "F2"));
    ASSERT_TRUE(registrar.registered());
    EXPECT_EQ(registrar.name(), "bind_cvar_test");
    EXPECT_EQ(rex::cvar::ListFlags().back(), "bind_cvar_test");
    EXPECT_EQ(rex::cvar::GetFlagByName("bind_cvar_test"), "F2");
    EXPECT_EQ(rex::cvar::CategoryOf("bind_cvar_test"), "Test");

    // Changes the entry already in the registry, not just the registrar's own view, as the lookup
    // on the next line shows.
    registrar.lifecycle(rex::cvar::Lifecycle::kLive);
    EXPECT_EQ(rex::cvar::GetFlagInfo("bind_cvar_test")->lifecycle, rex::cvar::Lifecycle::kLive);
    EXPECT_EQ(static_cast<uint32_t>(rex::cvar::Lifecycle::kLive), 1u);

    EXPECT_TRUE(rex::cvar::SetFlagByName("bind_cvar_test", "Ctrl+F2"));
    EXPECT_EQ(storage, "Ctrl+F2");
  }
  // Leaving the scope removed the flag, so both its entry and its place in the list are gone.
  EXPECT_EQ(rex::cvar::GetFlagInfo("bind_cvar_test"), nullptr);
  EXPECT_EQ(rex::cvar::ListFlags().size(), before);

  // The name is free again.
  rex::cvar::FlagRegistrar again(TextEntry("bind_cvar_test", &storage, "F3"));
  EXPECT_TRUE(again.registered());
}

// Each comparison stays within the flags of one source file, because C++ doesn't fix the order in
// which globals of different files are initialized.
TEST(Cvar, ListFlagsKeepsRegistrationOrder) {
  const std::vector<std::string> names = rex::cvar::ListFlags();
  // A name that isn't found gets the position one past the end, which equals the size of the list.
  auto position = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  // kit_flags.cpp defines these in this order.
  EXPECT_LT(position("game_data_root"), position("user_data_root"));
  EXPECT_LT(position("keybind_a"), position("keybind_start"));
  EXPECT_LT(position("cvar_test_bool"), position("cvar_test_choice"));
  // Proves that the flag was found. Otherwise the comparison above could pass merely because a
  // missing name counts as last.
  EXPECT_LT(position("cvar_test_choice"), static_cast<long>(names.size()));
}

TEST_F(CvarTest, ValueSourceTellsWhoSetTheValue) {
  struct Case {
    const char* step;
    uint32_t source;
  };
  const Case cases[] = {
      {"command line", rex::cvar::kSourceCommandLine},
      {"config", rex::cvar::kSourceConfig},
      {"program", rex::cvar::kSourceProgram},
      {"typed set", rex::cvar::kSourceProgram},
      {"reset", rex::cvar::kSourceDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // Clears the marker left by the previous step, so each row shows the effect of its own step
    // alone.
    rex::cvar::ResetToDefault("cvar_test_int");
    const std::string step = c.step;
    if (step == "command line") rex::cvar::SetFlagFromCommandLine("cvar_test_int", "1");
    if (step == "config") rex::cvar::SetFlagFromConfig("cvar_test_int", "2");
    if (step == "program") rex::cvar::SetFlagByName("cvar_test_int", "3");
    if (step == "typed set") REXCVAR_SET(cvar_test_int, 4);
    // Sets a command-line value first, so the reset has a marker to clear. A reset alone would
    // prove nothing, as the flag already starts at its default.
    if (step == "reset") {
      rex::cvar::SetFlagFromCommandLine("cvar_test_int", "5");
      rex::cvar::ResetToDefault("cvar_test_int");
    }
    EXPECT_EQ(rex::cvar::GetFlagInfo("cvar_test_int")->value_source, c.source);
  }
  // A refused value leaves the marker alone.
  rex::cvar::ResetToDefault("cvar_test_int");
  EXPECT_FALSE(rex::cvar::SetFlagFromCommandLine("cvar_test_int", "junk"));
  EXPECT_EQ(rex::cvar::GetFlagInfo("cvar_test_int")->value_source, rex::cvar::kSourceDefault);
}

TEST_F(CvarTest, ConfigNeverOverridesTheCommandLine) {
  ASSERT_TRUE(rex::cvar::SetFlagFromCommandLine("cvar_test_text", "from-cli"));
  EXPECT_EQ(rex::cvar::SetFlagFromConfig("cvar_test_text", "from-file"), rex::cvar::ConfigSetResult::kKeptCommandLine);
  EXPECT_EQ(REXCVAR_GET(cvar_test_text), "from-cli");
  // The program itself may still change it.
  EXPECT_TRUE(rex::cvar::SetFlagByName("cvar_test_text", "from-program"));
  // The program's set replaced the command-line marker, so the config value, turned down a moment
  // ago, is now accepted. The protection lasts only while the command line is the latest source.
  EXPECT_EQ(rex::cvar::SetFlagFromConfig("cvar_test_text", "from-file"), rex::cvar::ConfigSetResult::kSet);
  EXPECT_EQ(REXCVAR_GET(cvar_test_text), "from-file");
  // A caller can tell an unregistered name from a known flag whose text doesn't parse.
  EXPECT_EQ(rex::cvar::SetFlagFromConfig("cvar_test_nope", "1"), rex::cvar::ConfigSetResult::kUnknown);
  EXPECT_EQ(rex::cvar::SetFlagFromConfig("cvar_test_int", "x"), rex::cvar::ConfigSetResult::kRefused);
}

TEST(Cvar, ResetUsesTheResetCallbackOrTheDefaultTextAndNotifiesChanges) {
  std::string storage;
  std::vector<std::string> changes;
  FlagEntry entry = TextEntry("cvar_test_notify", &storage, "start");
  // Holds a reference to the local list, which is declared before the registrar and so is
  // destroyed after it.
  entry.on_change = [&](std::string_view text) { changes.emplace_back(text); };
  rex::cvar::FlagRegistrar registrar(std::move(entry));

  EXPECT_TRUE(rex::cvar::SetFlagByName("cvar_test_notify", "one"));
  EXPECT_TRUE(rex::cvar::SetFlagByName("cvar_test_notify", "one"));  // same text: no notice
  // This entry has no reset callback, so the reset falls back to the default text "start", and
  // that change is reported as well.
  rex::cvar::ResetToDefault("cvar_test_notify");
  EXPECT_EQ(storage, "start");
  // Three calls, two notices: the repeated "one" is left out.
  EXPECT_EQ(changes, (std::vector<std::string>{"one", "start"}));

  int resets = 0;
  FlagEntry with_reset = TextEntry("cvar_test_reset_cb", &storage, "d");
  // The callback stores the value itself. "from-callback" at the end, and not the default "d",
  // shows that the registry leaves its result alone.
  with_reset.reset = [&] {
    ++resets;
    storage = "from-callback";
  };
  rex::cvar::FlagRegistrar reset_registrar(std::move(with_reset));
  rex::cvar::ResetToDefault("cvar_test_reset_cb");
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(rex::cvar::GetFlagByName("cvar_test_reset_cb"), "from-callback");
}

TEST(Cvar, CallbacksMayUseTheRegistry) {
  std::string storage;
  std::string seen;
  FlagEntry entry = TextEntry("cvar_test_reentrant", &storage);
  // Calls back into the registry for the very flag being set. A non-recursive lock held during the
  // notice would hang here, and "v" is seen only if the value is stored before the notice goes
  // out.
  entry.on_change = [&](std::string_view) { seen = rex::cvar::GetFlagByName("cvar_test_reentrant"); };
  rex::cvar::FlagRegistrar registrar(std::move(entry));
  EXPECT_TRUE(rex::cvar::SetFlagByName("cvar_test_reentrant", "v"));
  EXPECT_EQ(seen, "v");
}

TEST_F(CvarTest, InitParsesFlagsAndKeepsPositionalArguments) {
  rex::testing::ScopedCapture capture("core");
  // The first element is the program's path and is skipped. A bare flag name means true for a bool
  // but is an error for an int. The text flag splits at its first equals sign, which gives "a=b".
  const std::vector<std::string> args = {
      "/opt/corvane/corvane_bundle", "--cvar_test_bool", "--cvar_test_int=-12", "game.iso",
      "--cvar_test_text=a=b", "--cvar_test_unknown=1", "--cvar_test_ranged", "--cvar_test_ranged=99",
      "-x", "--", "--cvar_test_choice=b"};
  const std::vector<std::string> positional = rex::cvar::Init(args);

  // A single-dash word counts as positional. The bare double dash is dropped itself and turns
  // everything after it into positional arguments, so cvar_test_choice keeps "a".
  EXPECT_EQ(positional, (std::vector<std::string>{"game.iso", "-x", "--cvar_test_choice=b"}));
  EXPECT_EQ(rex::cvar::GetPositionalArgs(), positional);
  EXPECT_TRUE(REXCVAR_GET(cvar_test_bool));
  EXPECT_EQ(REXCVAR_GET(cvar_test_int), -12);
  EXPECT_EQ(REXCVAR_GET(cvar_test_text), "a=b");
  // Neither attempt took effect: the first had no value and 99 lies outside 1 to 10, so the
  // default 5 remains.
  EXPECT_EQ(REXCVAR_GET(cvar_test_ranged), 5);
  EXPECT_EQ(REXCVAR_GET(cvar_test_choice), "a");
  EXPECT_EQ(rex::cvar::GetFlagInfo("cvar_test_int")->value_source, rex::cvar::kSourceCommandLine);

  // Bad flags are logged and passed over. They don't stop the parsing, as the arguments after them
  // are still handled.
  EXPECT_TRUE(capture.contains("Unknown flag --cvar_test_unknown"));
  EXPECT_TRUE(capture.contains("--cvar_test_ranged needs a value"));
  EXPECT_TRUE(capture.contains("Invalid value \"99\" for --cvar_test_ranged"));
}

TEST_F(CvarTest, InitFromArgcArgv) {
  // Kept in strings because argv needs writable characters. The count passed is 2, which leaves
  // out the closing null.
  std::string program = "prog";
  std::string flag = "--cvar_test_int=3";
  char* argv[] = {program.data(), flag.data(), nullptr};
  EXPECT_TRUE(rex::cvar::Init(2, argv).empty());
  EXPECT_EQ(REXCVAR_GET(cvar_test_int), 3);
}

TEST_F(CvarTest, TextValuesAreNeverTornWhileAnotherThreadWrites) {
  // The two texts differ in both length and letter, so a mixture of them, or one cut short, equals
  // neither.
  const std::string long_a(200, 'a');
  const std::string long_b(300, 'b');
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::string text = rex::cvar::GetFlagByName("cvar_test_text");
        // "hello" is allowed because a reader may run before the first write.
        if (text != long_a && text != long_b && text != "hello") ++bad;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) rex::cvar::SetFlagByName("cvar_test_text", (i % 2) != 0 ? long_a : long_b);
  stop = true;
  // The threads use the locals by reference, so they must be joined before those go out of scope,
  // and before the count is final.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
