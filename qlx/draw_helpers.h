// Small helpers the launcher window and the widget kit draw with.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include "qlx/keys.h"
#include "rex/imgui_compat.h"

namespace qlx::draw {

inline ImVec2 Add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
inline ImVec2 Sub(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }

// The pixel size the current font is drawn at before ImGui's global scale.
inline float CurrentFontPixels() {
  const ImFont* font = ImGui::GetFont();
  return font->FontSize * font->Scale;
}

// Pressed in this frame; a key's repeat does not count.
inline bool KeyPressed(ImGuiKey key) {
  return rex::imgui_compat::IsKeyPressed(static_cast<rex::imgui_compat::Key>(key), false);
}

// The keyboard and controller focus ring shows on an item.
inline bool NavCursorVisible() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  return g.NavId != 0 && !g.NavDisableHighlight;
}

// Moves the keyboard and controller focus to the item `id` of `window`, drawn last there, with
// its ring showing as it showed before (ImGui's own move hides it unless a key moved last).
inline void MoveFocusTo(ImGuiID id, ImGuiWindow* window) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const bool ring = !g.NavDisableHighlight;
  ImGui::SetFocusID(id, window);
  g.NavDisableHighlight = !ring;
  if (ring) g.NavDisableMouseHover = true;
}

// Any popup is open, at any level of the stack: a question, a list or a menu.
inline bool AnyPopupOpen() {
  return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

// Escape, or B on a controller: what backs out of a question or a key capture.
inline bool BackOutPressed() {
  return KeyPressed(kKeyEscape) || rex::imgui_compat::IsKeyPressed(rex::imgui_compat::Key_GamepadFaceRight, false);
}

}  // namespace qlx::draw
