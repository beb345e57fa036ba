/*
 * Carries keyboard and gamepad focus between a tab strip and the panels by editing ImGui's
 * navigation state. An Up move that finds nothing in a panel saves the focused item and jumps to
 * the selected tab; Down from a tab returns there. Within a frame the order is BeginTabs, NoteTab
 * for each tab, EndTabs, EndPanel after the panel's items, then EndFrame.
 */
#include "qlx/tab_navigation.h"

#include <algorithm>

namespace qlx {
namespace {

// Tabbing, the focus API and page moves carry their own rules; only plain arrows and the D-pad
// cross between the tabs and the panels.
constexpr ImGuiNavMoveFlags kNotDirectional =
    ImGuiNavMoveFlags_Tabbing | ImGuiNavMoveFlags_FocusApi | ImGuiNavMoveFlags_AllowCurrentNavId |
    ImGuiNavMoveFlags_ScrollToEdgeY | ImGuiNavMoveFlags_Forwarded;

}  // namespace

bool DirectionalMove(ImGuiDir direction) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  return g.NavMoveScoringItems && g.NavMoveDir == direction && (g.NavMoveFlags & kNotDirectional) == 0 &&
         g.NavLayer == ImGuiNavLayer_Main;
}

void MoveNavFocus(ImGuiWindow* window, ImGuiID id, ImGuiID scope, const ImRect& rect_rel) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  // The pending move is cancelled first, or ImGui would still apply its result over this one. The
  // window is focused before the id is set because focusing can change the id.
  ImGui::NavMoveRequestCancel();
  ImGui::FocusWindow(window);
  ImGui::SetNavID(id, ImGuiNavLayer_Main, scope, rect_rel);
  g.NavJustMovedToId = id;
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = g.NavMousePosDirty = true;
}

bool UnansweredMove(ImGuiDir direction) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // Results fill in as items are submitted, so an empty result means something only after the
  // panel's last item.
  return DirectionalMove(direction) && g.NavMoveResultLocal.ID == 0 && g.NavMoveResultOther.ID == 0;
}

bool TabNavigation::BeginTabs() {
  // Read before the clear, since tabs_ still holds the previous frame's ids.
  const bool navigable = OnTab(ImGui::GetCurrentContext()->NavId);
  tabs_.clear();
  selected_tab_ = 0;
  return navigable;
}

void TabNavigation::NoteTab(bool selected) {
  const ImGuiID id = ImGui::GetItemID();
  tabs_.push_back(id);
  if (!selected) return;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  selected_tab_ = id;
  selected_rect_ = ImGui::WindowRectAbsToRel(window, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  selected_scope_ = window->DC.NavFocusScopeIdCurrent;
}

void TabNavigation::EndTabs(ImGuiWindow* launcher_window) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (return_window_ == 0 || g.NavWindow != launcher_window || !OnTab(g.NavId)) return;
  if (!DirectionalMove(ImGuiDir_Down)) return;
  ImGuiWindow* panel = ImGui::FindWindowByID(return_window_);
  // A panel not shown in the last frame cannot take the focus.
  if (panel == nullptr || !panel->WasActive) return;
  MoveNavFocus(panel, return_item_, return_scope_, return_rect_);
  return_window_ = 0;
}

void TabNavigation::EndPanel(ImGuiWindow* panel, ImGuiWindow* launcher_window) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (panel == nullptr || selected_tab_ == 0 || g.NavWindow != panel) return;
  if (!UnansweredMove(ImGuiDir_Up)) return;
  // The place is saved first because MoveNavFocus overwrites these fields.
  return_window_ = panel->ID;
  return_item_ = g.NavId;
  return_scope_ = g.NavFocusScopeId;
  return_rect_ = panel->NavRectRel[ImGuiNavLayer_Main];
  MoveNavFocus(launcher_window, selected_tab_, selected_scope_, selected_rect_);
}

void TabNavigation::EndFrame() {
  // Once focus leaves the tabs the saved place is dropped, so a later Down does not jump to it.
  if (!OnTab(ImGui::GetCurrentContext()->NavId)) return_window_ = 0;
}

bool TabNavigation::OnTab(ImGuiID id) const {
  return id != 0 && std::find(tabs_.begin(), tabs_.end(), id) != tabs_.end();
}

}  // namespace qlx
