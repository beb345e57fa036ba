// The launcher window: its frame, Play and the saves, notices and idle pacing. It draws in
// launcher_drawing.cpp and moves the keyboard and controller focus in launcher_focus.cpp; its
// layout and decisions are launcher_layout.cpp, its question before Play launcher_prompt.cpp, its
// moves between list and page launcher_page_navigation.cpp.
#include "qlx/launcher_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include <imgui_internal.h>

#include "qlx/draw_helpers.h"
#include "qlx/settings_store.h"
#include "qlx/shell.h"
#include "rex/imgui_compat.h"

namespace qlx {
namespace compat = rex::imgui_compat;
using draw::Add;

namespace {

// NoBringToFrontOnFocus matters because this window fills the viewport: without it, a click would
// raise it over the owner's other ImGui windows.
constexpr ImGuiWindowFlags kLauncherWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus;

}  // namespace

// A missing store and a store without a reason both give the plain sentence; a reason such as
// "disk full" gives "Could not save the settings: disk full."
std::string SaveFailureNotice(const SettingsStore* store) {
  if (store == nullptr || store->save_error.empty()) return "Could not save the settings.";
  return "Could not save the settings: " + store->save_error + ".";
}

bool ShouldShowLauncher(const SettingsStore& store, std::string_view key, bool can_skip, bool force_show) {
  // A launcher that may not be skipped shows whatever the stored setting says, so the store is
  // asked last.
  if (!can_skip || force_show) return true;
  if (IsShiftHeld()) return true;
  return store.GetBool(key, true);
}

// ---- Launcher -------------------------------------------------------------------------------

Launcher::Launcher(LauncherConfig config_in) : config(std::move(config_in)) {
  // Written as a negated comparison so that NaN is replaced as well as zero and negative sizes;
  // Frame divides by this value.
  if (!(config.fonts.size > 0.0f)) config.fonts.size = 18.0f;
  SetUpWidgetContext();
  current_page_ = ClampStartPage(config.start_page, config.pages.size());
  if (config.settings != nullptr) {
    // Entries line up by index with tracked_keys, and SettingsChanged compares them that way.
    for (const std::string& key : config.tracked_keys) settings_snapshot_.push_back(config.settings->Get(key, ""));
  }
  autoplay_frames_ = AutoplayFramesFromEnv(std::getenv("QLX_LAUNCHER_AUTOPLAY"));
}

// The configuration is public: the widgets call through it, so a changed callback is the one called.
void Launcher::SetUpWidgetContext() {
  // The context keeps pointers into config and its callbacks capture this, which holds because a
  // Launcher can be neither copied nor moved.
  UiContext& context = ui_.context;
  context.theme = &config.theme;
  context.fonts = &config.fonts;
  context.settings = config.settings;
  context.show_toast = [this](std::string text, double seconds, ToastKind kind) {
    ShowToast(std::move(text), seconds, kind);
  };
  context.after_reset = [this] {
    if (config.after_reset) config.after_reset();
  };
  context.log_warning = [this](const std::string& warning) {
    if (config.log_warning) config.log_warning(warning);
  };
}

Launcher::~Launcher() {
  // The owner may have destroyed the ImGui context first; style and IO can be touched only while
  // one exists.
  if (ImGui::GetCurrentContext() != nullptr) PutBackOuterDimColour();
  if (nav_suspended_ && ImGui::GetCurrentContext() != nullptr) {
    ImGuiIO& io = ImGui::GetIO();
    constexpr int kNavBits = ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    // Only the two navigation bits return to their saved values, so other flags the owner changed
    // meanwhile stay as they are.
    io.ConfigFlags = (io.ConfigFlags & ~kNavBits) | saved_nav_flag_;
  }
}

FrameResult Launcher::Frame() {
  // Cleared every frame, so whatever moves must ask again each time; the old value tells the pulse
  // clock whether the last frame asked.
  const bool was_animating = std::exchange(animating_, false);
  const double now = ImGui::GetTime();
  // A request that has come due is dropped before anything draws, so one made during this frame
  // survives it.
  if (now >= requested_frame_time_) requested_frame_time_ = std::numeric_limits<double>::infinity();
  pulse_clock_ = AdvancePulseClock(pulse_clock_, now - last_frame_time_, was_animating);

  // Must come before the style is copied below, or the launcher's own dim colour would be saved as
  // the outer one.
  PutBackOuterDimColour();
  NoteInputDevice();
  ui_.context.settings = config.settings;
  ui_.PollOpen(now);
  RequestFrameAt(std::exchange(ui_.context.frame_wanted_at, std::numeric_limits<double>::infinity()));
  FillMissingFonts(config.fonts, ImGui::GetFont());
  // The configuration is public and may have been changed since construction.
  if (!(config.fonts.size > 0.0f)) config.fonts.size = 18.0f;
  const ImGuiStyle saved_style = ImGui::GetStyle();
  compat::PushFont(config.fonts.regular, config.fonts.size);
  // With a configured size of 18 and an effective font size of 27, the scale is 1.5.
  scale_ = ImGui::GetFontSize() / config.fonts.size;
  ui_.scale = scale_;
  PushStyle();

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::Begin("##qlx_launcher", nullptr, kLauncherWindowFlags);
  // Begin has already read the zero padding, so it is popped at once and does not reach the child
  // windows and popups.
  ImGui::PopStyleVar();
  window_ = ImGui::GetCurrentWindow();

  const float width = viewport->Size.x;
  const float height = viewport->Size.y;
  const LauncherLayout layout =
      ComputeLauncherLayout(width, height, scale_, config.header_height, !config.tabs.tabs.empty());
  DrawHeader(viewport->Pos, width, layout.header_height);
  if (layout.has_tabs) DrawTabStrip(Add(viewport->Pos, layout.tabs_pos), layout.tabs_size.x, layout.tabs_size.y);
  EnsureVisiblePage();
  ImGui::SetCursorPos(layout.sidebar_pos);
  DrawSidebar(ImVec2(layout.sidebar_width, layout.body_height));
  ImGui::SetCursorPos(layout.page_pos);
  DrawPage(layout.page_size);
  DrawBottomBar(Add(viewport->Pos, layout.bottom_bar_pos), layout.bottom_bar_size.x, layout.bottom_bar_size.y);
  // Runs after the page and the bottom bar, since it compares the focus with the bar's buttons and
  // goes to the frame noted while the page was drawn.
  EnterPageOnUpFromTheBottomBar();
  HandleKeys();
  DrawPrompt();
  tab_navigation_.EndFrame();
  // Read after DrawPrompt, so a question opened or answered in this frame is already counted.
  popup_open_at_frame_end_ = draw::AnyPopupOpen();
  if (!popup_open_at_frame_end_) ui_.ForgetAnswers();
  ImGui::End();
  compat::PopFont();
  ImGui::GetStyle() = saved_style;
  KeepDimColourForModal(saved_style);
  UpdateKeyboardNavigation();
  last_frame_time_ = now;
  // Only ever raises the flag, so a KeepAnimating call made during the frame stands.
  if (std::exchange(ui_.context.animating, false)) animating_ = true;

  // Quit wins over a Play asked for in the same frame, and that request is dropped with it.
  if (quit_requested_) {
    quit_requested_ = false;
    play_requested_ = false;
    return FrameResult::kQuit;
  }
  // A count of 120 plays at the end of the 120th frame; -1 never enters, and 0 does not fire again
  // if the play check refuses.
  if (autoplay_frames_ > 0 && --autoplay_frames_ == 0) {
    play_requested_ = true;
    skip_pre_play_prompt_ = true;
  }
  if (autoplay_frames_ > 0 || prompt_pending_open_) animating_ = true;
  if (play_requested_) {
    play_requested_ = false;
    const FrameResult result = Play();
    // Play may have just called ShowPrompt, after DrawPrompt ran, so the popup opens only in the
    // next frame, which must come soon.
    if (prompt_pending_open_) animating_ = true;
    return result;
  }
  return FrameResult::kShowing;
}

// Runs check, question and saves in that order. An answer that plays brings Frame back here with
// the skip flag set, so the check runs again but the question does not.
FrameResult Launcher::Play() {
  if (config.play_check) {
    const PlayCheck check = config.play_check();
    if (!check.ok) {
      // A press that skipped the prompt and then failed the check must not let the next press skip it.
      skip_pre_play_prompt_ = false;
      if (!check.message.empty()) ShowToast(check.message, 5.0, ToastKind::kFailure);
      if (check.page >= 0 && check.page < static_cast<int>(config.pages.size()) && IsPageVisible(check.page)) {
        current_page_ = check.page;
        EndKeyCapture();
      }
      return FrameResult::kShowing;
    }
  }
  if (!skip_pre_play_prompt_ && config.pre_play_prompt) {
    if (std::optional<Prompt> prompt = config.pre_play_prompt()) {
      ShowPrompt(std::move(*prompt));
      return FrameResult::kShowing;
    }
  }
  // The skip is good for one start only.
  skip_pre_play_prompt_ = false;
  // A failed save is reported on stderr but does not hold back the game.
  if (config.save_on_play && !RunSaves()) {
    const std::string& why = config.settings != nullptr ? config.settings->save_error : std::string();
    std::fprintf(stderr, "[qlx-launcher] could not save the settings%s%s\n", why.empty() ? "" : ": ", why.c_str());
    std::fflush(stderr);
  }
  return FrameResult::kPlay;
}

bool Launcher::RunSaves() {
  bool ok = config.settings != nullptr && config.settings->Save();
  // The call stands left of && so the extra save runs even when the settings failed; without a
  // store the result is false either way.
  if (config.extra_save) ok = config.extra_save() && ok;
  return ok;
}

bool Launcher::SaveSettings() {
  const bool ok = RunSaves();
  if (ok) {
    ShowToast("Settings saved.", 3.0);
  } else {
    ShowToast(SaveFailureNotice(config.settings), 6.0, ToastKind::kFailure);
  }
  return ok;
}

void Launcher::ShowToast(std::string text, double seconds, ToastKind kind) {
  toast_ = std::move(text);
  toast_kind_ = kind;
  const double now = ImGui::GetTime();
  // There is one notice at a time: a new one replaces the last and its end. Shown at time 10 for 3
  // seconds, it ends at 13.
  toast_until_ = now + seconds;
  RequestFrameAt(now);
}

bool Launcher::SettingsChanged() const {
  if (config.settings == nullptr) return false;
  // The configuration is public, so tracked_keys may have changed length since the snapshot; only
  // the common part is compared.
  const size_t count = std::min(settings_snapshot_.size(), config.tracked_keys.size());
  for (size_t i = 0; i < count; ++i) {
    if (config.settings->Get(config.tracked_keys[i], "") != settings_snapshot_[i]) return true;
  }
  return false;
}

void Launcher::RunExtraAction() {
  if (config.extra_action) config.extra_action();
}

// The earliest time wins, so a later request cannot postpone a pending one.
void Launcher::RequestFrameAt(double imgui_time) { requested_frame_time_ = std::min(requested_frame_time_, imgui_time); }

double Launcher::SecondsUntilNextFrame(double /*seconds_since_input*/) const {
  double deadline = requested_frame_time_;
  // The toast's end needs one more frame to take it away.
  if (!toast_.empty() && toast_until_ > last_frame_time_) deadline = std::min(deadline, toast_until_);
  // Deadlines are absolute ImGui times, turned here into a wait from the last frame: with that
  // frame at 10 and a notice ending at 13, 3 seconds. With nothing pending the wait passed on is
  // infinite.
  return qlx::SecondsUntilNextFrame(animating_, deadline - last_frame_time_);
}

}  // namespace qlx
