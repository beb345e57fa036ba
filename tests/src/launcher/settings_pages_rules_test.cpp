// The text and key rules behind the settings pages' rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "launcher/settings_pages.h"
#include "qlx/settings_store.h"
#include "rex/imgui_compat.h"
#include "rex/ui/key_combination.h"
#include "rex/ui/virtual_key.h"
#include "settings/settings.h"

namespace cvn {
namespace {

namespace compat = rex::imgui_compat;

// Checks the functions that turn stored settings text, monitor lists and adapter lists into the
// labels, choices and key bindings the settings pages use. No window or frame is drawn: a test
// builds its input, calls the function and compares the result. The display tests get their
// monitors from the helper below, which makes the work area as large as the display itself. The
// control tests run from key numbers to names and on to whole bindings, and the last one compares
// the page's rule with the kit's parser. The tests share no state, so they can run in any order.
MonitorInfo Display(int32_t width, int32_t height, float scale, bool primary) {
  MonitorInfo monitor;
  monitor.width = width;
  monitor.height = height;
  monitor.work_width = width;
  monitor.work_height = height;
  monitor.scale = scale;
  monitor.primary = primary;
  return monitor;
}

// ---- Display ---------------------------------------------------------------------------------

TEST(DisplayPageRulesTest, SizeAndDisplayLabels) {
  // The space after \x97 matters: a hex escape takes in as many hex digits as follow it, so
  // "\x97720" would be read as one oversized escape.
  EXPECT_EQ(FormatWindowSize(1280, 720), "1280 \xC3\x97 720");
  EXPECT_EQ(WindowSizeLabel(1.0f, 1280, 720), "1280 \xC3\x97 720");
  EXPECT_EQ(WindowSizeLabel(1.25f, 1600, 900), "1600 \xC3\x97 900   (2000 \xC3\x97 1125 on screen)");
  // 853 × 1.5 is 1279.5, so the expected 1280 shows that the on-screen size is rounded, not cut
  // off. At scale 1.0 the bracketed part is left out.
  EXPECT_EQ(WindowSizeLabel(1.5f, 853, 480), "853 \xC3\x97 480   (1280 \xC3\x97 720 on screen)");
  EXPECT_EQ(WindowSizeLabel(1.5f, 1, 1), "1 \xC3\x97 1   (2 \xC3\x97 2 on screen)");  // halves away from zero
  // One dimension of zero or below is enough to give "Default", whatever the other dimension and
  // the scale are.
  EXPECT_EQ(WindowSizeLabel(1.0f, 0, 720), "Default");
  EXPECT_EQ(WindowSizeLabel(2.0f, 1280, -1), "Default");

  // Display numbers in the label count from 1, so number 1 is monitors[0], while 0 and negatives
  // mean the default. A number past the end of the list keeps its place in the text, so a choice
  // made for an unplugged display can still be read.
  const std::vector<MonitorInfo> monitors = {Display(2560, 1440, 1.0f, true), Display(1920, 1080, 1.0f, false)};
  EXPECT_EQ(MonitorLabel(0, monitors), "Default");
  EXPECT_EQ(MonitorLabel(-3, monitors), "Default");
  EXPECT_EQ(MonitorLabel(1, monitors), "Display 1 (primary)   2560 \xC3\x97 1440");
  EXPECT_EQ(MonitorLabel(2, monitors), "Display 2   1920 \xC3\x97 1080");
  EXPECT_EQ(MonitorLabel(3, monitors), "Display 3 (not connected)");
  EXPECT_EQ(MonitorLabel(1, {}), "Display 1 (not connected)");
}

TEST(DisplayPageRulesTest, WindowSizesSmallerThanTheReferenceDisplay) {
  using E = WindowSizeEntry;
  // The list holds sizes smaller than the display, and the flag in an entry marks the current
  // size.
  const MonitorInfo full_hd = Display(1920, 1080, 1.0f, true);
  EXPECT_EQ(WindowSizeEntries(1280, 720, 0, &full_hd),
            (std::vector<E>{{853, 480, false}, {1280, 720, true}, {1600, 900, false}}));
  // The display's own size is offered only as the current size.
  EXPECT_EQ(WindowSizeEntries(1920, 1080, 0, &full_hd),
            (std::vector<E>{{853, 480, false}, {1280, 720, false}, {1600, 900, false}, {1920, 1080, true}}));
  // The limit is the display in unscaled units: 2560 / 1.5 is about 1706 and 1440 / 1.5 is 960. So
  // 1600 × 900 fits, but 1920 × 1080 would need 2880 × 1620 pixels. The current size is passed as
  // 0 × 0, so the entries searched for carry no current mark.
  const MonitorInfo scaled = Display(2560, 1440, 1.5f, true);
  const std::vector<E> at_scale = WindowSizeEntries(0, 0, 0, &scaled);
  EXPECT_NE(std::find(at_scale.begin(), at_scale.end(), E{1600, 900, false}), at_scale.end());
  EXPECT_EQ(std::find(at_scale.begin(), at_scale.end(), E{1920, 1080, false}), at_scale.end());
  // Without a display every size of the ratio is offered; a size of another ratio selects none.
  std::vector<E> all;
  // The expected list comes from the size table itself, so the test follows changes to the table
  // and also requires its order to be kept.
  for (const WindowSizeRow& row : WindowSizeChoice) {
    if (row.aspect == 2) all.push_back({row.width, row.height, false});
  }
  // An empty expected list would also match an empty result, and the comparison below would then
  // prove nothing.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(WindowSizeEntries(1280, 720, 2, nullptr), all);
}

TEST(DisplayPageRulesTest, StoredAspectRatioIsTheDefaultsRowWhenUnsetOrUnknown) {
  // Null and "" are separate cases: null leaves the key out of the store, while "" stores an empty
  // value. "4:3 " shows that the match is exact, with no trimming.
  const struct {
    const char* stored;  // null: unset
    std::string_view row_key;
  } cases[] = {
      {nullptr, kDefaultAspectRatio}, {"4:3", "4:3"}, {"21:9", "21:9"}, {"16:10", "16:10"},
      {"4:3 ", kDefaultAspectRatio},  {"", kDefaultAspectRatio},
  };
  for (const auto& c : cases) {
    // A new store for each case keeps a value set by an earlier one from making the unset case
    // look set.
    qlx::MemorySettings store;
    if (c.stored != nullptr) store.Set("cvn_aspect_ratio", c.stored);
    EXPECT_EQ(AspectRatioRow(StoredAspectRatio(store)).key, c.row_key) << (c.stored ? c.stored : "(unset)");
  }
}

// ---- Graphics --------------------------------------------------------------------------------

TEST(GraphicsPageRulesTest, AdapterChoiceResolvesToAListedAdapter) {
  // The indices have a gap, so a result of 2 must be the adapter's own index and not its position
  // in the list, which is 1.
  const std::vector<GraphicsAdapter> adapters = {{0, "GPU"}, {2, "Other"}};
  struct Case {
    const char* stored;
    int32_t resolved;
  };
  // Text that isn't a plain whole number, or names an index not listed, falls back to the first
  // adapter. 4294967298 is 2^32 + 2 and would wrap to the listed index 2 in 32 bits, so the
  // expected 0 proves that overflow is refused. " 2" and "+2" likewise catch a parser that is too
  // lenient.
  const Case cases[] = {{"auto", 0}, {"2x", 0}, {"5", 0}, {"2", 2}, {"-0", 0}, {"0", 0}, {"", 0},
                        {" 2", 0},   {"+2", 0}, {"-2", 0}, {"4294967298", 0}, {"-", 0}};
  for (const Case& c : cases) EXPECT_EQ(ResolveAdapterChoice(c.stored, adapters), c.resolved) << c.stored;
  // With no adapters there is nothing to fall back to, and -1 says so. The next check shows that
  // the fallback is the first listed adapter's index, here 3, and not a fixed 0.
  EXPECT_EQ(ResolveAdapterChoice("2", {}), -1);
  EXPECT_EQ(ResolveAdapterChoice("", {{3, "Only"}}), 3);

  EXPECT_EQ(ParseWholeNumber("2147483647"), 2147483647);
  // Written as a subtraction because 2147483648 doesn't fit in an int, so the lowest value can't
  // be spelled directly as an int literal.
  EXPECT_EQ(ParseWholeNumber("-2147483648"), -2147483647 - 1);
  EXPECT_EQ(ParseWholeNumber("2147483648"), std::nullopt);
  EXPECT_EQ(ParseWholeNumber("-0"), 0);
  EXPECT_EQ(ParseWholeNumber("1 "), std::nullopt);
}

// The index is added to a label only when another adapter has the same name, and two empty names
// count as the same. The option's value is the adapter index as text: the entry at position 4 has
// the value "5".
TEST(GraphicsPageRulesTest, SharedAdapterNamesCarryTheirIndex) {
  const std::vector<qlx::ChoiceOption> options =
      AdapterOptions({{0, "Radeon"}, {1, "GeForce"}, {3, "Radeon"}, {4, ""}, {5, ""}});
  ASSERT_EQ(options.size(), 5u);
  EXPECT_EQ(options[0].label, "Radeon (0)");
  EXPECT_EQ(options[1].label, "GeForce");
  EXPECT_EQ(options[2].label, "Radeon (3)");
  EXPECT_EQ(options[3].label, " (4)");
  EXPECT_EQ(options[4].value, "5");
}

TEST(GraphicsPageRulesTest, RenderResolutionAndUpscalingLabels) {
  const std::string d = " \xE2\x80\x94 ";
  // The first argument multiplies the size and the second picks the aspect ratio. Ratio 2 is 1680
  // × 720 at scale 1, so scale 2 gives 3360 × 1440.
  EXPECT_EQ(RenderResolutionLabel(1, 0), "Original" + d + "1280x720");
  EXPECT_EQ(RenderResolutionLabel(2, 0), "2x" + d + "2560x1440" + d + "Recommended for 1440p");
  EXPECT_EQ(RenderResolutionLabel(3, 0), "3x" + d + "3840x2160");
  EXPECT_EQ(RenderResolutionLabel(4, 0), "4x" + d + "5120x2880");
  EXPECT_EQ(RenderResolutionLabel(1, 5), "Original" + d + "896x720");
  EXPECT_EQ(RenderResolutionLabel(2, 2), "2x" + d + "3360x1440");  // no suffix off 16:9

  // The first size is the game's size times the scale: 848 × 480 at scale 2 gives 1696 × 960.
  // Native has no separate game size, so its label has no bracket.
  EXPECT_EQ(UpscaleQualityLabels(0, 2),
            (std::vector<std::string>{"Native" + d + "2560x1440", "Quality" + d + "1696x960 (game 848x480)",
                                      "Balanced" + d + "1504x848 (game 752x424)",
                                      "Performance" + d + "1280x720 (game 640x360)"}));
  EXPECT_EQ(UpscaleQualityLabels(0, 0)[0], "Native" + d + "1280x720");  // below 2 is scale 1
  EXPECT_EQ(UpscaleQualityLabels(0, -7)[3], "Performance" + d + "640x360 (game 640x360)");
}

TEST(GraphicsPageRulesTest, MultisamplingAnswerIsAskedOncePerAdapterText) {
  const std::vector<GraphicsAdapter> adapters = {{0, "A"}, {2, "B"}};
  int asked = 0;
  std::vector<int32_t> indices;
  // Stands in for the device query and records each call, so the test can check both how often it
  // is asked and for which index. Only adapter 2 answers yes.
  const auto rov = [&](int32_t index) {
    ++asked;
    indices.push_back(index);
    return index == 2;
  };
  std::string path = "rov";
  const auto flag = [&] { return path; };
  MultisamplingCache cache;
  // The row stays visible because adapter 0 answers no. The repeated call must take its answer
  // from the cache, which leaves the count at 1.
  EXPECT_TRUE(ShowMultisampling(cache, "0", adapters, rov, flag));
  EXPECT_TRUE(ShowMultisampling(cache, "0", adapters, rov, flag));
  EXPECT_EQ(asked, 1);
  // The row is hidden here because adapter 2 answers yes while the path is "rov".
  EXPECT_FALSE(ShowMultisampling(cache, "2", adapters, rov, flag));
  EXPECT_FALSE(ShowMultisampling(cache, "2", adapters, rov, flag));
  EXPECT_EQ(asked, 2);
  // The cache goes by the stored text, not the resolved index: "auto" leads to adapter 0, already
  // asked about as "0", yet the query runs a third time.
  EXPECT_TRUE(ShowMultisampling(cache, "auto", adapters, rov, flag));  // resolves to adapter 0
  EXPECT_EQ(indices, (std::vector<int32_t>{0, 2, 0}));
  // No adapter: the automatic choice is asked about.
  MultisamplingCache empty;
  EXPECT_TRUE(ShowMultisampling(empty, "auto", {}, rov, [] { return std::string("rtv"); }));
  EXPECT_EQ(indices.back(), -1);
}

// ---- Controls --------------------------------------------------------------------------------

TEST(ControlsPageRulesTest, KeyNamesFollowTheImGuiKeyNumbering) {
  struct Case {
    int32_t key;
    const char* name;  // null: no name
  };
  // The table lists both ends of the runs of digits, letters, function keys and numpad digits, and
  // spells out the keys between them. F1 is 572, so F24 is 572 + 23 = 595.
  const Case cases[] = {
      {512, "Tab"},        {513, "Left"},         {514, "Right"},       {515, "Up"},          {516, "Down"},
      {517, "PageUp"},     {518, "PageDown"},     {519, "Home"},        {520, "End"},         {521, "Insert"},
      {522, "Delete"},     {523, "Backspace"},    {524, "Space"},       {525, "Return"},      {526, "Escape"},
      {527, nullptr},      {528, nullptr},        {529, nullptr},       {530, nullptr},       {531, nullptr},
      {532, nullptr},      {533, nullptr},        {534, nullptr},       {535, nullptr},       {536, "0"},
      {545, "9"},          {546, "A"},            {564, "S"},           {571, "Z"},           {572, "F1"},
      {595, "F24"},        {596, "Quote"},        {597, "Comma"},       {598, "Minus"},       {599, "Period"},
      {600, "Slash"},      {601, "Semicolon"},    {602, "Plus"},        {603, "LBracket"},    {604, "Backslash"},
      {605, "RBracket"},   {606, "Backtick"},     {607, "CapsLock"},    {608, "ScrollLock"},  {609, "NumLock"},
      {610, "PrintScreen"}, {611, "Pause"},       {612, "Numpad0"},     {621, "Numpad9"},     {622, nullptr},
      {623, "NumpadSlash"}, {624, "NumpadStar"},  {625, "NumpadMinus"}, {626, "NumpadPlus"},  {627, "NumpadEnter"},
      {628, nullptr},      {629, nullptr},        {630, nullptr},       {631, nullptr},       {632, nullptr},
      {511, nullptr},      {0, nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> name = BindingKeyName(c.key);
    if (c.name == nullptr) {
      EXPECT_FALSE(name.has_value()) << c.key;
    } else {
      // An assertion that ends the test, because the next line dereferences the optional.
      ASSERT_TRUE(name.has_value()) << c.key;
      EXPECT_EQ(*name, c.name) << c.key;
      EXPECT_EQ(BindingKeyFromName(c.name), c.key);
    }
  }
  // The kit's key numbering is the one the table above is written in.
  EXPECT_EQ(compat::Key_Tab, 512);
  EXPECT_EQ(compat::Key_Enter, 525);
  EXPECT_EQ(compat::Key_GraveAccent, 606);
  EXPECT_EQ(compat::Key_KeypadEnter, 627);
  EXPECT_EQ(compat::Key_Oem102, 631);
  int named = 0;
  for (int32_t key = 512; key <= 631; ++key) named += BindingKeyName(key).has_value() ? 1 : 0;
  // The 14 unnamed keys are 527 to 535 (9), 622 (1) and 628 to 631 (4). The total catches a key
  // inside a run, such as 550, that loses its name without being in the table.
  EXPECT_EQ(named, 120 - 14);
  EXPECT_FALSE(BindingKeyFromName("tab").has_value());  // exact case
}

TEST(ControlsPageRulesTest, ReservedKeys) {
  std::vector<int32_t> reserved;
  // The scan goes beyond the named range of 512 to 631 on both sides, so numbers that aren't keys
  // must not count as reserved either.
  for (int32_t key = 0; key < 700; ++key) {
    if (IsReservedBindingKey(key)) reserved.push_back(key);
  }
  // Function key n is 571 + n, so these are Escape, F2, F3, F4, F7, F10, F11, F12 and Backtick.
  EXPECT_EQ(reserved, (std::vector<int32_t>{526, 573, 574, 575, 578, 581, 582, 583, 606}));
}

TEST(ControlsPageRulesTest, EffectiveAndShownBindings) {
  struct Case {
    const char* stored;
    const char* shown;  // with the defaults "Semicolon,Space"
  };
  // A stored binding is kept or dropped as a whole: in "K,Escape" the reserved Escape also costs
  // the valid K, and both defaults come back. "Plus" names a key, while the sign "+" only joins
  // modifiers to a key.
  const Case cases[] = {
      {"", "Semicolon or Space"},
      {"K", "K"},
      {"Ctrl+Shift+K", "Ctrl+Shift+K"},
      {"Control+Alt+K", "Control+Alt+K"},
      {" Shift+Up , X ", "Shift+Up or X"},  // blanks at the ends of a combination
      {"Ctrl + Shift + K", "Semicolon or Space"},
      {"ctrl+K", "Semicolon or Space"},  // modifiers are case-sensitive
      {"Shft+K", "Semicolon or Space"},
      {"Shift+", "Semicolon or Space"},
      {"+K", "Semicolon or Space"},
      {"K,,L", "Semicolon or Space"},
      {"K,", "Semicolon or Space"},
      {"F11", "Semicolon or Space"},
      {"Ctrl+Backtick", "Semicolon or Space"},
      {"K,Escape", "Semicolon or Space"},
      {"Numpad0,Plus", "Numpad0 or Plus"},
      {"k", "Semicolon or Space"},
      {"Shift+Shift+K", "Shift+Shift+K"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownBinding(EffectiveBinding(c.stored, "Semicolon,Space")), c.shown) << c.stored;
  }
  // A fresh configuration.
  for (const KeyBindingInfo& row : KeyBindingRow) {
    EXPECT_EQ(EffectiveBinding("", row.default_keys), row.default_keys) << row.flag;
    // Every combination of the defaults is one the rule keeps.
    EXPECT_EQ(EffectiveBinding(row.default_keys, ""), row.default_keys) << row.flag;
  }
  EXPECT_EQ(ShownBinding("Shift+Up"), "Shift+Up");
  EXPECT_EQ(ShownBinding("X,Return"), "X or Return");

  // The last flag is Alt. Modifiers are written in the fixed order Shift, Ctrl, Alt, followed by
  // the key.
  EXPECT_EQ(CapturedBinding("K", true, true, false), "Shift+Ctrl+K");
  EXPECT_EQ(CapturedBinding("K", true, true, true), "Shift+Ctrl+Alt+K");
  EXPECT_EQ(CapturedBinding("Numpad4", false, false, true), "Alt+Numpad4");
  EXPECT_EQ(CapturedBinding("Space", false, false, false), "Space");
}

// The page keeps a stored binding exactly when the kit reads every combination of it and none
// names a reserved key: one grammar for both.
TEST(ControlsPageRulesTest, ThePageKeepsWhatTheKitReads) {
  const char* const texts[] = {
      "K",       "Shift+Up",    "Control+Alt+K", "Numpad4,NumpadEnter", "Plus,Backtick", "ctrl+K", "k",
      "Esc",     "Enter",       "Equal",         "GraveAccent",         "Ctrl+F11",      "F12",    "K,,L",
      "Shift+Q", " Alt+Quote ", "LBracket",      "LeftBracket",         "Return",        "Shift",
  };
  for (const char* text : texts) {
    const auto parsed = rex::ui::ParseKeyBinding(text);
    bool kit_reads = parsed.has_value();
    if (parsed) {
      for (const rex::ui::KeyCombination& combination : *parsed) {
        // One failing combination makes the whole text unreadable, since the flag can't turn true
        // again. "Plus,Backtick" ends up false because Backtick is reserved, even though Plus is
        // not.
        kit_reads = kit_reads && !IsReservedBindingKey(combination.key->key) &&
                    rex::ui::VirtualKeyFromName(combination.key->name) != rex::ui::VirtualKey::kNone;
      }
    }
    // Getting the same text back means it was kept. This works because no text in the list equals
    // the defaults "Semicolon,Space", which a rejected one returns.
    EXPECT_EQ(EffectiveBinding(text, "Semicolon,Space") == text, kit_reads) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace cvn
