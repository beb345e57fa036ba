// The launcher window's layout for a viewport, its smallest size, and the decisions behind its
// keys, tabs and idle pacing: pure functions, apart from the drawing that follows them.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qlx/launcher_window.h"

namespace qlx {

LauncherLayout ComputeLauncherLayout(float width, float height, float scale, float configured_header_height,
                                     bool has_tabs) {
  const float s = scale;
  LauncherLayout layout;
  layout.margin = 22 * s;
  const float m = layout.margin;
  layout.header_height = configured_header_height > 0 ? configured_header_height * s
                                                      : std::min(190 * s, std::max(120 * s, 0.2f * height));
  const float hh = layout.header_height;
  layout.has_tabs = has_tabs;
  if (has_tabs) {
    layout.tabs_pos = ImVec2(m, hh + 4 * s);
    layout.tabs_size = ImVec2(width - 2 * m, 42 * s);
    layout.body_top = hh + 4 * s + 42 * s + 10 * s;
  } else {
    layout.body_top = hh + 0.6f * m;
  }
  layout.bottom_bar_height = 78 * s;
  layout.body_height = std::max(height - layout.body_top - layout.bottom_bar_height, 100 * s);
  layout.sidebar_width = std::min(230 * s, std::max(170 * s, 0.17f * width));
  layout.sidebar_pos = ImVec2(m, layout.body_top);
  layout.page_pos = ImVec2(2 * m + layout.sidebar_width, layout.body_top);
  layout.page_size = ImVec2(width - layout.sidebar_width - 3 * m, layout.body_height);
  layout.bottom_bar_pos = ImVec2(m, height - layout.bottom_bar_height);
  layout.bottom_bar_size = ImVec2(width - 2 * m, layout.bottom_bar_height);
  return layout;
}

float BottomBarButtonsX(float bar_width, float scale) { return bar_width - 494 * scale; }

namespace {
// The window width whose page is `page_width` wide beside the page list, which grows with the
// window between its narrowest and widest.
float WidthForPage(float page_width, float s) {
  const float margins = 3 * 22 * s;
  const float narrowest = margins + page_width + 170 * s;
  if (0.17f * narrowest <= 170 * s) return narrowest;
  const float growing = (margins + page_width) / 0.83f;
  if (0.17f * growing <= 230 * s) return growing;
  return margins + page_width + 230 * s;
}
}  // namespace

ImVec2 MinimumLauncherSize(float scale, float configured_header_height, bool has_tabs, float bottom_text_width,
                           float page_width, float body_height) {
  const float s = scale;
  const float m = 22 * s;
  // Bottom bar: margin, the texts, a gap, the three buttons, margin.
  const float bar = 2 * m + bottom_text_width + 24 * s + 494 * s;
  // Body: margin, the page list, margin, the page, margin.
  const float body = WidthForPage(page_width * s, s);
  const float header = configured_header_height > 0 ? configured_header_height * s : 120 * s;
  const float top = header + (has_tabs ? (4 + 42 + 10) * s : 0.6f * m);
  // The page's title and its first rows; the page list scrolls.
  const float min_body_height = body_height * s;
  return ImVec2(std::ceil(std::max(bar, body)), std::ceil(top + min_body_height + 78 * s));
}

int ClampStartPage(int start_page, size_t page_count) {
  const int last = static_cast<int>(std::max<size_t>(1, page_count)) - 1;
  return std::clamp(start_page, 0, last);
}

int AutoplayFramesFromEnv(const char* value) {
  if (value == nullptr || value[0] == '\0' || value[0] == '0') return -1;
  const long number = std::strtol(value, nullptr, 10);
  if (number < 2) return 120;
  return static_cast<int>(std::min<long>(number, 1L << 30));
}

const std::string& TabLabelFor(const TabEntry& tab, float label_width, float tab_width, float scale) {
  if (tab_width >= label_width + 32 * scale) return tab.label;
  return tab.short_label.empty() ? tab.label : tab.short_label;
}

LauncherKeyAction DecideLauncherKeys(const LauncherKeyInput& input) {
  if (input.capturing_key || input.key_consumed_by_widget || input.wants_text_input || input.popup_open) {
    return LauncherKeyAction::kNone;
  }
  if (input.gamepad_start) return LauncherKeyAction::kPlay;
  if (input.enter && !input.nav_cursor_visible && !input.item_active) return LauncherKeyAction::kPlay;
  if (input.escape) return LauncherKeyAction::kQuit;
  return LauncherKeyAction::kNone;
}

namespace {

// What the focused control does when pressed, in the hint's words.
std::string_view PressedTarget(EnterTarget target) {
  switch (target) {
    case EnterTarget::kQuit: return "Quit without saving";
    case EnterTarget::kSave: return "Save";
    case EnterTarget::kPlay: return "Play";
    default: return "Select";
  }
}

}  // namespace

std::string HintFor(const std::string& hint, const HintContext& context) {
  static constexpr std::string_view kEnterPlays = "Enter  Play";
  if (hint.compare(0, kEnterPlays.size(), kEnterPlays) != 0) return hint;
  // The rest of the hint, and the blanks between its parts.
  const std::string rest = hint.substr(kEnterPlays.size());
  const size_t blanks = rest.find_first_not_of(' ');
  const std::string gap = blanks == 0 || rest.empty() ? std::string("     ") : rest.substr(0, blanks);
  const bool pad = context.input == HintInput::kController;
  const std::string press = pad ? "A  " : "Enter  ";
  const std::string back = pad ? "B  " : "Esc  ";
  switch (context.target) {
    case EnterTarget::kCapture:
      // A controller's buttons are never taken: only B, which backs out, does anything.
      if (pad || context.enter_name.empty()) return back + "Cancel";
      return press + "Bind " + context.enter_name + gap + back + "Cancel";
    case EnterTarget::kAnswer: {
      std::string answers = context.answer.empty() ? std::string() : press + context.answer;
      if (!context.back.empty()) answers += (answers.empty() ? "" : gap) + back + context.back;
      return answers;
    }
    case EnterTarget::kPlay:
      // The controller's Start plays from anywhere; the keyboard's other keys are the owner's.
      return pad ? std::string("Start  Play") : hint;
    case EnterTarget::kQuit:
    case EnterTarget::kSave:
    case EnterTarget::kOther:
      break;
  }
  const std::string pressed = press + std::string(PressedTarget(context.target));
  return pad ? pressed + gap + "Start  Play" : pressed + rest;
}

HintInput NextHintInput(HintInput last, bool controller_used, bool keyboard_or_mouse_used) {
  if (keyboard_or_mouse_used) return HintInput::kKeyboard;
  return controller_used ? HintInput::kController : last;
}

double SecondsUntilNextFrame(bool animating, double seconds_to_deadline) {
  const double to_deadline = std::max(0.0, seconds_to_deadline);
  return animating ? std::min(kLauncherFrameInterval, to_deadline) : to_deadline;
}

double AdvancePulseClock(double pulse_clock, double frame_gap, bool animating) {
  return animating && frame_gap >= 0 && frame_gap <= kPulseLongestStep ? pulse_clock + frame_gap : pulse_clock;
}

const ImVec4& ToastColour(const Theme& theme, ToastKind kind) {
  return kind == ToastKind::kFailure ? theme.attention_mark : theme.text;
}

}  // namespace qlx
