// The settings pages in a headless ImGui frame: rows are found by moving the mouse over them,
// then clicked, typed into and given key presses, and the store is checked.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/settings_pages.h"
#include "qlx/fonts.h"
#include "qlx/imgui_harness.h"
#include "qlx/launcher_window.h"
#include "qlx/settings_store.h"
#include "rex/imgui_compat.h"
#include "settings/settings.h"

namespace cvn {
namespace {

namespace compat = rex::imgui_compat;
using qlx::testing::ImGuiHarness;

struct Target {
  ImGuiID id = 0;
  ImVec2 centre;
};

class SettingsPagesUiTest : public ::testing::Test {
 protected:
  SettingsPagesUiTest() : harness_(ImVec2(1280, 2000)), launcher_(MakeConfig()), pages_(MakeSources()) {}

  qlx::LauncherConfig MakeConfig() {
    store_.true_text = "true";
    store_.false_text = "false";
    qlx::LauncherConfig config;
    config.settings = &store_;
    return config;
  }
  SettingsPages::Sources MakeSources() {
    SettingsPages::Sources sources;
    sources.game = [this]() -> const GameDefinition& { return FindGameDefinition(game_); };
    MonitorInfo monitor;
    monitor.width = 1920;
    monitor.height = 1080;
    monitor.primary = true;
    sources.monitors = {monitor};
    sources.adapters = {{0, "Same GPU"}, {2, "Same GPU"}};
    sources.fit_window_size = [this] { ++fits_; };
    sources.supports_rov = [this](int32_t index) {
      ++rov_queries_;
      return index == 2;
    };
    sources.render_target_path = [] { return std::string("rov"); };
    return sources;
  }

  qlx::Ui& ui() { return launcher_.ui(); }
  void Draw() {
    harness_.WindowFrame([&] {
      qlx::FillMissingFonts(launcher_.config.fonts, ImGui::GetFont());
      ui().ResetRows();
      page_(ui());
      ui().EndRows();
    });
  }
  void Show(void (SettingsPages::*page)(qlx::Ui&)) {
    page_ = [this, page](qlx::Ui& ui) { (pages_.*page)(ui); };
    Draw();
    Draw();
  }

  // The widgets under a vertical line at x, top to bottom, within [top, bottom).
  std::vector<Target> ScanColumn(float x, float top = 0, float bottom = 2000) {
    std::vector<Target> found;
    float run_start = 0;
    ImGuiID run = 0;
    const auto close_run = [&](float y) {
      if (run != 0) found.push_back({run, ImVec2(x, (run_start + y) / 2)});
    };
    for (float y = top; y < bottom; y += 3) {
      harness_.MoveMouse(ImVec2(x, y));
      Draw();
      const ImGuiID id = GImGui->HoveredIdDisabled ? 0 : GImGui->HoveredId;
      if (id != run) {
        close_run(y - 3);
        run = id;
        run_start = y;
      }
    }
    close_run(bottom - 3);
    return found;
  }
  // The entries of the open popup (combo list or question), row by row at the popup's x.
  std::vector<Target> ScanPopup(float x_fraction = 0.5f) {
    EXPECT_FALSE(GImGui->OpenPopupStack.empty());
    if (GImGui->OpenPopupStack.empty()) return {};
    ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
    const ImRect r = popup->Rect();
    return ScanColumn(r.Min.x + x_fraction * r.GetWidth(), r.Min.y, r.Max.y);
  }
  void Click(const Target& target) {
    // An active text field keeps other items from taking the mouse until it lets go.
    if (GImGui->ActiveId != 0) harness_.Click(ImVec2(2, 1990), [&] { Draw(); });
    harness_.Click(target.centre, [&] { Draw(); });
    harness_.MoveMouse(ImVec2(2, 1990));  // away from every row
    Draw();
  }
  void Type(const char* utf8) {
    ImGui::GetIO().AddInputCharactersUTF8(utf8);
    Draw();
  }
  void Key(compat::Key key, bool down) {
    harness_.KeyEvent(key, down);
    Draw();
  }
  void Tap(compat::Key key) {
    Key(key, true);
    Key(key, false);
  }
  std::string Stored(const char* key) { return store_.Get(key, "<none>"); }

  ImGuiHarness harness_;
  qlx::MemorySettings store_;
  qlx::Launcher launcher_;
  GameId game_ = GameId::Cvn1;
  int fits_ = 0;
  int rov_queries_ = 0;
  SettingsPages pages_;
  std::function<void(qlx::Ui&)> page_;
};

constexpr float kRight = 1250;  // the last segment of a row's control, and combo boxes
constexpr float kLeft = 700;    // the first of two segments

TEST_F(SettingsPagesUiTest, DisplayRowsWriteTheirKeys) {
  store_.values = {{"window_width", "1280"}, {"window_height", "720"}, {"cvn_aspect_ratio", "16:9"}};
  Show(&SettingsPages::DrawDisplay);
  std::vector<Target> rows = ScanColumn(kRight);
  ASSERT_EQ(rows.size(), 5u);  // mode, size, monitor, aspect, VSync

  Click(rows[0]);
  EXPECT_EQ(Stored("fullscreen"), "true");

  Click(rows[1]);
  std::vector<Target> sizes = ScanPopup();
  ASSERT_EQ(sizes.size(), 3u);  // 853, 1280 and 1600 wide on a 1920 × 1080 display
  Click(sizes[2]);
  EXPECT_EQ(Stored("window_width"), "1600");
  EXPECT_EQ(Stored("window_height"), "900");

  Click(rows[2]);
  std::vector<Target> displays = ScanPopup();
  ASSERT_EQ(displays.size(), 1u);
  Click(displays[0]);
  EXPECT_EQ(Stored("monitor"), "1");

  Click(rows[3]);
  std::vector<Target> aspects = ScanPopup();
  ASSERT_EQ(aspects.size(), 6u);
  Click(aspects[2]);
  EXPECT_EQ(Stored("cvn_aspect_ratio"), "21:9");
  EXPECT_EQ(fits_, 1);

  // VSync shows the inverse of the tearing flag; an unreadable value counts as tearing allowed.
  store_.values["d3d12_allow_variable_refresh_rate_and_tearing"] = "junk";
  Click(rows[4]);
  EXPECT_EQ(Stored("d3d12_allow_variable_refresh_rate_and_tearing"), "false");
  Click(Target{0, ImVec2(kLeft, rows[4].centre.y)});
  EXPECT_EQ(Stored("d3d12_allow_variable_refresh_rate_and_tearing"), "true");
}

TEST_F(SettingsPagesUiTest, GraphicsRowsFollowTheAdapterUpscalerAndGame) {
  store_.values = {{"cvn_graphics_adapter", "auto"}};
  Show(&SettingsPages::DrawGraphics);
  EXPECT_EQ(Stored("cvn_graphics_adapter"), "0");  // made concrete when shown
  std::vector<Target> rows = ScanColumn(kRight);
  // card, resolution, upscaling, anti-aliasing, multisampling, texture filtering, HD text
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rov_queries_, 1);

  Click(rows[2]);  // AMD FSR 1
  EXPECT_EQ(Stored("cvn_upscaler"), "fsr");
  rows = ScanColumn(kRight);
  ASSERT_EQ(rows.size(), 8u);  // the quality row appears
  Click(rows[3]);
  std::vector<Target> qualities = ScanPopup();
  ASSERT_EQ(qualities.size(), 4u);
  Click(qualities[3]);
  EXPECT_EQ(Stored("cvn_upscale_quality"), "performance");

  Click(rows[4]);
  EXPECT_EQ(Stored("swap_post_effect"), "fxaa_extreme");
  Click(rows[5]);
  EXPECT_EQ(Stored("cvn_msaa_compatibility"), "true");
  Click(rows[6]);
  EXPECT_EQ(Stored("anisotropic_override"), "5");
  Click(Target{0, ImVec2(kLeft, rows[7].centre.y)});
  EXPECT_EQ(Stored("cvn_hd_text"), "false");

  // The second adapter has rasterizer-ordered views and the kit renders through them: no
  // Multisampling row, asked once for the new text.
  Click(rows[0]);
  std::vector<Target> cards = ScanPopup();
  ASSERT_EQ(cards.size(), 2u);
  Click(cards[1]);
  EXPECT_EQ(Stored("cvn_graphics_adapter"), "2");
  rows = ScanColumn(kRight);
  EXPECT_EQ(rows.size(), 7u);
  EXPECT_EQ(rov_queries_, 2);

  // The second game has no HD Text row; its value stays.
  game_ = GameId::Cvn2;
  rows = ScanColumn(kRight);
  EXPECT_EQ(rows.size(), 6u);
  EXPECT_EQ(Stored("cvn_hd_text"), "false");
  EXPECT_EQ(rov_queries_, 2);
}

TEST_F(SettingsPagesUiTest, GraphicsWithoutAdaptersLeavesTheChoiceAlone) {
  pages_ = SettingsPages([this] {
    SettingsPages::Sources sources = MakeSources();
    sources.adapters.clear();
    return sources;
  }());
  store_.values = {{"cvn_graphics_adapter", "auto"}};
  Show(&SettingsPages::DrawGraphics);
  EXPECT_EQ(Stored("cvn_graphics_adapter"), "auto");
  EXPECT_EQ(ScanColumn(kRight).size(), 6u);  // no card row
}

TEST_F(SettingsPagesUiTest, GameplayRowsWriteTheirKeys) {
  Show(&SettingsPages::DrawGameplay);
  std::vector<Target> rows = ScanColumn(kRight);
  // skip intro, frame rate, fps in title, resolution in title, counter, the section, 4 names
  ASSERT_EQ(rows.size(), 10u);
  Click(rows[0]);
  EXPECT_EQ(Stored("cvn_skip_intro"), "true");
  Click(rows[1]);
  std::vector<Target> rates = ScanPopup();
  ASSERT_EQ(rates.size(), 8u);
  Click(rates[7]);
  EXPECT_EQ(Stored("cvn_frame_rate"), "0");
  Click(rows[1]);
  rates = ScanPopup();
  ASSERT_EQ(rates.size(), 8u);
  Click(rates[1]);
  EXPECT_EQ(Stored("cvn_frame_rate"), "60");
  Click(rows[2]);
  EXPECT_EQ(Stored("cvn_show_fps"), "<none>");  // already on: nothing written
  Click(Target{0, ImVec2(kLeft, rows[2].centre.y)});
  EXPECT_EQ(Stored("cvn_show_fps"), "false");
  Click(rows[3]);
  EXPECT_EQ(Stored("cvn_show_render_resolution"), "true");
  Click(rows[4]);
  EXPECT_EQ(Stored("cvn_show_frame_counter"), "true");
}

TEST_F(SettingsPagesUiTest, NameFieldsUndoEditsThatBreakTheRule) {
  store_.values = {{"cvn_player_1_name", ""}, {"cvn_player_2_name", ""}, {"cvn_player_3_name", "Cara"},
                   {"cvn_player_4_name", "Dee"}};
  Show(&SettingsPages::DrawGameplay);
  std::vector<Target> rows = ScanColumn(kRight);
  ASSERT_EQ(rows.size(), 10u);
  const auto result_of = [&](std::string_view key) { return pages_.RememberedNameCheck(key, store_.Get(key, "")); };

  // The sixteenth character is undone and its message stays until an accepted edit.
  Click(rows[6]);
  Type("ABCDEFGHIJKLMNO");
  EXPECT_EQ(Stored("cvn_player_1_name"), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(result_of("cvn_player_1_name"), PlayerNameCheck::kValid);
  Type("P");
  EXPECT_EQ(Stored("cvn_player_1_name"), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(result_of("cvn_player_1_name"), PlayerNameCheck::kTooManyCharacters);
  Draw();
  EXPECT_EQ(result_of("cvn_player_1_name"), PlayerNameCheck::kTooManyCharacters);

  // A two-byte letter after 14 ASCII letters makes 16 bytes.
  Click(rows[7]);
  Type("ABCDEFGHIJKLMN");
  Type("\xC3\xA9");
  EXPECT_EQ(Stored("cvn_player_2_name"), "ABCDEFGHIJKLMN");
  EXPECT_EQ(result_of("cvn_player_2_name"), PlayerNameCheck::kTooManyBytes);

  // A pasted control character is refused; the field keeps its value.
  Click(rows[8]);
  ImGui::SetClipboardText("X\xC2\x85Y");
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = true;
  io.KeysDown[io.KeyMap[ImGuiKey_V]] = true;
  Draw();
  io.KeysDown[io.KeyMap[ImGuiKey_V]] = false;
  io.KeyCtrl = false;
  Draw();
  EXPECT_EQ(Stored("cvn_player_3_name"), "Cara");
  EXPECT_EQ(result_of("cvn_player_3_name"), PlayerNameCheck::kUnusableCharacter);
  // A pasted tab never reaches the name: the field drops it before the filter sees the text.
  ImGui::SetClipboardText("\tZ");
  io.KeyCtrl = true;
  io.KeysDown[io.KeyMap[ImGuiKey_V]] = true;
  Draw();
  io.KeysDown[io.KeyMap[ImGuiKey_V]] = false;
  io.KeyCtrl = false;
  Draw();
  EXPECT_EQ(Stored("cvn_player_3_name").find('\t'), std::string::npos);
  EXPECT_EQ(CheckPlayerName(Stored("cvn_player_3_name")), PlayerNameCheck::kValid);

  // Emptying a field is accepted and the stored value's check shows "Enter a name.".
  Click(rows[9]);
  for (int i = 0; i < 3; ++i) {
    io.KeysDown[io.KeyMap[ImGuiKey_Backspace]] = true;
    Draw();
    io.KeysDown[io.KeyMap[ImGuiKey_Backspace]] = false;
    Draw();
  }
  EXPECT_EQ(store_.values["cvn_player_4_name"], "");
  EXPECT_EQ(result_of("cvn_player_4_name"), PlayerNameCheck::kValid);
  EXPECT_EQ(CheckPlayerName(store_.Get("cvn_player_4_name", "")), PlayerNameCheck::kEmpty);
  Type("   ");
  EXPECT_EQ(Stored("cvn_player_4_name"), "   ");  // blanks alone are accepted while typing

  // An accepted edit hands the first row's message back to the stored value's check.
  Click(rows[6]);
  io.KeysDown[io.KeyMap[ImGuiKey_Backspace]] = true;
  Draw();
  io.KeysDown[io.KeyMap[ImGuiKey_Backspace]] = false;
  Draw();
  EXPECT_EQ(Stored("cvn_player_1_name"), "ABCDEFGHIJKLMN");
  EXPECT_EQ(result_of("cvn_player_1_name"), PlayerNameCheck::kValid);
  EXPECT_EQ(PlayerNameMessage(PlayerNameCheck::kTooManyCharacters), std::string("Maximum 15 characters."));
}

#if defined(CVN_TEST_SEAMS)  // reads the rows the widgets record in test builds
// The help of every name row says the limit the field keeps, 15 bytes: with accented letters the
// field takes fewer than 15 characters, and the message it then shows names the same limit.
TEST_F(SettingsPagesUiTest, NameRowsSayTheLimitTheFieldKeeps) {
  store_.values = {{"cvn_player_1_name", ""}};
  Show(&SettingsPages::DrawGameplay);
  int name_rows = 0;
  for (const auto& [label, help] : ui().drawn_labels) {
    for (const PlayerNameInfo& row : PlayerNameSetting) {
      if (label != row.label) continue;
      ++name_rows;
      EXPECT_NE(help.find("15-byte limit"), std::string::npos) << label << ": " << help;
      EXPECT_NE(help.find("fewer with accented letters"), std::string::npos) << label << ": " << help;
    }
  }
  EXPECT_EQ(name_rows, 4);
  std::vector<Target> rows = ScanColumn(kRight);
  ASSERT_EQ(rows.size(), 10u);
  Click(rows[6]);
  for (int i = 0; i < 8; ++i) Type("\xC3\xA9");
  EXPECT_EQ(Stored("cvn_player_1_name").size(), 14u) << "seven two-byte letters are the most that fit";
  EXPECT_EQ(pages_.RememberedNameCheck("cvn_player_1_name", Stored("cvn_player_1_name")), PlayerNameCheck::kTooManyBytes);
  EXPECT_NE(std::string(PlayerNameMessage(PlayerNameCheck::kTooManyBytes)).find("15-byte limit"), std::string::npos);
}
#endif

TEST_F(SettingsPagesUiTest, KeyRowsCaptureKeysWithModifiers) {
  Show(&SettingsPages::DrawControls);
  std::vector<Target> rows = ScanColumn(kRight);
  ASSERT_EQ(rows.size(), 27u);  // keyboard, reset, the section, 24 key rows
  const Target a_row = rows[3];

  Click(a_row);
  Tap(compat::Key_K);
  EXPECT_EQ(Stored("keybind_a"), "K");

  // Modifiers held when the capture starts go with the key, Shift first.
  Key(compat::Key_LeftCtrl, true);
  Key(compat::Key_LeftShift, true);
  Click(a_row);
  Tap(compat::Key_K);
  Key(compat::Key_LeftShift, false);
  Key(compat::Key_LeftCtrl, false);
  EXPECT_EQ(Stored("keybind_a"), "Shift+Ctrl+K");

  // Reserved and unnamed keys are refused with the toast and change nothing.
  for (compat::Key refused : {compat::Key_F11, compat::Key_F2, compat::Key_GraveAccent, compat::Key_LeftCtrl,
                              compat::Key_KeypadDecimal}) {
    launcher_.ShowToast("", 0.0);
    Click(a_row);
    Tap(refused);
    EXPECT_EQ(launcher_.toast(), kKeyUnusableToast) << refused;
    EXPECT_EQ(Stored("keybind_a"), "Shift+Ctrl+K");
  }
  // Escape only cancels.
  launcher_.ShowToast("", 0.0);
  Click(a_row);
  Tap(compat::Key_Escape);
  EXPECT_EQ(launcher_.toast(), "");
  EXPECT_FALSE(ui().IsCapturingKey());
  Click(rows[4]);
  Tap(compat::Key_Keypad4);
  EXPECT_EQ(Stored("keybind_b"), "Numpad4");
}

TEST_F(SettingsPagesUiTest, KeyboardOffDisablesKeyRowsButNotTheReset) {
  store_.values = {{"keybind_a", "K"}, {"keybind_start", "Ctrl+Return"}};
  Show(&SettingsPages::DrawControls);
  std::vector<Target> rows = ScanColumn(kRight);
  ASSERT_EQ(rows.size(), 27u);
  Click(rows[3]);  // a capture begun on the A row...
  EXPECT_TRUE(ui().IsCapturingKey());
  Click(Target{0, ImVec2(kLeft, rows[0].centre.y)});
  EXPECT_EQ(Stored("mnk_mode"), "false");
  Tap(compat::Key_J);  // ...ends with the keyboard switched off, and takes no key
  EXPECT_FALSE(ui().IsCapturingKey());
  EXPECT_EQ(Stored("keybind_a"), "K");
  rows = ScanColumn(kRight);
  ASSERT_EQ(rows.size(), 3u);  // the key rows no longer take the mouse

  Click(rows[1]);  // Reset to defaults: the question opens
  std::vector<Target> buttons;
  {
    ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
    const ImRect r = popup->Rect();
    // The two buttons sit side by side at the bottom of the question.
    const float y = r.Max.y - 30;
    float last_x = -1;
    ImGuiID last = 0;
    for (float x = r.Min.x; x < r.Max.x; x += 4) {
      harness_.MoveMouse(ImVec2(x, y));
      Draw();
      if (GImGui->HoveredId != 0 && GImGui->HoveredId != last) buttons.push_back({GImGui->HoveredId, ImVec2(x + 20, y)});
      last = GImGui->HoveredId;
      last_x = x;
    }
    (void)last_x;
  }
  ASSERT_EQ(buttons.size(), 2u);
  Click(buttons[0]);
  EXPECT_EQ(Stored("keybind_a"), "Semicolon,Space");
  EXPECT_EQ(Stored("keybind_start"), "X,Return");
  EXPECT_EQ(Stored("keybind_dpad_up"), "Shift+Up");
  EXPECT_EQ(launcher_.toast(), kKeyboardResetToast);
}

}  // namespace
}  // namespace cvn
