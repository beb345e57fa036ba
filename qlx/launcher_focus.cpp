// The launcher window's keys and the keyboard and controller focus: what Enter and Escape do, the
// page shown, the first focus and navigation paused through a key capture.
#include "qlx/launcher_window.h"

#include <imgui_internal.h>

#include <utility>

#include "qlx/draw_helpers.h"

namespace qlx {
using draw::AnyPopupOpen;
using draw::KeyPressed;
using draw::NavCursorVisible;

void Launcher::HandleKeys() {
  LauncherKeyInput input;
  input.capturing_key = ui_.IsCapturingKey();
  input.key_consumed_by_widget =
      ui_.KeyPressConsumedThisFrame() || (popup_open_at_frame_end_ && KeyPressed(kKeyEscape));
  input.wants_text_input = ImGui::GetIO().WantTextInput;
  input.popup_open = AnyPopupOpen();
  input.nav_cursor_visible = NavCursorVisible();
  input.item_active = ImGui::IsAnyItemActive();
  input.gamepad_start = KeyPressed(kKeyGamepadStart);
  input.enter = KeyPressed(kKeyEnter) || KeyPressed(kKeyKeypadEnter);
  input.escape = KeyPressed(kKeyEscape);
  switch (DecideLauncherKeys(input)) {
    case LauncherKeyAction::kPlay:
      play_requested_ = true;
      break;
    case LauncherKeyAction::kQuit:
      quit_requested_ = true;
      break;
    case LauncherKeyAction::kNone:
      break;
  }
}

int Launcher::FindPage(std::string_view title) const {
  for (size_t i = 0; i < config.pages.size(); ++i) {
    if (config.pages[i].title == title) return static_cast<int>(i);
  }
  return -1;
}

bool Launcher::IsPageVisible(int index) const {
  if (index < 0 || index >= static_cast<int>(config.pages.size())) return false;
  const Page& page = config.pages[index];
  return !page.visible || page.visible();
}

void Launcher::EnsureVisiblePage() {
  if (current_page_ < 0 || current_page_ >= static_cast<int>(config.pages.size())) return;
  if (!config.pages[current_page_].visible || config.pages[current_page_].visible()) return;
  for (size_t i = 0; i < config.pages.size(); ++i) {
    if (IsPageVisible(static_cast<int>(i))) {
      current_page_ = static_cast<int>(i);
      EndKeyCapture();
      return;
    }
  }
}

void Launcher::SelectPage(int index) {
  if (!IsPageVisible(index)) return;
  current_page_ = index;
  EndKeyCapture();
}

void Launcher::EndKeyCapture() { ui_.capture_id.clear(); }

void Launcher::TakePendingPlayFocus() {
  if (!initial_focus_pending_ && !play_focus_pending_) return;
  // Until the owner turns navigation on, nothing is focused.
  if ((ImGui::GetIO().ConfigFlags & (ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad)) == 0) {
    return;
  }
  ImGuiContext& g = *ImGui::GetCurrentContext();
  draw::MoveFocusTo(ImGui::GetItemID(), ImGui::GetCurrentWindow());
  if (std::exchange(initial_focus_pending_, false)) {
    // The appearing window's own pick of its first item would take over in the next frame.
    g.NavInitRequest = false;
    g.NavInitResultId = 0;
    g.NavDisableHighlight = false;
  }
  play_focus_pending_ = false;
}

void Launcher::UpdateKeyboardNavigation() {
  ImGuiIO& io = ImGui::GetIO();
  // The controller's too: its B ends a capture, its D-pad must not move the focus meanwhile.
  constexpr int kNavBits = ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  if (ui_.IsCapturingKey()) {
    if (!nav_suspended_) {
      saved_nav_flag_ = io.ConfigFlags & kNavBits;
      nav_suspended_ = true;
    }
    io.ConfigFlags &= ~kNavBits;
  } else if (nav_suspended_) {
    io.ConfigFlags = (io.ConfigFlags & ~kNavBits) | saved_nav_flag_;
    nav_suspended_ = false;
  }
}

}  // namespace qlx
