// The in-game corner overlays: the frame counter (F2) and the skip-intro notice, small boxes in
// the top-right corner of the game window drawn over everything else.
#pragma once

#include <cstdint>
#include <string>

#include <imgui.h>

#include "rex/ui/imgui_drawer.h"

namespace cvn {

// The skip-intro notice, one per process: off, armed, or showing (and then shown).
enum class SkipIntroState : uint32_t { kOff, kArmed, kShown };
struct SkipIntroNotice {
  SkipIntroState state = SkipIntroState::kOff;
  double duration = 5.0;
  double start_time = 0.0;
  bool armed_once = false;
};
SkipIntroNotice& SkipIntroNoticeState();

// The post-setup decision, once per process; `game_known`: the process runs a known game.
void ArmSkipIntroNotice(SkipIntroNotice& notice, bool game_known, bool skip_intro, bool runtime_supported);
// One frame of the notice at `now` (seconds of a monotonic clock): whether it is drawn.
bool StepSkipIntroNotice(SkipIntroNotice& notice, bool counter_visible, bool counter_setting, double now);

// The box around a corner text, `h` the font size.
struct CornerBox {
  ImVec2 min;
  ImVec2 max;
  ImVec2 text;  // where the text starts
  float rounding = 0.0f;
};
CornerBox CornerBoxLayout(float display_width, float h, ImVec2 text_size, float top);
// "60 FPS  16.7 ms".
std::string FrameCounterText(double fps, double frame_ms);
inline constexpr const char* kSkipIntroText = "Skip intro: On";

// The F2 bind: switches `cvn_show_frame_counter`.
void CreateFrameCounter();
rex::ui::ImGuiDialog* CreateFrameCounterOverlay(rex::ui::ImGuiDrawer* drawer);
rex::ui::ImGuiDialog* CreateSkipIntroNoticeOverlay(rex::ui::ImGuiDrawer* drawer);

}  // namespace cvn
