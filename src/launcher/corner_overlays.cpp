/*
 * Draws two small boxes over the game window, one with the frame rate and one with a timed notice.
 * Each overlay decides on every draw whether it is visible, from the guest frame statistics, the
 * counter flag and, for the notice, a state shared by the whole process. Both then pass their text
 * to one drawing helper, which takes its geometry from a separate layout function. The notice
 * appears only if it was armed beforehand.
 */
#include "launcher/corner_overlays.h"

#include <chrono>

#include <fmt/format.h>

#include "core/setting_keys.h"
#include "launcher/launcher.h"
#include "platform/game_routing.h"
#include "platform/window_host.h"
#include "rex/cvar.h"
#include "rex/kit_flags.h"

namespace cvn {
namespace {

// A steady clock does not jump when the system time is changed, so the notice's duration holds.
// Dividing by a double keeps the fraction: 1500000000 ns gives 1.5.
double SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         1e9;
}

// A negative `top` places the box one font height below the upper edge. The accent colour falls
// back to that of Cvn1 when no game is running.
void DrawCornerBox(const char* text, float top) {
  const float h = ImGui::GetFontSize();
  ImFont* font = ImGui::GetFont();
  const ImVec2 size = font->CalcTextSizeA(h, FLT_MAX, 0.0f, text);
  const CornerBox box = CornerBoxLayout(ImGui::GetIO().DisplaySize.x, h, size, top < 0 ? h : top);
  const ImVec4 accent = ColourFromRgb(GameColoursFor(running_game.value_or(GameId::Cvn1)).accent);
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  draw->AddRectFilled(box.min, box.max, IM_COL32(7, 14, 10, 190), box.rounding);
  draw->AddRect(box.min, box.max, ImGui::GetColorU32(ImVec4(accent.x, accent.y, accent.z, 1.0f)), box.rounding, 0, 1.0f);
  draw->AddText(font, h, box.text, IM_COL32_WHITE, text);
}

// Stays false until the first guest frame is counted, even with the setting on.
bool CounterVisible(const GuestFrameStats& stats) { return flags::cvn_show_frame_counter && stats.total_frames != 0; }

class FrameCounterOverlay final : public rex::ui::ImGuiDialog {
 public:
  using ImGuiDialog::ImGuiDialog;
  void OnDraw(ImGuiIO&) override {
    const GuestFrameStats stats = GetGuestFrameStats();
    if (!CounterVisible(stats)) return;
    DrawCornerBox(FrameCounterText(stats.fps, stats.frame_ms).c_str(), ImGui::GetFontSize());
  }
};

class SkipIntroNoticeOverlay final : public rex::ui::ImGuiDialog {
 public:
  using ImGuiDialog::ImGuiDialog;
  void OnDraw(ImGuiIO&) override {
    const bool setting = flags::cvn_show_frame_counter;
    const bool visible = CounterVisible(GetGuestFrameStats());
    if (!StepSkipIntroNotice(SkipIntroNoticeState(), visible, setting, SteadySeconds())) return;
    const float h = ImGui::GetFontSize();
    // The counter's box starts at h and is 1.6h high for one line, so it ends at 2.6h; starting at
    // 3h leaves a gap of 0.4h. With the counter hidden, the notice takes its place at h.
    DrawCornerBox(kSkipIntroText, visible ? 3.0f * h : h);
  }
};

}  // namespace

SkipIntroNotice& SkipIntroNoticeState() {
  static SkipIntroNotice notice;
  return notice;
}

// The first call settles the matter: armed_once is set before the conditions are tested, so a call
// that fails them also blocks later ones.
void ArmSkipIntroNotice(SkipIntroNotice& notice, bool game_known, bool skip_intro, bool runtime_supported) {
  if (notice.armed_once) return;
  notice.armed_once = true;
  if (!game_known || !skip_intro || !runtime_supported) return;
  notice.duration = 5.0;
  notice.state = SkipIntroState::kArmed;
}

// An armed notice waits for the counter to appear, unless the counter is switched off. Started at
// 10.0 with a duration of 5.0, it is drawn while `now` is below 15.0. The state then stays kShown,
// so the timer does not restart.
bool StepSkipIntroNotice(SkipIntroNotice& notice, bool counter_visible, bool counter_setting, double now) {
  if (notice.state == SkipIntroState::kArmed && (counter_visible || !counter_setting)) {
    notice.start_time = now;
    notice.state = SkipIntroState::kShown;
  }
  return notice.state == SkipIntroState::kShown && now >= notice.start_time && now - notice.start_time < notice.duration;
}

// Example with h 20, display width 1280 and a 100 by 20 text: the right edge is at 1260, the box
// measures 124 by 32 and starts at x 1136, and the text starts at 1148, 6 below the top.
CornerBox CornerBoxLayout(float display_width, float h, ImVec2 text_size, float top) {
  CornerBox box;
  const float right = display_width - h;
  const ImVec2 size(text_size.x + 1.2f * h, text_size.y + 0.6f * h);
  box.min = ImVec2(right - size.x, top);
  box.max = ImVec2(right, top + size.y);
  box.text = ImVec2(box.min.x + 0.6f * h, box.min.y + 0.3f * h);
  box.rounding = 0.5f * h;
  return box;
}

std::string FrameCounterText(double fps, double frame_ms) { return fmt::format("{:.0f} FPS  {:.1f} ms", fps, frame_ms); }

void CreateFrameCounter() {
  rex::cvar::SetFlagByName(keys::kShowFrameCounter, flags::cvn_show_frame_counter ? "false" : "true");
}

rex::ui::ImGuiDialog* CreateFrameCounterOverlay(rex::ui::ImGuiDrawer* drawer) {
  return drawer != nullptr ? new FrameCounterOverlay(drawer) : nullptr;
}

rex::ui::ImGuiDialog* CreateSkipIntroNoticeOverlay(rex::ui::ImGuiDrawer* drawer) {
  return drawer != nullptr ? new SkipIntroNoticeOverlay(drawer) : nullptr;
}

}  // namespace cvn
