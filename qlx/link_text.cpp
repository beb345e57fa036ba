// Text that is a link: drawn, underlined, and opened with the shell when pressed.
#include "qlx/link_text.h"

#include <algorithm>
#include <cfloat>
#include <utility>

#include <imgui_internal.h>

#include "qlx/draw_helpers.h"
#include "qlx/shell.h"
#include "qlx/widgets.h"

namespace qlx {
using draw::Add;
using draw::Sub;

namespace {

struct LinkDrawn {
  float width = 0.0f;
  bool pressed = false;
};

LinkDrawn DrawLink(ImDrawList* draw_list, const char* id, ImVec2 pos, ImFont* font, float size, ImU32 colour,
                   const char* text, const std::string& link) {
  if (font == nullptr) font = ImGui::GetFont();
  if (text == nullptr) text = "";
  const ImVec2 text_size = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text);
  LinkDrawn drawn;
  drawn.width = text_size.x;
  bool hovered = false;
  if (!link.empty() && text_size.x > 0.0f && text_size.y > 0.0f) {
    ImGui::PushID(id);
    // The button is an overlay: the layout cursor stays where the caller had it.
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(pos);
    drawn.pressed = ImGui::InvisibleButton("##link", text_size);
    hovered = ImGui::IsItemHovered();
    // The pointer's hover only: a tooltip shown for the focus ring would stay on screen after the
    // pointer left, and the ring already says where the focus is.
    const bool pointer_on = hovered && ImGui::IsMouseHoveringRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (pointer_on) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      ImGui::SetTooltip("%s", link.c_str());
    }
    ImGui::SetCursorScreenPos(cursor);
    ImGui::PopID();
  }
  draw_list->AddText(font, size, pos, colour, text);
  if (!link.empty() && !hovered) {
    const float thickness = std::max(1.0f, 0.06f * text_size.y);
    const float y = pos.y + text_size.y - thickness;
    draw_list->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + text_size.x, y), colour, thickness);
  }
  return drawn;
}

}  // namespace

float DrawLinkText(ImDrawList* draw_list, const char* id, ImVec2 pos, ImFont* font, float size, ImU32 colour,
                   const char* text, const std::string& link) {
  const LinkDrawn drawn = DrawLink(draw_list, id, pos, font, size, colour, text, link);
  if (drawn.pressed) {
    try {
      OpenWithShell(link);
    } catch (const std::exception&) {
      // A link that is not valid text opens nothing.
    }
  }
  return drawn.width;
}

float Ui::LinkText(ImDrawList* draw_list, const char* id, ImVec2 pos, ImFont* font, float size, ImU32 colour,
                   const char* text, const std::string& link) {
  const LinkDrawn drawn = DrawLink(draw_list, id, pos, font, size, colour, text, link);
  if (link.empty()) return drawn.width;
  if (ImGui::IsItemFocused() && !GImGui->NavDisableHighlight) {
    const float gap = S(4);
    draw_list->AddRect(Sub(ImGui::GetItemRectMin(), ImVec2(gap, gap)), Add(ImGui::GetItemRectMax(), ImVec2(gap, gap)),
                       ImGui::GetColorU32(Theme().accent), S(6), 0, std::max(2.0f, S(2.5f)));
  }
  if (drawn.pressed) {
    if (std::shared_ptr<const ShellOpen> open = OpenLinkWatched(link)) WatchOpen(link, std::move(open), Opened::kLink);
  }
  return drawn.width;
}

}  // namespace qlx
