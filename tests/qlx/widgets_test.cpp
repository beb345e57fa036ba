/*
 * Tests the launcher's widgets in two layers. The first part calls the pure functions that decide
 * wrapping, snapping, column counts and key capture with tables of inputs. The second draws real
 * widgets in ImGui frames without a display: a test's frame function draws the widget and notes
 * its result and rectangle, and the harness then clicks that rectangle or sends keys while the
 * same function draws further frames. Settings go to a store in memory, so a test sees what a
 * widget wrote by reading the store afterwards.
 */
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "imgui_harness.h"
#include "qlx/keys.h"
#include "qlx/launcher_window.h"
#include "qlx/settings_store.h"
#include "qlx/shell.h"
#include "qlx/task.h"
#include "qlx/widgets.h"

namespace qlx {
namespace {

using testing::Centre;

constexpr ImGuiKey kKeyK = 556;

// ---- Pure decisions -----------------------------------------------------------------------

// One unit per character (code point), like a monospaced font.
float CountCharacters(std::string_view text) {
  float count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and count nothing, so a character counts once,
  // by its first byte. The two bytes C2 B7 give 1.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1.0f : 0.0f;
  return count;
}

TEST(WidgetRulesTest, WrappingBreaksAtBlanksAndKeepsFileNamesWhole) {
  struct Case {
    const char* text;
    float width;
    const char* wrapped;
  };
  // In the second case the text up to "after" takes 50 characters, and a blank with the 13 of
  // "corvane.toml." would make 64, over the width of 58, so the break falls before the file name.
  // In the third the path alone has 32 characters and fits into 33, but with "see" or "now" beside
  // it the line would have 36, so it stands by itself.
  const Case cases[] = {
      {"Loaded after corvane.toml.", 40, "Loaded after corvane.toml."},
      // Where punctuation may end a line, "corvane." would end the first one.
      {"Your launcher choices, as plain text. Loaded after corvane.toml.", 58,
       "Your launcher choices, as plain text. Loaded after\ncorvane.toml."},
      {"see /home/me/user_data/settings.toml now", 33, "see\n/home/me/user_data/settings.toml\nnow"},
      {"a  b", 2, "a\nb"},                      // the blanks at a break go
      {"one\ntwo three", 5, "one\ntwo\nthree"},  // breaks already there stay
      {"abcdefgh ij", 3, "abc\ndef\ngh\nij"},      // a word wider than a line is cut
      {"\xC2\xB7\xC2\xB7\xC2\xB7", 2, "\xC2\xB7\xC2\xB7\n\xC2\xB7"},  // never inside a character
      {"x", 0, "x"},                              // no width: no wrapping
      {"", 10, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WrapAtBlanks(c.text, c.width, CountCharacters), c.wrapped) << c.text << " at " << c.width;
  }
}

TEST(WidgetRulesTest, SliderSnapsToTheStepGridWithinItsRange) {
  struct Case {
    int value, min, max, step, stored;
  };
  // Snapping counts steps from min and rounds to the nearest: 12 is 2.4 steps of 5 and goes to 10,
  // 13 is 2.6 and goes to 15, and 7 on a grid from 3 is 0.8 steps and goes to 8. The result is
  // then held within max. In the last case the distance from min is 4294967295, more than an int
  // holds, and its half step rounds up past max, so max is stored.
  const Case cases[] = {
      {12, 0, 100, 5, 10},  {13, 0, 100, 5, 15}, {100, 0, 100, 5, 100}, {0, 0, 100, 5, 0},
      {98, 0, 98, 5, 98},   // would snap to 100, past the end
      {7, 3, 50, 5, 8},     // the grid starts at min
      {-7, -10, 10, 5, -5}, {-10, -10, 10, 5, -10},
      {12, 0, 100, 1, 12},  {12, 0, 100, 0, 12}, {12, 0, 100, -3, 12},  // no snapping below 2
      {2147483647, -2147483647 - 1, 2147483647, 10, 2147483647},  // no overflow at the extremes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SnapSliderValue(c.value, c.min, c.max, c.step), c.stored)
        << c.value << " in " << c.min << ".." << c.max << " step " << c.step;
  }
}

TEST(WidgetRulesTest, ChoiceSelectionAndCombo) {
  const std::vector<ChoiceOption> options = {{"a", "A"}, {"b", "B"}, {"a", "A again"}};
  EXPECT_EQ(SelectedOptionIndex(options, "a"), 2);  // the last match
  EXPECT_EQ(SelectedOptionIndex(options, "b"), 1);
  EXPECT_EQ(SelectedOptionIndex(options, "zzz"), -1);
  EXPECT_EQ(SelectedOptionIndex({}, ""), -1);

  // The first number is how many options there are, the second how many may be drawn as segments.
  // A combo is used when there are more options than that, so an equal count still gives segments.
  EXPECT_TRUE(ChoiceUsesCombo(4, 3));
  EXPECT_FALSE(ChoiceUsesCombo(4, 4));
  EXPECT_FALSE(ChoiceUsesCombo(0, 0));
  EXPECT_TRUE(ChoiceUsesCombo(1, 0));

  // The first number is the segment pressed in this frame, or -1 for none, the second the selected
  // one. Pressing the selected segment gives the same -1 as no press, so a caller can store any
  // other result without comparing.
  EXPECT_EQ(SegmentedResult(-1, 0), -1);
  EXPECT_EQ(SegmentedResult(1, 1), -1);  // the selected segment
  EXPECT_EQ(SegmentedResult(0, 1), 0);
  EXPECT_EQ(SegmentedResult(0, -1), 0);
}

TEST(WidgetRulesTest, RowsTableIdsAndGridColumns) {
  EXPECT_EQ(RowsTableId(0), "##rows0");
  EXPECT_EQ(RowsTableId(12), "##rows12");
  struct Case {
    float width, scale;
    int max_columns, columns;
  };
  // The width is divided by the scale first, and a second column needs more than 700 after that:
  // 1400 at scale 2 is exactly 700 and stays at one, 1401 is 700.5 and gets two. A maximum of zero
  // or less still gives one column.
  const Case cases[] = {
      {700, 1, 3, 1}, {700.5f, 1, 3, 2}, {1400, 2, 3, 1}, {1401, 2, 3, 2},
      {1000, 1, 1, 1}, {1000, 1, 0, 1}, {1000, 1, -4, 1}, {100, 1, 5, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AchievementColumns(c.width, c.scale, c.max_columns), c.columns) << c.width << " " << c.max_columns;
  }
}

TEST(WidgetRulesTest, TaskProgressText) {
  // The fraction is rounded to whole percent, so 0.999 already reads 100%. A negative fraction
  // means that no progress is known and leaves the status by itself, cut to 159 bytes when it is
  // longer.
  EXPECT_EQ(TaskProgressText("Copying", 0.5f), "Copying 50%");
  EXPECT_EQ(TaskProgressText("Copying", 0.0f), "Copying 0%");
  EXPECT_EQ(TaskProgressText("Copying", 0.999f), "Copying 100%");
  EXPECT_EQ(TaskProgressText("Waiting", -1.0f), "Waiting");
  EXPECT_EQ(TaskProgressText("%s %d", -1.0f), "%s %d");  // the status is data, not a format
  EXPECT_EQ(TaskProgressText(std::string(500, 'x'), -1.0f).size(), 159u);
}

TEST(WidgetRulesTest, KeyCaptureTakesOnlyLaterFrames) {
  struct Case {
    KeyCaptureInput input;
    KeyCaptureStep step;
  };
  // The first two numbers are the current frame and the frame in which capture began. As long as
  // they are equal the step is to wait, even for Escape, so the input that started the capture
  // cannot end it. In a later frame Escape is looked at before a pressed key.
  const Case cases[] = {
      {{10, 10, false, 546}, KeyCaptureStep::kWait},  // the frame of the click
      {{10, 10, true, std::nullopt}, KeyCaptureStep::kWait},
      {{11, 10, false, 546}, KeyCaptureStep::kTake},
      {{11, 10, true, 546}, KeyCaptureStep::kCancel},  // Escape wins
      {{11, 10, false, std::nullopt}, KeyCaptureStep::kWait},
      {{11, 10, false, kKeyEscape}, KeyCaptureStep::kWait},  // Escape is never a result
      {{11, 10, false, kKeyGamepadStart}, KeyCaptureStep::kWait},
      {{11, 10, false, 631}, KeyCaptureStep::kTake},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideKeyCapture(c.input), c.step) << c.input.frame << " " << c.input.first_pressed.value_or(0);
  }
}

// ---- Widgets in a headless frame ----------------------------------------------------------

struct ItemRect {
  ImVec2 min;
  ImVec2 max;
  ImVec2 centre() const { return Centre(min, max); }
  float width() const { return max.x - min.x; }
};

// ImGui keeps the rectangle of the last item submitted, so this has to be called inside the frame,
// directly after the widget. For a widget made of several items it gives the last one, such as the
// rightmost segment.
ItemRect LastItem() { return ItemRect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}; }

// The launcher's configuration points at the store, so store_ is declared before launcher_: it is
// built first and destroyed last. The store starts empty in each test, which makes a widget show
// the default passed to it until something is written.
class WidgetTest : public ::testing::Test {
 protected:
  WidgetTest() : launcher_(MakeConfig()) {}
  LauncherConfig MakeConfig() {
    LauncherConfig config;
    config.settings = &store_;
    return config;
  }
  Ui& ui() { return launcher_.ui(); }

  // One frame drawing `body` as a page would be drawn.
  void Draw(const std::function<void(Ui&)>& body) {
    // The rows are reset before the body, so that table numbers start again in each frame, and
    // ended after it, so that a table the body left open is closed before its window ends.
    harness_.WindowFrame([&] {
      FillMissingFonts(launcher_.config.fonts, ImGui::GetFont());
      ui().ResetRows();
      body(ui());
      ui().EndRows();
    });
  }

  testing::ImGuiHarness harness_;
  MemorySettings store_;
  Launcher launcher_;
};

// A note and a row's help break their lines at blanks: at a width that ends the line inside
// "corvane.toml", the whole file name starts the second line.
TEST_F(WidgetTest, NotesAndHelpTextsKeepAFileNameOnOneLine) {
  const char* text = "Your launcher choices, as plain text. Loaded after corvane.toml.";
  const auto width_of = [](const char* part) { return ImGui::CalcTextSize(part).x; };
  ImVec2 note;
  Draw([&](Ui& ui) {
    // Wide enough for the first line to reach into "corvane.toml", not for all of it.
    const float width = width_of("Your launcher choices, as plain text. Loaded after corvane.to");
    ImGui::BeginChild("narrow", ImVec2(width + ImGui::GetStyle().WindowPadding.x * 2, 200), false);
    ui.Note(text);
    note = ImGui::GetItemRectSize();
    ImGui::EndChild();
  });
  Draw([&](Ui&) {});
  // The width is that of the first line, the longer of the two, and the height is two lines.
  // Together they show that the text broke once and where.
  EXPECT_FLOAT_EQ(note.x, width_of("Your launcher choices, as plain text. Loaded after"));
  EXPECT_FLOAT_EQ(note.y, 2 * ImGui::GetFontSize());
}

TEST_F(WidgetTest, SegmentedReportsAPressOnAnotherSegmentOnly) {
  int result = -1;
  std::vector<int> results;
  ItemRect last;
  const auto frame = [&] {
    Draw([&](Ui& ui) {
      // B, at index 1, is the selected segment. The last item is C, from whose centre the other
      // two are reached by whole steps to the left.
      result = ui.Segmented("seg", {"A", "B", "C"}, 1);
      last = LastItem();
    });
    results.push_back(result);
  };
  frame();
  const float step = last.width() + 6;  // equal widths, 6 px apart at scale 1
  const ImVec2 c = last.centre();
  // The frame function runs for each frame of the click, and results.back() is what the last of
  // them returned. The press must therefore be reported in the frame that ends the click.
  harness_.Click(c, frame);
  EXPECT_EQ(results.back(), 2);
  harness_.Click(ImVec2(c.x - step, c.y), frame);  // B is the selected one
  EXPECT_EQ(results.back(), -1);
  harness_.Click(ImVec2(c.x - 2 * step, c.y), frame);
  EXPECT_EQ(results.back(), 0);

  float y_before = 0, y_after = 0;
  Draw([&](Ui& ui) {
    y_before = ImGui::GetCursorPosY();
    result = ui.Segmented("empty", {}, 0);
    y_after = ImGui::GetCursorPosY();
  });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(y_before, y_after);  // nothing drawn
}

TEST_F(WidgetTest, ToggleWritesTheStoresOwnTextsAndOnlyOnAChange) {
  // The store says how on and off are written. These texts differ from the "1" used further down,
  // so the test can tell a fresh write from a value left alone.
  store_.true_text = "true";
  store_.false_text = "false";
  bool changed = false;
  ItemRect on;
  const auto frame = [&] {
    Draw([&](Ui& ui) {
      changed = ui.Toggle("VSync", "Sync to the display.", "vsync", false, "Off", "On");
      on = LastItem();
    });
  };
  frame();
  harness_.Click(on.centre(), frame);
  EXPECT_TRUE(changed);
  EXPECT_EQ(store_.values["vsync"], "true");

  store_.values["vsync"] = "1";  // read as on: pressing On again writes nothing
  harness_.Click(on.centre(), frame);
  EXPECT_FALSE(changed);
  EXPECT_EQ(store_.values["vsync"], "1");

  // Ten pixels left of the On segment crosses the gap of 6 and lands 4 pixels inside Off.
  harness_.Click(ImVec2(on.min.x - 10, on.centre().y), frame);
  EXPECT_TRUE(changed);
  EXPECT_EQ(store_.values["vsync"], "false");
}

TEST_F(WidgetTest, ChoiceDrawsSegmentsUpToMaxSegmentsElseACombo) {
  const std::vector<ChoiceOption> four = {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}};
  struct Case {
    int max_segments;
    bool combo;
  };
  // Four options are one too many for three segments and exactly fit four. Which form was drawn is
  // told by the ID of the last item: the combo's own ID, or that of the segment "D" under index 3.
  for (const Case c : {Case{3, true}, Case{4, false}}) {
    ImGuiID last = 0, combo = 0, last_segment = 0;
    Draw([&](Ui& ui) {
      ui.Choice("Mode", nullptr, "mode", "a", four, c.max_segments);
      last = ImGui::GetItemID();
      ImGui::PushID("mode");
      combo = ImGui::GetID("##combo");
      ImGui::PushID(3);
      last_segment = ImGui::GetID("D");
      ImGui::PopID();
      ImGui::PopID();
    });
    EXPECT_EQ(last, c.combo ? combo : last_segment) << c.max_segments;
  }
}

TEST_F(WidgetTest, ChoiceWithAnUnknownStoredValueHighlightsNothingSoAnySegmentWrites) {
  // No option has this value, so no segment counts as selected. The click goes to A, which is also
  // the default, and must still be stored, since "legacy" is what the store holds.
  store_.values["mode"] = "legacy";
  const std::vector<ChoiceOption> options = {{"a", "A"}, {"b", "B"}};
  bool changed = false;
  ItemRect last;
  const auto frame = [&] {
    Draw([&](Ui& ui) {
      changed = ui.Choice("Mode", nullptr, "mode", "a", options, 4);
      last = LastItem();
    });
  };
  frame();
  harness_.Click(ImVec2(last.min.x - 10, last.centre().y), frame);
  EXPECT_TRUE(changed);
  EXPECT_EQ(store_.values["mode"], "a");
}

TEST_F(WidgetTest, IntegerSliderStoresSnappedValues) {
  bool changed = false;
  ItemRect slider;
  const auto frame = [&] {
    Draw([&](Ui& ui) {
      // A click takes several frames and the change is reported in just one of them, so the
      // results are gathered with |= and cleared before each click.
      changed |= ui.SliderInt("Volume", nullptr, "volume", 50, 0, 100, "%d", 5);
      slider = LastItem();
    });
  };
  frame();
  // Where ImGui puts a value on this slider (grab padding 2, grab at least GrabMinSize).
  const auto x_of = [&](int value) {
    // The grab's centre travels the slider's width less the padding and the grab itself, from half
    // a grab inside the left end. With whole values from 0 to 100 the grab is one of 101 parts
    // wide, unless that is below the style's minimum.
    const float usable = slider.width() - 4;
    const float grab = std::max(usable / 101.0f, ImGui::GetStyle().GrabMinSize);
    return slider.min.x + 2 + grab / 2 + (usable - grab) * value / 100.0f;
  };
  struct Case {
    int dragged;
    const char* stored;
  };
  // Targets a step's middle away from the rounding edges.
  for (const Case c : {Case{11, "10"}, Case{14, "15"}, Case{63, "65"}, Case{100, "100"}}) {
    changed = false;
    harness_.Click(ImVec2(x_of(c.dragged), slider.centre().y), frame);
    EXPECT_TRUE(changed);
    EXPECT_EQ(store_.values["volume"], c.stored) << c.dragged;
  }
  changed = false;
  harness_.Click(ImVec2(slider.max.x + 200, slider.centre().y), frame);  // beyond the slider: nothing
  EXPECT_FALSE(changed);
}

TEST_F(WidgetTest, FloatSliderStoresTwoDecimals) {
  ItemRect slider;
  const auto frame = [&] {
    Draw([&](Ui& ui) {
      ui.SliderFloat("Gamma", nullptr, "gamma", 1.0f, 0.5f, 2.5f, "%.2f");
      slider = LastItem();
    });
  };
  frame();
  // One pixel inside the right edge already lies past the middle of the grab at its end position,
  // so the value is the maximum, 2.5, written with two decimals.
  harness_.Click(ImVec2(slider.max.x - 1, slider.centre().y), frame);
  EXPECT_EQ(store_.values["gamma"], "2.50");
}

TEST_F(WidgetTest, KeyCaptureIgnoresTheStartFrameAndEndsOnKeyEscapeOrSecondPress) {
  std::optional<ImGuiKey> got;
  bool consumed = false;
  ItemRect button;
  const auto frame = [&] {
    Draw([&](Ui& ui) {
      std::optional<ImGuiKey> key = ui.KeyRow("Jump", "Key for jumping", "Space");
      // The key is returned in a single frame, so it is kept here until a later step resets it.
      // The consumed flag and the button's rectangle are taken anew in each frame.
      if (key) got = key;
      consumed = ui.KeyPressConsumedThisFrame();
      button = LastItem();
    });
  };
  frame();
  // Click, with K going down in the very frame the click lands.
  harness_.MoveMouse(button.centre());
  frame();
  // The click is spelled out instead of using Click, so that K can go down in the frame of the
  // release. That frame starts the capture and must not take K as its result.
  harness_.SetMouseDown(true);
  frame();
  harness_.SetMouseDown(false);
  harness_.KeyEvent(kKeyK, true);  // K
  frame();
  EXPECT_EQ(ui().capture_id, "Jump");
  EXPECT_FALSE(got.has_value());
  frame();  // K still held: no new press
  EXPECT_FALSE(got.has_value());
  harness_.KeyEvent(kKeyK, false);
  frame();
  // The gamepad key goes down and up again while the capture waits. Neither frame gives a key, and
  // the capture stays with the same row.
  harness_.KeyEvent(kKeyGamepadStart, true);  // gamepad keys are never taken
  frame();
  harness_.KeyEvent(kKeyGamepadStart, false);
  frame();
  EXPECT_FALSE(got.has_value());
  EXPECT_EQ(ui().capture_id, "Jump");
  harness_.KeyEvent(kKeyK, true);
  frame();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 556);
  // The press counts as consumed in the frame that took it, and in the next frame with no press
  // the flag is false again.
  EXPECT_TRUE(consumed);
  EXPECT_TRUE(ui().capture_id.empty());
  harness_.KeyEvent(kKeyK, false);
  frame();
  EXPECT_FALSE(consumed);

  // Escape cancels: no key, capture over, the press is used up.
  got.reset();
  harness_.Click(button.centre(), frame);
  EXPECT_EQ(ui().capture_id, "Jump");
  harness_.KeyEvent(kKeyEscape, true);
  frame();
  EXPECT_FALSE(got.has_value());
  EXPECT_TRUE(consumed);
  EXPECT_TRUE(ui().capture_id.empty());
  harness_.KeyEvent(kKeyEscape, false);
  frame();

  // A second press on the capturing button ends it.
  harness_.Click(button.centre(), frame);
  EXPECT_EQ(ui().capture_id, "Jump");
  harness_.Click(button.centre(), frame);
  EXPECT_TRUE(ui().capture_id.empty());
  EXPECT_FALSE(got.has_value());
}

// The key button on its own is the key row's control outside a row: it ends an open rows table
// first, shows "(none)" for no key, and captures the same way.
TEST_F(WidgetTest, AKeyButtonOutsideARowEndsTheRowsAndCaptures) {
  std::optional<ImGuiKey> got;
  bool rows_open_after = true;
  ItemRect button;
  const auto frame = [&] {
    Draw([&](Ui& ui) {
      ui.Toggle("Vsync", nullptr, "vsync", false, "Off", "On");
      // The toggle before it has opened a rows table. The key button has to close that table
      // before it draws, which the flag read directly after it shows.
      std::optional<ImGuiKey> key = ui.KeyButton("jump", "", 200);
      rows_open_after = ui.rows_open;
      if (key) got = key;
      button = LastItem();
    });
  };
  frame();
  EXPECT_FALSE(rows_open_after);
  EXPECT_FLOAT_EQ(button.max.x - button.min.x, 200);
  harness_.Click(button.centre(), frame);
  EXPECT_EQ(ui().capture_id, "jump");
  harness_.KeyEvent(kKeyK, true);
  frame();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, kKeyK);
  EXPECT_TRUE(ui().capture_id.empty());
  harness_.KeyEvent(kKeyK, false);
  frame();
}

TEST_F(WidgetTest, ConsecutiveRowsShareATableAndOtherWidgetsEndIt) {
  bool rows0 = false, rows1 = false, rows2 = false;
  Draw([&](Ui& ui) {
    ui.Toggle("A", nullptr, "a", false, "Off", "On");
    ui.Toggle("B", nullptr, "b", false, "Off", "On");
    EXPECT_TRUE(ui.rows_open);
    // The counter is the number of tables opened in this frame, and two rows in a row share the
    // first. The heading closes it, so the value row opens a second and the counter goes to 2. The
    // captions leave it as it is.
    EXPECT_EQ(ui.rows_counter, 1);
    ui.Heading("Between");
    EXPECT_FALSE(ui.rows_open);
    ui.Caption("Captions do not end a table");
    ui.ValueRow("C", "value");
    ui.Caption("still inside");
    EXPECT_TRUE(ui.rows_open);
    EXPECT_EQ(ui.rows_counter, 2);
    // The table is closed before its ID is looked up, because an open table has its own ID on
    // ImGui's stack and GetID would then give a different number.
    ui.EndRows();
    rows0 = ImGui::TableFindByID(ImGui::GetID("##rows0")) != nullptr;
    rows1 = ImGui::TableFindByID(ImGui::GetID("##rows1")) != nullptr;
    rows2 = ImGui::TableFindByID(ImGui::GetID("##rows2")) != nullptr;
  });
  EXPECT_TRUE(rows0);
  EXPECT_TRUE(rows1);
  EXPECT_FALSE(rows2);
}

TEST_F(WidgetTest, StatusCardGrowsWithItsDetailAndShowsABarForProgress) {
  // The text has no blanks, so it can grow the card only if a word wider than the line is cut into
  // several lines.
  const std::string long_detail(2000, 'w');
  float short_height = 0, bar_height = 0, long_height = 0;
  Draw([&](Ui& ui) {
    float top = ImGui::GetCursorScreenPos().y;
    ui.StatusCard(CardState::kReady, "Ready", "Short.", -1);
    short_height = ImGui::GetCursorScreenPos().y - top;
    top = ImGui::GetCursorScreenPos().y;
    // A progress of 0 is already progress and draws the bar in place of the detail, whereas -1
    // means none. The card keeps the height of one with a short detail.
    ui.StatusCard(CardState::kBusy, "Busy", "Hidden by the bar", 0.0f);
    bar_height = ImGui::GetCursorScreenPos().y - top;
    top = ImGui::GetCursorScreenPos().y;
    ui.StatusCard(CardState::kAttention, "Attention", long_detail.c_str(), -1);
    long_height = ImGui::GetCursorScreenPos().y - top;
  });
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  EXPECT_NEAR(short_height, 76 + 14 + spacing, 0.5f);
  EXPECT_NEAR(bar_height, 76 + 14 + spacing, 0.5f);
  EXPECT_GT(long_height, 76 + 14 + spacing + 20);
}

TEST_F(WidgetTest, ConfirmationClosesOnEscapeWithoutConfirmingAndConfirmsOnItsButton) {
  bool consumed = false;
  ItemRect button;
  const auto frame = [&] {
    Draw([&](Ui& ui) {
      ui.ResetSettingsRow();
      button = LastItem();
      consumed = ui.KeyPressConsumedThisFrame();
    });
  };
  int after_reset_calls = 0;
  launcher_.config.after_reset = [&] { ++after_reset_calls; };
  store_.values["volume"] = "30";
  frame();
  harness_.Click(button.centre(), frame);
  // Two more frames let the popup opened by the click appear before it is looked for.
  frame();
  frame();
  ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
  harness_.KeyEvent(kKeyEscape, true);
  frame();
  EXPECT_TRUE(consumed);
  EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
  harness_.KeyEvent(kKeyEscape, false);
  frame();
  // Escape closed the popup without touching the store: the value put there beforehand is still
  // present.
  EXPECT_EQ(store_.values.count("volume"), 1u);

  harness_.Click(button.centre(), frame);
  frame();
  frame();
  ImGuiWindow* popup = ImGui::FindWindowByName("##confirm");
  ASSERT_NE(popup, nullptr);
  // The buttons are the popup's last line: Reset, then Cancel.
  const float y = popup->Pos.y + popup->Size.y - 20 - ImGui::GetFrameHeight() / 2;
  // The offsets run from the popup's lower left corner to a point on the Reset button. Confirming
  // empties the store, calls after_reset once and shows the toast for four seconds.
  harness_.Click(ImVec2(popup->Pos.x + 24 + 75, y), frame);
  EXPECT_TRUE(store_.values.empty());
  EXPECT_EQ(after_reset_calls, 1);
  EXPECT_EQ(launcher_.toast(), "Settings reset to defaults.");
  EXPECT_NEAR(launcher_.toast_until() - ImGui::GetTime(), 4.0, 0.1);
}

TEST_F(WidgetTest, TaskProgressShowsWhileRunningAndCancelSetsTheFlag) {
  Task task;
  bool shown = true;
  ItemRect cancel;
  const auto frame = [&] {
    Draw([&](Ui& ui) {
      shown = ui.TaskProgress(task);
      if (shown) cancel = LastItem();
    });
  };
  frame();
  EXPECT_FALSE(shown);
  // The worker runs until the cancel flag is set, so the widget is certain to find the task
  // running when it is drawn.
  ASSERT_TRUE(task.Start("Copying", [](Task& t) {
    t.total = 10;
    while (!t.cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::string("Cancelled.");
  }));
  frame();
  EXPECT_TRUE(shown);
  harness_.Click(cancel.centre(), frame);
  EXPECT_TRUE(task.cancel.load());
  while (task.Poll(nullptr) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The widget goes away once Poll has reported the end of the task, not at the press of Cancel.
  frame();
  EXPECT_FALSE(shown);
}

TEST_F(WidgetTest, TextFieldCutsLongValuesWithoutWriting) {
  store_.values["name"] = std::string(3000, 'n');
  // The flag starts as true, so the check fails unless the widget itself returns false. The field
  // shows a shortened text, but drawing it must not write that text back over the 3000 bytes.
  bool changed = true;
  Draw([&](Ui& ui) { changed = ui.TextField("Name", nullptr, "name", "Player"); });
  EXPECT_FALSE(changed);
  EXPECT_EQ(store_.values["name"].size(), 3000u);
}

TEST_F(WidgetTest, AchievementGridLaysOutTilesInColumns) {
  std::vector<AchievementView> views(3);
  views[0] = {nullptr, "First", "Do a thing", "", 10, true};
  views[1] = {nullptr, "Second", "Secret", "Hidden until unlocked", 0, false};
  // The long texts must not make their tile taller. Three tiles take two lines in two columns, so
  // the grid's height stays between two and three times 86, and three lines in one column.
  views[2] = {nullptr, std::string(300, 'N'), std::string(2000, 'd'), "", 50, false};
  float two_columns = 0, one_column = 0;
  Draw([&](Ui& ui) {
    float top = ImGui::GetCursorPosY();
    ui.AchievementGrid(views, 2);
    two_columns = ImGui::GetCursorPosY() - top;
    top = ImGui::GetCursorPosY();
    ui.AchievementGrid(views, 1);
    one_column = ImGui::GetCursorPosY() - top;
    top = ImGui::GetCursorPosY();
    ui.AchievementGrid({}, 2);
    EXPECT_EQ(ImGui::GetCursorPosY(), top);
  });
  EXPECT_GT(two_columns, 2 * 86.0f);
  EXPECT_LT(two_columns, 3 * 86.0f);
  EXPECT_GT(one_column, 3 * 86.0f);
}

#ifdef CVN_TEST_SEAMS
TEST_F(WidgetTest, CaptionLinkOpensItsLinkThroughTheShell) {
  qlx::testing::RecordShellCommands(true);
  ItemRect link;
  const auto frame = [&] {
    Draw([&](Ui& ui) {
      ImGui::Dummy(ImVec2(10, 10));
      const ImVec2 pos = ImGui::GetCursorScreenPos();
      ui.CaptionLink("Release notes", "https://example.invalid/notes");
      link = ItemRect{pos, ImGui::GetItemRectMax()};
    });
  };
  frame();
  harness_.Click(link.centre(), frame);
  const auto commands = qlx::testing::RecordedShellCommands();
  // Recording is switched off before the assertion, which would otherwise leave the test with it
  // still on when the count is wrong.
  qlx::testing::RecordShellCommands(false);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].back(), "https://example.invalid/notes");
}
#endif

}  // namespace
}  // namespace qlx
