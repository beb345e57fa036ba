// Text that is a link, opened with the shell when pressed.
#pragma once

#include <string>

#include <imgui.h>

namespace qlx {

// Text that is a link when `link` is non-empty (opens it with the shell, hand cursor, tooltip
// while the pointer is on it, underline while not hovered). Returns the text width.
float DrawLinkText(ImDrawList* draw_list, const char* id, ImVec2 pos, ImFont* font, float size, ImU32 colour,
                   const char* text, const std::string& link);

}  // namespace qlx
