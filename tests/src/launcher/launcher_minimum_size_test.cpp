// The launcher at the smallest window it allows, with the UI fonts and the real pages: every page
// shows at least four rows, nothing is wider than the page, and each control's text fits it.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/info_pages.h"
#include "launcher/launcher.h"
#include "launcher/settings_pages.h"
#include "qlx/imgui_harness.h"
#include "qlx/launcher_window.h"
#include "qlx/settings_store.h"

namespace cvn {
namespace {

ImGuiWindow* WindowNamed(std::string_view part) {
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    if (window->Active && std::string_view(window->Name).find(part) != std::string_view::npos) return window;
  }
  return nullptr;
}

class LauncherMinimumSizeTest : public ::testing::Test {
 protected:
  LauncherMinimumSizeTest() : pages_(MakeSources()) {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    LoadUiFonts(io.Fonts, 1.0f);
    qlx::testing::ImGuiHarness::BuildAtlas();
  }
  ~LauncherMinimumSizeTest() override { CurrentUiFonts() = UiFonts{}; }

  SettingsPages::Sources MakeSources() {
    SettingsPages::Sources sources;
    sources.game = []() -> const GameDefinition& { return FindGameDefinition(GameId::Cvn1); };
    MonitorInfo monitor;
    monitor.width = 1920;
    monitor.height = 1080;
    monitor.primary = true;
    sources.monitors = {monitor};
    sources.adapters = {{0, "GPU"}};
    sources.fit_window_size = [] {};
    sources.supports_rov = [](int32_t) { return true; };
    sources.render_target_path = [] { return std::string("rov"); };
    return sources;
  }
  // The dialog's window: its hint, note, tabs, header and fonts, and the pages that have rows.
  qlx::LauncherConfig MakeConfig() {
    store_.true_text = "true";
    store_.false_text = "false";
    qlx::LauncherConfig config;
    config.settings = &store_;
    const UiFonts& fonts = CurrentUiFonts();
    config.fonts = {fonts.regular, fonts.semibold, fonts.bold, fonts.pixel_size};
    config.hint = kLauncherHint;
    config.note = kLauncherNote;
    config.header_height = kLauncherHeaderHeight;
    config.minimum_page_width = kLauncherMinimumPageWidth;
    config.minimum_body_height = kLauncherMinimumBodyHeight;
    for (const GameDefinition& game : kGameDefinitions) {
      config.tabs.tabs.push_back({std::string(game.header_title), std::string(game.short_name)});
    }
    for (int i = 0; i < kLauncherPageCount; ++i) {
      qlx::Page page;
      page.title = kLauncherPages[i].title;
      page.subtitle = kLauncherPages[i].subtitle;
      page.draw = pages_.DrawFunction(i);
      config.pages.push_back(std::move(page));
    }
    environment_.user_data_root = "/tmp/user_data";
    environment_.settings_file = "/tmp/user_data/settings.toml";
    environment_.logs_folder = "/tmp/logs";
    config.pages[static_cast<int>(LauncherPage::About)].draw = [this](qlx::Ui& ui) {
      AboutPageInput input;
      input.games_root = "/tmp/game";
      input.environment = &environment_;
      DrawAboutPage(ui, input);
    };
    return config;
  }
  void Frame() {
    harness_.Frame([&] { launcher_->Frame(); });
  }

  // The controls a vertical line through the page's control column meets, each whole on screen.
  int WholeControlsOnScreen() {
    ImGuiWindow* page = WindowNamed("##page_body");
    if (page == nullptr) return 0;
    const ImRect visible = page->InnerClipRect;
    const float x = visible.Max.x - 8;
    int whole = 0;
    ImGuiID run = 0;
    float run_top = 0;
    for (float y = visible.Min.y + 1; y < visible.Max.y; y += 2) {
      harness_.MoveMouse(ImVec2(x, y));
      Frame();
      const ImGuiID id = GImGui->HoveredId;
      if (id == run) continue;
      // A control whose top and bottom were both seen inside the page is whole on screen.
      if (run != 0 && run_top > visible.Min.y + 1) ++whole;
      run = id;
      run_top = y;
    }
    return whole;
  }

  qlx::testing::ImGuiHarness harness_;
  qlx::MemorySettings store_;
  LauncherEnvironment environment_;
  SettingsPages pages_;
  std::unique_ptr<qlx::Launcher> launcher_;
};

TEST_F(LauncherMinimumSizeTest, EveryPageShowsFourRowsAndNothingWiderThanThePage) {
  ASSERT_NE(CurrentUiFonts().regular, nullptr) << "the UI faces are a package dependency";
  launcher_ = std::make_unique<qlx::Launcher>(MakeConfig());
  Frame();
  const ImVec2 minimum = launcher_->MinimumSize();
  ImGui::GetIO().DisplaySize = minimum;
  // The Play page has its status card and two rows; the others have rows.
  for (const LauncherPage page : {LauncherPage::Display, LauncherPage::Graphics,
                                  LauncherPage::Gameplay, LauncherPage::Controls, LauncherPage::About}) {
    SCOPED_TRACE(kLauncherPages[static_cast<int>(page)].title);
    launcher_->SelectPage(static_cast<int>(page));
    for (int i = 0; i < 3; ++i) Frame();
    ImGuiWindow* body = WindowNamed("##page_body");
    ASSERT_NE(body, nullptr);
    EXPECT_FALSE(body->ScrollbarX) << "a horizontal scroll bar";
    EXPECT_LE(body->ContentSize.x, body->InnerRect.GetWidth() + 0.5f) << "something wider than the page";
    EXPECT_GE(WholeControlsOnScreen(), 4) << "at " << minimum.x << " x " << minimum.y;
  }
}

// The widest segment text, "Borderless Fullscreen", fits its button at the smallest width.
TEST_F(LauncherMinimumSizeTest, TheWidestSegmentTextFitsItsButton) {
  launcher_ = std::make_unique<qlx::Launcher>(MakeConfig());
  Frame();
  ImGui::GetIO().DisplaySize = launcher_->MinimumSize();
  launcher_->SelectPage(static_cast<int>(LauncherPage::Display));
  for (int i = 0; i < 3; ++i) Frame();
  ImGuiWindow* body = WindowNamed("##page_body");
  ASSERT_NE(body, nullptr);
  // Across the Display mode row, the first control's line: its second segment's extent.
  const float y = body->InnerClipRect.Min.y + 30;
  float left = 0, right = 0;
  ImGuiID last = 0;
  int segments = 0;
  for (float x = body->InnerClipRect.Min.x; x < body->InnerClipRect.Max.x; x += 1) {
    harness_.MoveMouse(ImVec2(x, y));
    Frame();
    const ImGuiID id = GImGui->HoveredId;
    if (id != last && id != 0) {
      ++segments;
      if (segments == 2) left = x;
    }
    if (segments == 2 && id == last && id != 0) right = x;
    last = id;
  }
  ASSERT_EQ(segments, 2) << "the Display mode row was not found";
  const float text = CurrentUiFonts().regular->CalcTextSizeA(18, FLT_MAX, 0, "Borderless Fullscreen").x;
  EXPECT_GE(right - left + 1, text + 2 * 12) << "the text runs over the button's edges";
}

#ifdef CVN_TEST_SEAMS  // the rows drawn are a test seam
// Whole rows, not controls: a row is its label, its help text and its control. At the smallest
// window every page shows four of them, in every state that adds rows (AMD FSR 1 on adds the
// quality row to the Graphics page).
TEST_F(LauncherMinimumSizeTest, EveryPageShowsFourWholeRowsInEveryStateThatAddsRows) {
  struct Case {
    const char* what;
    LauncherPage page;
    std::vector<std::pair<std::string, std::string>> values;
  };
  const Case cases[] = {
      {"Display", LauncherPage::Display, {}},
      {"Graphics", LauncherPage::Graphics, {}},
      {"Graphics with AMD FSR 1", LauncherPage::Graphics, {{"cvn_upscaler", "fsr"}}},
      {"Gameplay", LauncherPage::Gameplay, {}},
      {"Controls", LauncherPage::Controls, {}},
      {"Controls with the keyboard off", LauncherPage::Controls, {{"mnk_mode", "false"}}},
      {"About", LauncherPage::About, {}},
  };
  launcher_ = std::make_unique<qlx::Launcher>(MakeConfig());
  Frame();
  const ImVec2 minimum = launcher_->MinimumSize();
  ImGui::GetIO().DisplaySize = minimum;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store_.values.clear();
    for (const auto& [key, value] : c.values) store_.Set(key, value);
    launcher_->SelectPage(static_cast<int>(c.page));
    for (int i = 0; i < 3; ++i) Frame();
    ImGuiWindow* body = WindowNamed("##page_body");
    ASSERT_NE(body, nullptr);
    const ImRect visible = body->InnerClipRect;
    int whole = 0;
    for (const ImRect& row : launcher_->ui().drawn_rows) {
      if (row.Min.y >= visible.Min.y - 0.5f && row.Max.y <= visible.Max.y + 0.5f) ++whole;
    }
    EXPECT_GE(whole, 4) << "at " << minimum.x << " x " << minimum.y << ", " << launcher_->ui().drawn_rows.size()
                        << " rows drawn";
  }
}
#endif

}  // namespace
}  // namespace cvn
