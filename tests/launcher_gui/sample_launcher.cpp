// A small launcher built from a sample qlx::LauncherConfig, opened in a real kit window. The GUI
// tests drive it with real key presses; it reports what happens on standard output, one line
// per event: "READY", "PAGE <title>", "SET <key>=<value>", "TOAST <text>", "RESULT play|quit",
// "NAV <where the navigation cursor is>", "MIN <width>x<height>" (the window's minimum size).
//
// Usage: sample_launcher <settings file> [kit flags such as --screenshot_file=...]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "qlx/fonts.h"
#include "qlx/keys.h"
#include "qlx/launcher_window.h"
#include "qlx/task.h"
#include "qlx/text_file_settings.h"
#include "rex/cvar.h"
#include "rex/imgui_compat.h"
#include "rex/ui/imgui_drawer.h"
#include "rex/ui/immediate_drawer.h"
#include "rex/ui/launcher_support.h"
#include "rex/ui/window.h"
#include "rex/ui/windowed_app_context.h"
#include "sample_config.h"

namespace {

namespace compat = rex::imgui_compat;

// Flushes after each line because stdout to a pipe is block buffered, and a test waiting for an
// event would otherwise see it much later.
void Report(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// A 64×64 diagonal gradient, standing in for header art and achievement icons.
std::vector<uint8_t> GradientPixels(uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> pixels(64 * 64 * 4);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = &pixels[(y * 64 + x) * 4];
      // t runs from 0 in the top-left corner to (63 + 63) * 2 = 252 in the bottom-right, so
      // dividing by 252 takes each channel from 0 to its full value: r = 139 gives 69 where x + y
      // = 63 and 139 at the far corner.
      const int t = (x + y) * 2;
      p[0] = static_cast<uint8_t>(r * t / 252);
      p[1] = static_cast<uint8_t>(g * t / 252);
      p[2] = static_cast<uint8_t>(b * t / 252);
      p[3] = 255;
    }
  }
  return pixels;
}

// Runs the launcher once per draw and turns what changed since the previous draw into report
// lines. The store and fonts are held by reference, so both must outlive the dialog.
class SampleDialog : public rex::ui::ImGuiDialog {
 public:
  SampleDialog(rex::ui::ImGuiDrawer* drawer, rex::ui::WindowedAppContext& context, qlx::LauncherConfig config,
               qlx::TextFileSettings& store, const qlx::Fonts& fonts)
      : ImGuiDialog(drawer), context_(context), launcher_(std::move(config)), store_(store), fonts_(fonts) {}

  qlx::Launcher& launcher() { return launcher_; }

  // Frame goes before the handlers and reports, so they see the state it left behind. Finish goes
  // last, so the PAGE, SET and TOAST lines of the closing frame precede its RESULT.
  void OnDraw(ImGuiIO& io) override {
    // The drawer builds the atlas (and so the fonts) at the start of the first frame.
    if (!fonts_adopted_ && fonts_.regular != nullptr) {
      launcher_.config.fonts = fonts_;
      fonts_adopted_ = true;
    }
    ++frames_;
    const qlx::FrameResult result = launcher_.Frame();
    if (rex::ui::Window* window = imgui_drawer()->window()) {
      const ImVec2 minimum = launcher_.MinimumSize();
      window->SetMinimumSize(static_cast<int32_t>(minimum.x), static_cast<int32_t>(minimum.y));
      const std::string line = "MIN " + std::to_string(int(minimum.x)) + "x" + std::to_string(int(minimum.y));
      if (line != min_line_) Report(min_line_ = line);
    }
    HandleCtrlS(io);
    HandleScreenshotKey();
    ReportChanges();
    if (result == qlx::FrameResult::kPlay) Finish("play");
    if (result == qlx::FrameResult::kQuit) Finish("quit");
  }

 private:
  // Ctrl+S is the owner's shortcut, guarded like the launcher's own keys.
  void HandleCtrlS(ImGuiIO& io) {
    const bool ctrl = io.KeyCtrl || compat::IsKeyDown(compat::Key_LeftCtrl) || compat::IsKeyDown(compat::Key_RightCtrl);
    if (!ctrl || !compat::IsKeyPressed(compat::Key_S, false)) return;
    // Skipped while typing, while capturing a key or with a popup open at any level, so the
    // shortcut does not act behind whatever is taking input.
    if (io.WantTextInput || launcher_.IsCapturingKey() ||
        ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
      return;
    }
    launcher_.SaveSettings();
  }

  // F12 pictures the next frame into $QLX_SAMPLE_SHOT (once per run), through the kit's flags.
  void HandleScreenshotKey() {
    const char* path = std::getenv("QLX_SAMPLE_SHOT");
    if (path == nullptr || !compat::IsKeyPressed(compat::Key_F12, false)) return;
    // frames_ already counts the current draw, so F12 in the tenth draw asks for 12.
    rex::cvar::SetFlagByName("screenshot_frame", std::to_string(frames_ + 2));
    rex::cvar::SetFlagByName("screenshot_file", path);
  }

  void ReportChanges() {
    if (!ready_) {
      ready_ = true;
      Report("READY");
    }
    const int page = launcher_.current_page();
    // page_ starts at -1, which is no page's index, so the opening page is reported too.
    if (page != page_) {
      page_ = page;
      Report("PAGE " + launcher_.config.pages[page].title);
    }
    // Compares the whole store with what was last printed, so the first draw lists the values
    // already in it, and rewriting an equal value prints nothing. A key that leaves the store is
    // not reported.
    for (const auto& [key, value] : store_.values) {
      auto it = reported_.find(key);
      if (it == reported_.end() || it->second != value) {
        reported_[key] = value;
        Report("SET " + key + "=" + value);
      }
    }
    for (int key = compat::Key_NamedKey_BEGIN; key < compat::Key_NamedKey_END; ++key) {
      if (compat::IsKeyPressed(static_cast<compat::Key>(key), false)) Report("KEY " + std::to_string(key));
    }
    // Where keyboard navigation stands: the window holding the nav cursor and its item.
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // The item's rectangle is relative to its window, so the window position is added: a window at
    // 100,50 and an item at 12,30 give 112,80. A hidden highlight counts as none, even if an item
    // id is still set.
    const std::string nav = g.NavWindow != nullptr && g.NavId != 0 && !g.NavDisableHighlight
                                ? std::string(g.NavWindow->Name) + " " + std::to_string(g.NavId) + " at " +
                                      std::to_string(int(g.NavWindow->Pos.x + g.NavWindow->NavRectRel[0].Min.x)) +
                                      "," +
                                      std::to_string(int(g.NavWindow->Pos.y + g.NavWindow->NavRectRel[0].Min.y))
                                : std::string("none");
    if (nav != nav_) {
      nav_ = nav;
      Report("NAV " + nav_);
    }
    // An emptied toast is remembered but not printed, so the same text shown again later gets a
    // new line; repeated without a gap it does not.
    if (launcher_.toast() != toast_) {
      toast_ = launcher_.toast();
      if (!toast_.empty()) Report("TOAST " + toast_);
    }
  }

  void Finish(const char* outcome) {
    // Only the first outcome is reported, even if more frames are drawn before the quit takes
    // effect.
    if (finished_) return;
    finished_ = true;
    Report(std::string("RESULT ") + outcome);
    context_.QuitFromUIThread();
  }

  rex::ui::WindowedAppContext& context_;
  qlx::Launcher launcher_;
  qlx::TextFileSettings& store_;
  const qlx::Fonts& fonts_;
  bool fonts_adopted_ = false;
  int frames_ = 0;
  bool ready_ = false;
  bool finished_ = false;
  int page_ = -1;
  std::string toast_;
  std::string nav_ = "none";
  std::string min_line_;
  std::map<std::string, std::string, std::less<>> reported_;
};

// Ends the loop when the window itself is closed, a path that does not pass through SampleDialog's
// Finish.
class CloseListener : public rex::ui::WindowListener {
 public:
  explicit CloseListener(rex::ui::WindowedAppContext& context) : context_(context) {}
  void OnClosed(rex::ui::UIEvent&) override {
    Report("RESULT closed");
    context_.QuitFromUIThread();
  }

 private:
  rex::ui::WindowedAppContext& context_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> positional = rex::cvar::Init(argc, argv);
  if (positional.empty()) {
    std::fprintf(stderr, "usage: %s <settings file> [--flags]\n", argv[0]);
    return 2;
  }
  qlx::TextFileSettings store(positional[0], "# Sample launcher settings\n");

  rex::ui::WindowedAppContext context;
  std::unique_ptr<rex::ui::Window> window = rex::ui::Window::Create(context, "QLX Sample Launcher", 1100, 700);
  if (!window->Open()) {
    std::fprintf(stderr, "%s\n", window->last_error().c_str());
    return 1;
  }
  CloseListener close_listener(context);
  window->AddListener(&close_listener);
  rex::ui::GLImmediateDrawer immediate_drawer;
  auto drawer = std::make_unique<rex::ui::ImGuiDrawer>(window.get());
  drawer->SetImmediateDrawer(&immediate_drawer);
  window->SetImGuiDrawer(drawer.get());
  qlx::Fonts fonts;
  // The callback fills the local fonts that the dialog also refers to, which is how the loaded
  // fonts reach OnDraw.
  drawer->SetFontAtlasCallback([&fonts](ImFontAtlas*) { fonts = qlx::LoadSystemFonts(18.0f); });
  drawer->GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;

  const std::vector<uint8_t> art_pixels = GradientPixels(139, 213, 80);
  const std::vector<uint8_t> icon_pixels = GradientPixels(255, 200, 60);
  auto art = immediate_drawer.CreateTexture(64, 64, rex::ui::ImmediateTextureFilter::kLinear, false, art_pixels.data());
  auto icon = immediate_drawer.CreateTexture(64, 64, rex::ui::ImmediateTextureFilter::kLinear, false, icon_pixels.data());

  sample::SampleState state;
  state.store = &store;
  state.icon = icon ? icon->imgui_id() : nullptr;

  qlx::LauncherConfig config = sample::MakeSampleConfig(store, state, art ? art->imgui_id() : nullptr);

  // Owned by the drawer from here on.
  auto* dialog = new SampleDialog(drawer.get(), context, std::move(config), store, fonts);
  // QLX_SAMPLE_ALWAYS_DRAW=1 draws at the display rate throughout (for comparison in the benchmark).
  const bool always_draw = std::getenv("QLX_SAMPLE_ALWAYS_DRAW") != nullptr;
  // The dialog pointer stays valid in this callback because the drawer that owns it is reset only
  // after the loop returns.
  const int code = rex::ui::RunMessageLoopPaintingOnDemand(context, *window, [&](double since_input) {
    return always_draw ? qlx::kLauncherFrameInterval : dialog->launcher().SecondsUntilNextFrame(since_input);
  });
  // The drawer goes first, and the dialog with it, while the fonts and state they refer to still
  // exist. Left to scope exit, those two would be destroyed before the drawer, because they are
  // declared after it.
  drawer.reset();
  // Detached before the window is destroyed, so tearing it down cannot add a "RESULT closed" line
  // after the real outcome.
  window->RemoveListener(&close_listener);
  art.reset();
  icon.reset();
  window.reset();
  return code;
}
