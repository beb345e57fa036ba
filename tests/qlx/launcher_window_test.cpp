#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "imgui_harness.h"
#include "qlx/keys.h"
#include "qlx/launcher_window.h"
#include "qlx/settings_store.h"
#include "qlx/shell.h"

namespace qlx {
namespace {

using testing::Centre;

// ---- The launcher in a headless frame -------------------------------------------------------

// A store that records its saves and can be told to fail them.
class RecordingStore : public MemorySettings {
 public:
  bool Save() override {
    if (trace != nullptr) trace->push_back("save");
    ++saves;
    return save_result;
  }
  std::vector<std::string>* trace = nullptr;
  bool save_result = true;
  int saves = 0;
};

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("QLX_LAUNCHER_AUTOPLAY"); }
  void TearDown() override { ::unsetenv("QLX_LAUNCHER_AUTOPLAY"); }

  LauncherConfig BaseConfig() {
    LauncherConfig config;
    config.title = "Corvane";
    config.settings = &store_;
    for (const char* title : {"Play", "Display", "Controls"}) {
      Page page;
      page.title = title;
      config.pages.push_back(page);
    }
    return config;
  }
  void Make(LauncherConfig config) { launcher_ = std::make_unique<Launcher>(std::move(config)); }

  FrameResult Frame(float seconds = 1.0f / 60.0f) {
    FrameResult result = FrameResult::kShowing;
    harness_.Frame([&] { result = launcher_->Frame(); }, seconds);
    results_.push_back(result);
    return result;
  }
  std::function<void()> FrameFn() {
    return [this] { Frame(); };
  }
  // Bottom-bar buttons at scale 1 in the 1280×720 display.
  ImVec2 BottomButton(int index) const {
    const LauncherLayout l = ComputeLauncherLayout(1280, 720, 1, 0, false);
    const float x = l.bottom_bar_pos.x + BottomBarButtonsX(l.bottom_bar_size.x, 1);
    const float mid = l.bottom_bar_pos.y + l.bottom_bar_height / 2;
    const float centres[] = {x + 65, x + 142 + 65, x + 284 + 105};
    return ImVec2(centres[index], mid);
  }
  // Centre of the prompt's button line `from_bottom` lines above its last, in the launcher's
  // style at scale 1 (frame height 18 + 2 × 8, item spacing 10, window padding 20).
  ImVec2 PromptLine(int from_bottom) const {
    ImGuiWindow* popup = ImGui::FindWindowByName("##qlx_prompt");
    if (popup == nullptr) return ImVec2(-1, -1);
    const float bottom = popup->Pos.y + popup->Size.y - 20;
    return ImVec2(popup->Pos.x + popup->Size.x / 2, bottom - from_bottom * 44.0f - 17.0f);
  }

  testing::ImGuiHarness harness_;
  RecordingStore store_;
  std::unique_ptr<Launcher> launcher_;
  std::vector<FrameResult> results_;
};

TEST_F(LauncherTest, ConstructionClampsTheStartPageAndSizesTheFont) {
  LauncherConfig config = BaseConfig();
  config.start_page = 7;
  Make(config);
  EXPECT_EQ(launcher_->current_page(), 2);
  EXPECT_FLOAT_EQ(launcher_->config.fonts.size, 18.0f);
  config.start_page = -1;
  Make(config);
  EXPECT_EQ(launcher_->current_page(), 0);
  config.pages.clear();
  config.start_page = 3;
  Make(config);
  EXPECT_EQ(launcher_->current_page(), 0);
  EXPECT_EQ(Frame(), FrameResult::kShowing);  // no pages: an empty page area
}

TEST_F(LauncherTest, CallbacksRunInDrawingOrder) {
  std::vector<std::string> trace;
  store_.trace = &trace;
  LauncherConfig config = BaseConfig();
  config.header_painter = [&](const HeaderContext&) { trace.push_back("header"); };
  config.tabs.tabs = {{"One", ""}, {"Two", ""}};
  config.tabs.selected = [&] {
    trace.push_back("selected");
    return 0;
  };
  for (Page& page : config.pages) {
    page.visible = [&trace, title = page.title] {
      trace.push_back("visible " + title);
      return true;
    };
    page.badge = [&trace, title = page.title] {
      trace.push_back("badge " + title);
      return false;
    };
  }
  config.pages[0].draw = [&](Ui&) { trace.push_back("draw"); };
  config.play_check = [&] {
    trace.push_back("check");
    return PlayCheck{};
  };
  config.pre_play_prompt = [&]() -> std::optional<Prompt> {
    trace.push_back("prompt");
    return std::nullopt;
  };
  config.extra_save = [&] {
    trace.push_back("extra");
    return true;
  };
  config.save_on_play = true;
  Make(config);
  harness_.KeyEvent(kKeyGamepadStart, true);
  EXPECT_EQ(Frame(), FrameResult::kPlay);
  // The order in which each is first asked: asking one again changes nothing a user sees.
  std::vector<std::string> first_calls;
  for (const std::string& call : trace) {
    if (std::find(first_calls.begin(), first_calls.end(), call) == first_calls.end()) first_calls.push_back(call);
  }
  const std::vector<std::string> expected = {
      "header", "selected", "visible Play", "visible Display", "visible Controls", "badge Play", "badge Display",
      "badge Controls", "draw", "check", "prompt", "save", "extra"};
  EXPECT_EQ(first_calls, expected);
}

TEST_F(LauncherTest, QuitAndPlayInOneFrameQuitAndForgetBoth) {
  Make(BaseConfig());
  const ImVec2 quit = BottomButton(0);
  harness_.MoveMouse(quit);
  Frame();
  harness_.SetMouseDown(true);
  Frame();
  harness_.SetMouseDown(false);
  harness_.KeyEvent(kKeyGamepadStart, true);
  EXPECT_EQ(Frame(), FrameResult::kQuit);
  harness_.KeyEvent(kKeyGamepadStart, false);
  EXPECT_EQ(Frame(), FrameResult::kShowing);
  EXPECT_EQ(Frame(), FrameResult::kShowing);
}

TEST_F(LauncherTest, EscapeQuitsAndEnterPlaysWhenNothingHoldsThem) {
  Make(BaseConfig());
  Frame();
  harness_.KeyEvent(kKeyEscape, true);
  EXPECT_EQ(Frame(), FrameResult::kQuit);
  harness_.KeyEvent(kKeyEscape, false);
  Frame();
  harness_.KeyEvent(kKeyEnter, true);
  EXPECT_EQ(Frame(), FrameResult::kPlay);
  harness_.KeyEvent(kKeyEnter, false);
  EXPECT_EQ(Frame(), FrameResult::kShowing);  // held keys do not repeat
  harness_.KeyEvent(kKeyKeypadEnter, true);
  EXPECT_EQ(Frame(), FrameResult::kPlay);
}

TEST_F(LauncherTest, PlayButtonAndTheFailedPlayCheck) {
  LauncherConfig config = BaseConfig();
  bool ready = false;
  config.pages[1].visible = [] { return false; };
  int check_page = 2;
  config.play_check = [&] { return PlayCheck{ready, "Install the game files first.", check_page}; };
  Make(config);
  harness_.Click(BottomButton(2), FrameFn());
  EXPECT_EQ(results_.back(), FrameResult::kShowing);
  EXPECT_EQ(launcher_->toast(), "Install the game files first.");
  EXPECT_NEAR(launcher_->toast_until() - ImGui::GetTime(), 5.0, 0.1);
  EXPECT_EQ(launcher_->current_page(), 2);

  check_page = 1;  // hidden: the toast shows, the page stays
  launcher_->SelectPage(0);
  harness_.Click(BottomButton(2), FrameFn());
  EXPECT_EQ(results_.back(), FrameResult::kShowing);
  EXPECT_EQ(launcher_->current_page(), 0);

  ready = true;
  harness_.Click(BottomButton(2), FrameFn());
  EXPECT_EQ(results_.back(), FrameResult::kPlay);
}

TEST_F(LauncherTest, SaveButtonToastsAndReportsBothStores) {
  LauncherConfig config = BaseConfig();
  int extra_calls = 0;
  bool extra_result = true;
  config.extra_save = [&] {
    ++extra_calls;
    return extra_result;
  };
  Make(config);
  harness_.Click(BottomButton(1), FrameFn());
  EXPECT_EQ(launcher_->toast(), "Settings saved.");
  EXPECT_NEAR(launcher_->toast_until() - ImGui::GetTime(), 3.0, 0.1);
  EXPECT_EQ(store_.saves, 1);
  EXPECT_EQ(extra_calls, 1);

  store_.save_result = false;  // the extra save still runs
  harness_.Click(BottomButton(1), FrameFn());
  EXPECT_EQ(launcher_->toast(), "Could not save the settings.");
  EXPECT_NEAR(launcher_->toast_until() - ImGui::GetTime(), 6.0, 0.1);
  EXPECT_EQ(extra_calls, 2);

  store_.save_result = true;
  extra_result = false;
  EXPECT_FALSE(launcher_->SaveSettings());
  EXPECT_EQ(launcher_->toast(), "Could not save the settings.");

  LauncherConfig no_store = BaseConfig();
  no_store.settings = nullptr;
  Make(no_store);
  EXPECT_FALSE(launcher_->SaveSettings());
}

TEST_F(LauncherTest, SaveOnPlayFailureStillPlaysAndWritesOneLine) {
  LauncherConfig config = BaseConfig();
  config.save_on_play = true;
  store_.save_result = false;
  Make(config);
  Frame();
  ::testing::internal::CaptureStderr();
  harness_.KeyEvent(kKeyEnter, true);
  const FrameResult result = Frame();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, FrameResult::kPlay);
  EXPECT_EQ(err, "[qlx-launcher] could not save the settings\n");
  EXPECT_EQ(store_.saves, 1);
}

TEST_F(LauncherTest, AutoplayCountsFramesSkipsThePromptButNotTheCheck) {
  ::setenv("QLX_LAUNCHER_AUTOPLAY", "3", 1);
  LauncherConfig config = BaseConfig();
  int prompts = 0;
  config.pre_play_prompt = [&]() -> std::optional<Prompt> {
    ++prompts;
    return Prompt{"Sure?", {}, "", {{"Play", true, true, nullptr}}};
  };
  Make(config);
  EXPECT_EQ(launcher_->autoplay_frames(), 3);
  EXPECT_EQ(Frame(), FrameResult::kShowing);
  EXPECT_EQ(Frame(), FrameResult::kShowing);
  EXPECT_EQ(Frame(), FrameResult::kPlay);
  EXPECT_EQ(prompts, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Frame(), FrameResult::kShowing);  // fires once

  ::setenv("QLX_LAUNCHER_AUTOPLAY", "1", 1);
  config.play_check = [] { return PlayCheck{false, "Not ready.", -1}; };
  Make(config);
  for (int i = 0; i < 119; ++i) ASSERT_EQ(Frame(), FrameResult::kShowing);
  EXPECT_EQ(Frame(), FrameResult::kShowing);  // the 120th frame presses Play; the check refuses it
  EXPECT_EQ(launcher_->toast(), "Not ready.");

  ::setenv("QLX_LAUNCHER_AUTOPLAY", "0", 1);
  Make(BaseConfig());
  EXPECT_EQ(launcher_->autoplay_frames(), -1);
}

TEST_F(LauncherTest, PrePlayPromptGetsBackWhichEscapeChooses) {
  LauncherConfig config = BaseConfig();
  int prompts = 0, plays = 0;
  config.pre_play_prompt = [&]() -> std::optional<Prompt> {
    ++prompts;
    return Prompt{"Files not verified", {"The game may not start."}, "Footnote",
                  {{"Play anyway", true, true, [&] { ++plays; }}}};
  };
  Make(config);
  Frame();
  harness_.KeyEvent(kKeyEnter, true);
  EXPECT_EQ(Frame(), FrameResult::kShowing);  // the prompt instead of the game
  harness_.KeyEvent(kKeyEnter, false);
  EXPECT_TRUE(launcher_->has_prompt());
  Frame();
  Frame();
  EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
  // Escape under the prompt picks Back: no quit, no play.
  harness_.KeyEvent(kKeyEscape, true);
  EXPECT_EQ(Frame(), FrameResult::kShowing);
  harness_.KeyEvent(kKeyEscape, false);
  EXPECT_FALSE(launcher_->has_prompt());
  EXPECT_EQ(plays, 0);
  EXPECT_EQ(Frame(), FrameResult::kShowing);

  // Again, and this time the playing button: Play goes ahead in that very frame.
  harness_.KeyEvent(kKeyEnter, true);
  Frame();
  harness_.KeyEvent(kKeyEnter, false);
  Frame();
  Frame();
  // Playing buttons are on the line above the full-width Back button.
  harness_.Click(PromptLine(1), FrameFn());
  EXPECT_EQ(results_.back(), FrameResult::kPlay);
  EXPECT_EQ(plays, 1);
  EXPECT_EQ(prompts, 2);
}

TEST_F(LauncherTest, AFailedCheckAfterAPromptDoesNotLetTheNextPressSkipIt) {
  LauncherConfig config = BaseConfig();
  int prompts = 0;
  bool ready = true;
  config.play_check = [&] { return PlayCheck{ready, "", -1}; };
  config.pre_play_prompt = [&]() -> std::optional<Prompt> {
    ++prompts;
    return Prompt{"Sure?", {}, "", {}};
  };
  Make(config);
  launcher_->ShowPrompt(Prompt{"Direct", {}, "", {{"Go", true, true, [&] { ready = false; }}}});
  Frame();
  Frame();
  harness_.Click(PromptLine(1), FrameFn());
  EXPECT_EQ(results_.back(), FrameResult::kShowing);  // the button's action made the check fail
  EXPECT_FALSE(ready);
  ready = true;
  harness_.KeyEvent(kKeyEnter, true);
  EXPECT_EQ(Frame(), FrameResult::kShowing);
  EXPECT_EQ(prompts, 1);  // the pre-play prompt shows again
}

TEST_F(LauncherTest, PageFixUpMovesOffAHiddenPage) {
  LauncherConfig config = BaseConfig();
  bool display_visible = true;
  config.pages[0].visible = [] { return false; };
  config.pages[1].visible = [&] { return display_visible; };
  config.start_page = 0;
  Make(config);
  Frame();
  EXPECT_EQ(launcher_->current_page(), 1);
  launcher_->SelectPage(0);  // hidden: ignored
  launcher_->SelectPage(9);
  EXPECT_EQ(launcher_->current_page(), 1);
  display_visible = false;
  Frame();
  EXPECT_EQ(launcher_->current_page(), 2);
  EXPECT_EQ(launcher_->FindPage("Controls"), 2);
  EXPECT_EQ(launcher_->FindPage("controls"), -1);
}

TEST_F(LauncherTest, EachPageKeepsItsOwnScrollPosition) {
  LauncherConfig config = BaseConfig();
  float scroll_seen = -1;
  bool scroll_down = false;
  for (Page& page : config.pages) {
    page.draw = [&](Ui&) {
      ImGui::Dummy(ImVec2(10, 3000));  // taller than the page
      scroll_seen = ImGui::GetScrollY();
      if (std::exchange(scroll_down, false)) ImGui::SetScrollY(400);
    };
  }
  Make(config);
  Frame();
  scroll_down = true;
  Frame();
  Frame();
  EXPECT_EQ(scroll_seen, 400);
  launcher_->SelectPage(2);  // a long page scrolled down does not open the next one scrolled
  Frame();
  Frame();
  EXPECT_EQ(scroll_seen, 0);
  launcher_->SelectPage(0);
  Frame();
  EXPECT_EQ(scroll_seen, 400);
}

TEST_F(LauncherTest, SettingsChangedComparesTrackedKeysWithTheirOpeningValues) {
  store_.values["a"] = "1";
  LauncherConfig config = BaseConfig();
  config.tracked_keys = {"a", "b"};
  Make(config);
  EXPECT_FALSE(launcher_->SettingsChanged());
  store_.values["b"] = "";  // same as missing
  EXPECT_FALSE(launcher_->SettingsChanged());
  store_.values["b"] = "x";
  EXPECT_TRUE(launcher_->SettingsChanged());
  store_.values["b"] = "";
  store_.values["a"] = "2";
  EXPECT_TRUE(launcher_->SettingsChanged());
}

// The Escape or Enter that ends a key capture, and the Escape that closes a confirmation,
// belong to that widget: the launcher must not also quit or play on them.
class LauncherCaptureTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    LauncherConfig config = BaseConfig();
    config.pages[0].draw = [this](Ui& ui) {
      if (std::optional<ImGuiKey> key = ui.KeyRow("Jump", nullptr, "Space")) captured_ = *key;
      key_button_ = Centre(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      confirmed_ |= ui.ConfirmButtonRow("Erase", nullptr, "Erase data", "Erase it?", "Erase", "Keep");
      confirm_button_ = Centre(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    };
    Make(config);
    Frame();
  }
  void StartCapture() {
    harness_.Click(key_button_, FrameFn());
    ASSERT_TRUE(launcher_->IsCapturingKey());
  }

  std::optional<ImGuiKey> captured_;
  bool confirmed_ = false;
  ImVec2 key_button_;
  ImVec2 confirm_button_;
};

TEST_F(LauncherCaptureTest, EscapeEndingACaptureDoesNotQuit) {
  StartCapture();
  harness_.KeyEvent(kKeyEscape, true);
  EXPECT_EQ(Frame(), FrameResult::kShowing);
  EXPECT_FALSE(launcher_->IsCapturingKey());
  EXPECT_FALSE(captured_.has_value());
  harness_.KeyEvent(kKeyEscape, false);
  EXPECT_EQ(Frame(), FrameResult::kShowing);
}

TEST_F(LauncherCaptureTest, ACapturedEnterDoesNotPlay) {
  StartCapture();
  harness_.KeyEvent(kKeyEnter, true);
  EXPECT_EQ(Frame(), FrameResult::kShowing);
  ASSERT_TRUE(captured_.has_value());
  EXPECT_EQ(*captured_, kKeyEnter);
  harness_.KeyEvent(kKeyEnter, false);
  EXPECT_EQ(Frame(), FrameResult::kShowing);
  // The next Enter is the launcher's again.
  harness_.KeyEvent(kKeyEnter, true);
  EXPECT_EQ(Frame(), FrameResult::kPlay);
}

TEST_F(LauncherCaptureTest, EscapeClosingAConfirmationDoesNotQuit) {
  harness_.Click(confirm_button_, FrameFn());
  Frame();
  ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
  harness_.KeyEvent(kKeyEscape, true);
  EXPECT_EQ(Frame(), FrameResult::kShowing);
  EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
  EXPECT_FALSE(confirmed_);
}

// Started by the pointer, a capture still takes Enter as its key, and the hint says so. A question
// opened by the pointer shows no ring, so Enter answers nothing there until the keys move the
// ring onto a choice: the hint says only what Escape does until then.
TEST_F(LauncherCaptureTest, TheHintSaysWhatEnterDoesInACaptureAndAQuestionOpenedByThePointer) {
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  StartCapture();
  Frame();
  EXPECT_EQ(launcher_->drawn_hint(), "Enter  Bind Enter        Esc  Cancel");
  harness_.KeyEvent(kKeyEscape, true);
  Frame();
  harness_.KeyEvent(kKeyEscape, false);
  Frame();

  harness_.Click(confirm_button_, FrameFn());
  Frame();
  ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
  EXPECT_EQ(launcher_->drawn_hint(), "Esc  Keep");
  harness_.KeyEvent(kKeyEnter, true);
  Frame();
  harness_.KeyEvent(kKeyEnter, false);
  Frame();
  EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "Enter answered without the ring";
  harness_.KeyEvent(rex::imgui_compat::Key_LeftArrow, true);
  Frame();
  Frame();
  harness_.KeyEvent(rex::imgui_compat::Key_LeftArrow, false);
  Frame();
  Frame();
  const std::string hint = launcher_->drawn_hint();
  EXPECT_TRUE(hint == "Enter  Erase        Esc  Keep" || hint == "Enter  Keep        Esc  Keep") << hint;
  harness_.KeyEvent(kKeyEnter, true);
  Frame();
  harness_.KeyEvent(kKeyEnter, false);
  Frame();
  EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "Enter did not answer as the hint said";
  EXPECT_EQ(confirmed_, hint.starts_with("Enter  Erase"));
}

TEST_F(LauncherCaptureTest, CaptureHoldsGamepadStartAndSuspendsKeyboardNavigation) {
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  StartCapture();
  EXPECT_EQ(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard, 0);
  harness_.KeyEvent(kKeyGamepadStart, true);
  EXPECT_EQ(Frame(), FrameResult::kShowing);
  EXPECT_TRUE(launcher_->IsCapturingKey());
  harness_.KeyEvent(kKeyGamepadStart, false);
  Frame();
  launcher_->SelectPage(1);  // a page change ends the capture
  EXPECT_FALSE(launcher_->IsCapturingKey());
  Frame();
  EXPECT_NE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard, 0);
}

TEST_F(LauncherTest, DestructorPutsKeyboardNavigationBack) {
  LauncherConfig config = BaseConfig();
  ImVec2 button;
  config.pages[0].draw = [&](Ui& ui) {
    ui.KeyRow("Jump", nullptr, "");
    button = Centre(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  Make(config);
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  Frame();
  harness_.Click(button, FrameFn());
  ASSERT_EQ(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard, 0);
  launcher_.reset();
  EXPECT_NE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard, 0);
}

TEST_F(LauncherTest, IdlePacingAsksForFramesOnlyWhenSomethingIsDue) {
  Make(BaseConfig());
  Frame();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(launcher_->SecondsUntilNextFrame(10), inf);
  EXPECT_EQ(launcher_->SecondsUntilNextFrame(0.1), inf) << "an input keeps the launcher drawing by itself";
  launcher_->KeepAnimating();
  EXPECT_DOUBLE_EQ(launcher_->SecondsUntilNextFrame(10), kLauncherFrameInterval);
  Frame();
  launcher_->ShowToast("Hello", 3.0);
  EXPECT_DOUBLE_EQ(launcher_->SecondsUntilNextFrame(10), 0.0);  // draw the toast now
  Frame();
  EXPECT_NEAR(launcher_->SecondsUntilNextFrame(10), 3.0, 0.05);  // then take it away on time
  launcher_->RequestFrameAt(ImGui::GetTime() + 0.4);
  EXPECT_NEAR(launcher_->SecondsUntilNextFrame(10), 0.4, 0.05);
}

// A failure notice names a file and a cause, often longer than the room beside the buttons: it
// wraps there, so every glyph of it is drawn inside the bar rather than cut off under them.
TEST_F(LauncherTest, ALongNoticeWrapsBesideTheButtonsInsteadOfRunningUnderThem) {
  LauncherConfig config = BaseConfig();
  ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  config.fonts.regular = config.fonts.semibold = font;
  config.theme.attention_mark = ImVec4(0.1f, 0.9f, 0.3f, 1.0f);  // only the notice has this colour
  Make(config);
  Frame();
  const auto drawn_glyphs = [] {
    const ImU32 colour = ImGui::ColorConvertFloat4ToU32(ImVec4(0.1f, 0.9f, 0.3f, 1.0f));
    size_t vertices = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int n = 0; data != nullptr && n < data->CmdListsCount; ++n) {
      for (const ImDrawVert& vertex : data->CmdLists[n]->VtxBuffer) vertices += vertex.col == colour ? 1 : 0;
    }
    return vertices / 4;
  };
  const auto glyphs_of = [](const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c != ' '; }));
  };
  for (const std::string& text :
       {std::string("Could not save the settings."),
        std::string("Could not save the settings: /home/someone/.local/share/corvane/user_data/settings.toml "
                    "could not be written: it is read-only (Permission denied).")}) {
    SCOPED_TRACE(text);
    launcher_->ShowToast(text, 6.0, ToastKind::kFailure);
    Frame();
    EXPECT_EQ(drawn_glyphs(), glyphs_of(text));
  }
}

// What the last frame drew: its vertices, positions and colours.
uint64_t DrawnPicture() {
  uint64_t hash = 1469598103934665603ull;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
    for (const ImDrawVert& vertex : data->CmdLists[i]->VtxBuffer) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(&vertex);
      for (size_t b = 0; b < sizeof vertex; ++b) hash = (hash ^ bytes[b]) * 1099511628211ull;
    }
  }
  return hash;
}

// The ready Play button pulses while something else keeps the frames coming at the display rate
// (a task's progress). The frames of an idle launcher, a second apart, and the few at the display
// rate that show an input's effect draw the same picture: the window's picture settles, so it
// stops drawing and presents nothing anew.
TEST_F(LauncherTest, TheReadyPlayButtonPulsesOnlyWhileSomethingElseMoves) {
  Make(BaseConfig());  // no play check: the game is ready
  for (int i = 0; i < 3; ++i) Frame();
  Frame(1.0f);
  const uint64_t idle = DrawnPicture();
  for (int i = 0; i < 3; ++i) {
    Frame(1.0f);
    EXPECT_EQ(DrawnPicture(), idle) << "an idle frame " << i + 1 << " s later drew something new";
  }
  for (int i = 0; i < 4; ++i) {
    Frame();
    EXPECT_EQ(DrawnPicture(), idle) << "the picture after an input never settles: frame " << i + 1;
  }
  for (int i = 0; i < 2; ++i) {
    launcher_->KeepAnimating();
    Frame();
  }
  EXPECT_NE(DrawnPicture(), idle) << "the pulse does not move while something animates";
}

namespace compat = rex::imgui_compat;

// ---- Keyboard and controller navigation -------------------------------------------------------

class LauncherNavigationTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
  }
  // A controller button held for two frames, then released for two, as a hand does.
  void Press(compat::Key key) {
    harness_.KeyEvent(key, true);
    Frame();
    Frame();
    harness_.KeyEvent(key, false);
    Frame();
    Frame();
  }
  std::string NavWindow() const {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.NavWindow != nullptr ? g.NavWindow->Name : "";
  }
  static bool NavCursorShows() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.NavId != 0 && !g.NavDisableHighlight;
  }
};

TEST_F(LauncherNavigationTest, StartsOnThePlayButtonWithItsRingShowing) {
  Make(BaseConfig());
  Frame();
  Frame();
  EXPECT_TRUE(NavCursorShows()) << "nothing focused at start";
  EXPECT_EQ(NavWindow(), "##qlx_launcher");
  // The controller's A presses the focused Play button from the first frames on.
  harness_.KeyEvent(compat::Key_GamepadFaceDown, true);
  FrameResult result = Frame();
  if (result == FrameResult::kShowing) result = Frame();
  EXPECT_EQ(result, FrameResult::kPlay);
}

// A controller alone reaches a row of the page: up from Play onto the page, in, across, press.
// Enter does the same on the keyboard: it presses the focused item, it does not play.
TEST_F(LauncherNavigationTest, TheControllerReachesARowAndEnterPressesTheFocusedItem) {
  LauncherConfig config = BaseConfig();
  config.pages[0].draw = [](Ui& ui) { ui.Toggle("Vsync", nullptr, "vsync", false, "Off", "On"); };
  Make(config);
  Frame();
  Press(compat::Key_GamepadDpadUp);
  EXPECT_NE(NavWindow().find("##content"), std::string::npos) << NavWindow();
  Press(compat::Key_GamepadFaceDown);  // into the page's body
  EXPECT_NE(NavWindow().find("##page_body"), std::string::npos) << NavWindow();
  Press(compat::Key_GamepadDpadRight);
  Press(compat::Key_GamepadFaceDown);
  EXPECT_EQ(store_.values["vsync"], "on");

  Press(compat::Key_GamepadDpadLeft);
  Press(compat::Key_Enter);
  EXPECT_EQ(store_.values["vsync"], "off");
  for (FrameResult result : results_) EXPECT_EQ(result, FrameResult::kShowing) << "a press on a focused row is the row's, not Play";
}

// The hint says what Enter does where the focus ring is: on Quit, Enter leaves without saving.
TEST_F(LauncherNavigationTest, TheHintSaysWhatEnterDoesOnTheFocusedButton) {
  LauncherConfig config = BaseConfig();
  config.hint = "Enter  Play     Alt+F4  Quit     Ctrl+S  Save";
  Make(config);
  Frame();
  Frame();
  EXPECT_EQ(launcher_->ShownHint(), "Enter  Play     Alt+F4  Quit     Ctrl+S  Save") << "on Play";
  // Moved by a controller, the hint names its buttons.
  Press(compat::Key_GamepadDpadLeft);
  EXPECT_EQ(launcher_->ShownHint(), "A  Save     Start  Play");
  Press(compat::Key_GamepadDpadLeft);
  EXPECT_EQ(launcher_->ShownHint(), "A  Quit without saving     Start  Play");
  // Moved by the keyboard, its keys again.
  Press(compat::Key_RightArrow);
  EXPECT_EQ(launcher_->ShownHint(), "Enter  Save     Alt+F4  Quit     Ctrl+S  Save");
  Press(compat::Key_LeftArrow);
  EXPECT_EQ(launcher_->ShownHint(), "Enter  Quit without saving     Alt+F4  Quit     Ctrl+S  Save");
  harness_.KeyEvent(compat::Key_Enter, true);
  FrameResult result = Frame();
  if (result == FrameResult::kShowing) result = Frame();
  EXPECT_EQ(result, FrameResult::kQuit) << "Enter on Quit does not quit";
  EXPECT_EQ(store_.saves, 0) << "Quit saved";
}

TEST(LauncherRulesTest, TheHintNamesWhatEnterOrTheControllerDoes) {
  const std::string hint = "Enter  Play        Esc  Quit        Ctrl+S  Save";
  const auto keys = HintInput::kKeyboard;
  const auto pad = HintInput::kController;
  const auto At = [](EnterTarget target, HintInput input, std::string answer = "", std::string back = "",
                     std::string enter_name = "") {
    HintContext context;
    context.target = target;
    context.input = input;
    context.answer = std::move(answer);
    context.back = std::move(back);
    context.enter_name = std::move(enter_name);
    return context;
  };
  struct Case {
    std::string hint;
    HintContext context;
    std::string shown;
  };
  const Case cases[] = {
      {hint, At(EnterTarget::kPlay, keys), hint},
      {hint, At(EnterTarget::kQuit, keys), "Enter  Quit without saving        Esc  Quit        Ctrl+S  Save"},
      {hint, At(EnterTarget::kSave, keys), "Enter  Save        Esc  Quit        Ctrl+S  Save"},
      {hint, At(EnterTarget::kOther, keys), "Enter  Select        Esc  Quit        Ctrl+S  Save"},
      // A capture takes Enter as its key; the owner's other keys do nothing meanwhile.
      {hint, At(EnterTarget::kCapture, keys, "", "", "Return"), "Enter  Bind Return        Esc  Cancel"},
      {hint, At(EnterTarget::kCapture, pad, "", "", "Return"), "B  Cancel"},
      // A question is answered with its focused choice; Escape or B gives its harmless one.
      {hint, At(EnterTarget::kAnswer, keys, "Reset", "Cancel"), "Enter  Reset        Esc  Cancel"},
      {hint, At(EnterTarget::kAnswer, pad, "Cancel", "Cancel"), "A  Cancel        B  Cancel"},
      {hint, At(EnterTarget::kAnswer, keys, "Play anyway", ""), "Enter  Play anyway"},
      // Opened by the pointer, without the ring: Enter answers nothing, Escape still does.
      {hint, At(EnterTarget::kAnswer, keys, "", "Cancel"), "Esc  Cancel"},
      // With a controller, its buttons: A presses the focused control, Start plays.
      {hint, At(EnterTarget::kPlay, pad), "Start  Play"},
      {hint, At(EnterTarget::kOther, pad), "A  Select        Start  Play"},
      {hint, At(EnterTarget::kQuit, pad), "A  Quit without saving        Start  Play"},
      {"Enter  Play", At(EnterTarget::kSave, pad), "A  Save     Start  Play"},
      {"Esc  Quit", At(EnterTarget::kQuit, keys), "Esc  Quit"},  // a hint of the owner's own
      {"Esc  Quit", At(EnterTarget::kCapture, pad), "Esc  Quit"},
      {"", At(EnterTarget::kOther, keys), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HintFor(c.hint, c.context), c.shown) << c.shown;

  EXPECT_EQ(NextHintInput(keys, true, false), pad);
  EXPECT_EQ(NextHintInput(pad, false, true), keys);
  EXPECT_EQ(NextHintInput(pad, false, false), pad) << "a frame without a press keeps the last device";
  EXPECT_EQ(NextHintInput(pad, true, true), keys);
}

// ImGui's navigation closes an open combo on Escape at the start of the frame, before the
// launcher's keys look: that Escape was the combo's, and the launcher must not also quit.
TEST_F(LauncherTest, EscapeThatClosesAComboDoesNothingElse) {
  LauncherConfig config = BaseConfig();
  ImVec2 combo;
  config.pages[0].draw = [&](Ui& ui) {
    ui.ChoiceCombo("Quality", nullptr, "quality", "low", {{"low", "Low"}, {"mid", "Mid"}, {"high", "High"}});
    combo = Centre(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  Make(config);
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  Frame();
  harness_.Click(combo, FrameFn());
  Frame();
  ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
  ImGui::GetIO().KeysDown[ImGui::GetIO().KeyMap[ImGuiKey_Escape]] = true;  // 1.86 navigation reads these
  harness_.KeyEvent(kKeyEscape, true);
  EXPECT_EQ(Frame(), FrameResult::kShowing);
  EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
  ImGui::GetIO().KeysDown[ImGui::GetIO().KeyMap[ImGuiKey_Escape]] = false;
  harness_.KeyEvent(kKeyEscape, false);
  EXPECT_EQ(Frame(), FrameResult::kShowing);
  EXPECT_EQ(store_.values.count("quality"), 0u) << "nothing chosen";
  harness_.KeyEvent(kKeyEscape, true);  // now the launcher's
  EXPECT_EQ(Frame(), FrameResult::kQuit);
}

// ImGui draws the dim behind a modal when the frame renders, after the launcher has put the
// outer style back: the launcher's dim colour must still be in force then, and only then.
TEST_F(LauncherTest, TheModalDimIsTheLaunchersColour) {
  const ImVec4 outer(0.8f, 0.1f, 0.1f, 0.5f);
  ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = outer;
  Make(BaseConfig());
  launcher_->ShowPrompt(Prompt{"Sure?", {"A line."}, "", {{"Play", true, true, nullptr}}});
  for (int i = 0; i < 30; ++i) Frame();  // the dim fades in over a few frames
  ASSERT_TRUE(launcher_->has_prompt());
  const auto has_colour = [](ImU32 colour) {
    const ImDrawData* data = ImGui::GetDrawData();
    for (int n = 0; data != nullptr && n < data->CmdListsCount; ++n) {
      for (const ImDrawVert& vertex : data->CmdLists[n]->VtxBuffer) {
        if (vertex.col == colour) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(has_colour(ImGui::ColorConvertFloat4ToU32(ImVec4(0, 0, 0, 0.6f)))) << "the launcher's dim";
  EXPECT_FALSE(has_colour(ImGui::ColorConvertFloat4ToU32(outer))) << "the outer style's dim";

  harness_.KeyEvent(kKeyEscape, true);  // Back
  Frame();
  harness_.KeyEvent(kKeyEscape, false);
  Frame();
  ASSERT_FALSE(launcher_->has_prompt());
  const ImVec4 after = ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg];
  EXPECT_FLOAT_EQ(after.x, outer.x);
  EXPECT_FLOAT_EQ(after.w, outer.w);
}

ImGuiWindow* WindowNamed(std::string_view part) {
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    if (std::string_view(window->Name).find(part) != std::string_view::npos) return window;
  }
  return nullptr;
}

// Seven pages do not fit a 1000×640 window's page list: it scrolls, so the last is reachable.
TEST(LauncherLayoutTest, ThePageListScrollsWhenThePagesDoNotFit) {
  testing::ImGuiHarness harness(ImVec2(1000, 640));
  LauncherConfig config;
  for (const char* title : {"Play", "Display", "Graphics", "Gameplay", "Achievements", "Controls", "About"}) {
    config.pages.push_back(Page{title, "", nullptr, nullptr, nullptr});
  }
  config.tabs.tabs = {{"One", ""}, {"Two", ""}};
  config.header_height = 92;
  Launcher launcher(std::move(config));
  for (int i = 0; i < 3; ++i) harness.Frame([&] { launcher.Frame(); });
  ImGuiWindow* sidebar = WindowNamed("##sidebar");
  ASSERT_NE(sidebar, nullptr);
  EXPECT_GT(sidebar->ScrollMax.y, 0.0f) << "the pages fit after all";
  EXPECT_TRUE(sidebar->ScrollbarY) << "cut off without a scroll bar";
}

// At its minimum size the layout holds: the bottom bar's texts end before its buttons, and the
// page keeps room for a row; the launcher reports that size for its window.
TEST(LauncherLayoutTest, TheMinimumSizeKeepsTheLayout) {
  for (const float scale : {1.0f, 1.5f}) {
    const float text = 470 * scale;
    const ImVec2 size = MinimumLauncherSize(scale, 92, true, text);
    const LauncherLayout layout = ComputeLauncherLayout(size.x, size.y, scale, 92, true);
    EXPECT_LE(layout.bottom_bar_pos.x + text + 12 * scale,
              layout.bottom_bar_pos.x + BottomBarButtonsX(layout.bottom_bar_size.x, scale))
        << scale;
    EXPECT_GE(layout.page_size.x, 440 * scale);
    EXPECT_GE(layout.body_height, 260 * scale);
    EXPECT_GE(layout.header_height, 92 * scale);
    // An owner's larger page, across the widths at which the page list grows with the window.
    for (const float page : {600.0f, 880.0f, 1400.0f}) {
      const ImVec2 larger = MinimumLauncherSize(scale, 92, true, text, page, 480);
      const LauncherLayout at = ComputeLauncherLayout(larger.x, larger.y, scale, 92, true);
      EXPECT_GE(at.page_size.x + 0.5f, page * scale) << page << " at " << scale;
      EXPECT_GE(at.body_height + 0.5f, 480 * scale);
    }
  }
  // 640×420 is below it: there the bottom bar runs into the hint.
  const ImVec2 least = MinimumLauncherSize(1.0f, 0, false, 300);
  EXPECT_GT(least.x, 640);
  EXPECT_GT(least.y, 420);

  testing::ImGuiHarness harness;
  LauncherConfig config;
  config.hint = "Enter  Play";
  config.note = std::string(60, 'W');  // the wider of the two
  Launcher launcher(std::move(config));
  harness.Frame([&] { launcher.Frame(); });
  const float note = ImGui::GetFont()->CalcTextSizeA(0.84f * 18, FLT_MAX, 0, std::string(60, 'W').c_str()).x;
  EXPECT_FLOAT_EQ(launcher.MinimumSize().x, MinimumLauncherSize(1, 0, false, note).x);
}

}  // namespace
}  // namespace qlx
