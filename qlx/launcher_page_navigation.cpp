// The launcher window between its page list and its page: Right and Left from one to the other,
// and a page's scrolling past its controls, by keyboard and controller.
#include <algorithm>
#include <utility>

#include <imgui_internal.h>

#include "qlx/launcher_window.h"
#include "qlx/tab_navigation.h"

namespace qlx {

void Launcher::NoteCurrentEntry(ImGuiWindow* sidebar) {
  sidebar_ = sidebar;
  current_entry_ = ImGui::GetItemID();
  current_entry_scope_ = sidebar->DC.NavFocusScopeIdCurrent;
  current_entry_rect_ = ImGui::WindowRectAbsToRel(sidebar, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
}

// Right from the page list goes into the page of the focused entry, which it shows first.
void Launcher::EnterPageOnRight(ImGuiWindow* sidebar, int focused_page) {
  if (ImGui::GetCurrentContext()->NavWindow != sidebar || !UnansweredMove(ImGuiDir_Right)) return;
  ImGui::NavMoveRequestCancel();
  if (focused_page >= 0 && focused_page != current_page_ && IsPageVisible(focused_page)) {
    current_page_ = focused_page;
    EndKeyCapture();
  }
  enter_page_pending_ = true;
}

// The page's first control takes the focus as the page is drawn, with its ring showing.
void Launcher::TakePendingPageEntry(ImGuiWindow* page_body) {
  if (!std::exchange(enter_page_pending_, false)) return;
  ImGui::FocusWindow(page_body);
  ImGui::NavInitWindow(page_body, true);
  ImGui::GetCurrentContext()->NavInitRequestFromMove = true;
}

// A page with nothing to focus (the Achievements page's notes and tiles) that has the keyboard
// or controller is ringed as a whole, as a panel is; Down and Up scroll it.
void Launcher::RingAPageWithNothingFocused(ImGuiWindow* page_body) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // While a page is being entered its first control is not focused yet.
  if (g.NavWindow != page_body || g.NavId != 0 || g.NavDisableHighlight || g.NavInitRequest) return;
  const float s = scale_;
  const float gap = 3 * s;
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x - gap, min.y - gap), ImVec2(max.x + gap, max.y + gap),
                                      ImGui::GetColorU32(config.theme.accent), 7 * s, 0, std::max(2.0f, 2 * s));
}

// Left from the page's first column goes back to its entry in the page list.
void Launcher::LeavePageOnLeft(ImGuiWindow* page_body) {
  if (sidebar_ == nullptr || current_entry_ == 0) return;
  if (ImGui::GetCurrentContext()->NavWindow != page_body || !UnansweredMove(ImGuiDir_Left)) return;
  MoveNavFocus(sidebar_, current_entry_, current_entry_scope_, current_entry_rect_);
}

// Called right after the page body's EndChild, in the page's window: the item ImGui makes of the
// body when it has something to focus or scroll. ImGui decides that from the body's last frame,
// so a page drawn for the first time has no such item yet; its items of this frame say it will.
void Launcher::NotePageFrame(ImGuiWindow* page_body) {
  ImGuiWindow* page = ImGui::GetCurrentWindow();
  page_body_ = page_body;
  page_frame_window_ = page;
  const bool focusable = ImGui::GetItemID() == page_body->ChildId ||
                         (page_body->DC.NavLayersActiveMaskNext & (1 << ImGuiNavLayer_Main)) != 0 ||
                         page_body->ScrollMax.y > 0.0f;
  page_frame_item_ = focusable ? page_body->ChildId : 0;
  page_frame_scope_ = page->DC.NavFocusScopeIdCurrent;
  page_frame_rect_ = ImGui::WindowRectAbsToRel(page, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
}

// Up from Quit, Save or Play always goes to the page's frame, whatever ImGui's scoring of the
// moment would pick (the selected tab or the page list when the page's body has no item of its
// own, as before its first frames or on a page with nothing to focus): the keys a user learns
// lead to the same place in every start. A page with nothing to focus is ringed as a whole.
void Launcher::EnterPageOnUpFromTheBottomBar() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g.NavWindow != window_ || page_body_ == nullptr || !page_body_->WasActive) return;
  if (g.NavId == 0 || (g.NavId != quit_button_ && g.NavId != save_button_ && g.NavId != play_button_)) return;
  if (!DirectionalMove(ImGuiDir_Up)) return;
  if (page_frame_item_ != 0) {
    MoveNavFocus(page_frame_window_, page_frame_item_, page_frame_scope_, page_frame_rect_);
  } else {
    MoveNavFocus(page_body_, 0, page_body_->DC.NavFocusScopeIdCurrent, ImRect());
  }
}

// Past the first or last control the page scrolls on, so text above or below it can be read
// without a mouse; only at its top does Up go on to the game tabs.
void Launcher::ScrollPastTheControls(ImGuiWindow* page_body) {
  if (ImGui::GetCurrentContext()->NavWindow != page_body) return;
  const float step = std::max(0.5f * page_body->InnerRect.GetHeight(), 40 * scale_);
  if (UnansweredMove(ImGuiDir_Down) && page_body->Scroll.y < page_body->ScrollMax.y) {
    ImGui::NavMoveRequestCancel();
    ImGui::SetScrollY(page_body, std::min(page_body->Scroll.y + step, page_body->ScrollMax.y));
  } else if (UnansweredMove(ImGuiDir_Up) && page_body->Scroll.y > 0) {
    ImGui::NavMoveRequestCancel();
    ImGui::SetScrollY(page_body, std::max(page_body->Scroll.y - step, 0.0f));
  }
}

}  // namespace qlx
