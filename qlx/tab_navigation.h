#pragma once

#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

namespace qlx {

// Keyboard and controller navigation between the launcher's game tabs and the panels below
// them (the page list and the page's body). The panels are windows of their own, which ImGui's
// directional navigation never leaves: Up from a panel's top item finds nothing. This carries
// that Up to the selected tab, and Down from the tabs back to the item it came from. From the
// launcher window itself (Play, the page's frame) Up reaches the selected tab by ImGui's own
// scoring, since the other tabs only take part while the focus is on the tab strip.
class TabNavigation {
 public:
  // Before the tabs: whether the unselected tabs take part in navigation this frame (only
  // while the focus is on one of the tabs).
  bool BeginTabs();
  // After each tab's button.
  void NoteTab(bool selected);
  // After the last tab: Down from a tab goes back where the focus came from.
  void EndTabs(ImGuiWindow* launcher_window);
  // After a panel's EndChild: Up from its top item, or from the panel ringed as a whole (a page
  // with nothing to focus), goes to the selected tab.
  void EndPanel(ImGuiWindow* panel, ImGuiWindow* launcher_window);
  // Once the frame's items are in: a focus that has left the tabs forgets where it came from.
  void EndFrame();

 private:
  bool OnTab(ImGuiID id) const;

  std::vector<ImGuiID> tabs_;
  ImGuiID selected_tab_ = 0;
  ImRect selected_rect_;
  ImGuiID selected_scope_ = 0;
  // Where Up came from.
  ImGuiID return_window_ = 0;
  ImGuiID return_item_ = 0;
  ImGuiID return_scope_ = 0;
  ImRect return_rect_;
};

// A directional move request this frame (plain arrows, the D-pad), answered or not.
bool DirectionalMove(ImGuiDir direction);
// A directional move request this frame that nothing has answered yet.
bool UnansweredMove(ImGuiDir direction);
// Moves the keyboard and controller focus to `id` in `window` as a navigation move would, with
// the focus ring showing; the frame's move request ends.
void MoveNavFocus(ImGuiWindow* window, ImGuiID id, ImGuiID scope, const ImRect& rect_rel);

}  // namespace qlx
