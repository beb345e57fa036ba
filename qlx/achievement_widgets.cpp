// The widget kit's achievement widgets: the summary line, a tile per achievement and the grid
// of tiles.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

#include "qlx/draw_helpers.h"
#include "qlx/widgets.h"
#include "rex/imgui_compat.h"

namespace qlx {
namespace compat = rex::imgui_compat;
using draw::Add;
using draw::CurrentFontPixels;

// Two columns need strictly more than 700 units at the given scale: at scale 1.5, a width of 1050
// still gives one and 1051 gives two. max_columns can only lower that, and the floor of 1 holds
// even for a zero or negative cap, because the grid divides by the result.
int AchievementColumns(float available_width, float scale, int max_columns) {
  int columns = available_width > 700.0f * scale ? 2 : 1;
  columns = std::min(columns, max_columns);
  return std::max(columns, 1);
}

// A total score below 1 leaves the score part out, so the line shows only the unlocked count.
void Ui::AchievementSummary(int unlocked, int total, int score, int total_score) {
  EndRows();
  char text[128];
  if (total_score < 1) {
    std::snprintf(text, sizeof(text), "%d / %d unlocked", unlocked, total);
  } else {
    std::snprintf(text, sizeof(text), "%d / %d unlocked     %d / %d G", unlocked, total, score, total_score);
  }
  compat::PushFont(Fonts().semibold, CurrentFontPixels());
  ImGui::TextUnformatted(text);
  compat::PopFont();
  ImGui::Dummy(ImVec2(0.0f, S(4)));
}

// Reserves the tile's area as one layout item, then paints over it by absolute position. A width
// of zero or less takes the rest of the row.
void Ui::AchievementTile(const AchievementView& view, float width) {
  EndRows();
  const qlx::Theme& theme = Theme();
  const qlx::Fonts& fonts = Fonts();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = width <= 0.0f ? ImGui::GetContentRegionAvail().x : width;
  const float h = S(86);
  const float f = ImGui::GetFontSize();
  // Moves the layout cursor, so p has to be read before it; the draw-list calls below leave the
  // cursor alone.
  ImGui::Dummy(ImVec2(std::max(w, 1.0f), h));
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const ImVec2 end = Add(p, ImVec2(w, h));
  // Cuts off a description that wraps past the fixed height; the clip must be popped before
  // returning.
  draw_list->PushClipRect(p, end, true);
  draw_list->AddRectFilled(p, end, ImGui::GetColorU32(view.unlocked ? theme.control_hovered : theme.control), S(10));
  if (view.unlocked) {
    draw_list->AddRectFilled(p, ImVec2(p.x + S(4), end.y), ImGui::GetColorU32(theme.accent), S(10),
                             ImDrawFlags_RoundCornersLeft);
  }
  // Text starts 18 units in, or 14 + 60 + 14 = 88 when an icon takes the left side.
  float column = p.x + S(18);
  if (view.icon != nullptr) {
    const ImVec2 icon_pos = Add(p, ImVec2(S(14), (h - S(60)) / 2.0f));
    const ImU32 tint = view.unlocked ? IM_COL32(255, 255, 255, 255) : IM_COL32(105, 110, 125, 200);
    draw_list->AddImageRounded(view.icon, icon_pos, Add(icon_pos, ImVec2(S(60), S(60))), ImVec2(0, 0), ImVec2(1, 1),
                               tint, S(8));
    column = icon_pos.x + S(60) + S(14);
  }
  const ImU32 name_colour = ImGui::GetColorU32(view.unlocked ? theme.text : theme.text_muted);
  draw_list->AddText(fonts.semibold, f, ImVec2(column, p.y + S(12)), name_colour, view.name.c_str());
  if (view.gamerscore > 0) {
    const std::string score = std::to_string(view.gamerscore) + " G";
    // Measuring calls a method on the font, so a null one is replaced by the current font first.
    ImFont* font = fonts.semibold != nullptr ? fonts.semibold : ImGui::GetFont();
    const float score_width = font->CalcTextSizeA(0.9f * f, FLT_MAX, 0.0f, score.c_str()).x;
    draw_list->AddText(font, 0.9f * f, ImVec2(end.x - S(14) - score_width, p.y + S(13)),
                       ImGui::GetColorU32(view.unlocked ? theme.accent : theme.text_muted), score.c_str());
  }
  const std::string& description =
      !view.unlocked && !view.locked_description.empty() ? view.locked_description : view.description;
  // The wrap width stays at least 1 because ImGui takes 0 as no wrapping.
  draw_list->AddText(fonts.regular, 0.84f * f, ImVec2(column, p.y + S(38)), ImGui::GetColorU32(theme.text_muted),
                     description.c_str(), nullptr, std::max(end.x - S(14) - column, 1.0f));
  if (view.unlocked) {
    draw_list->AddText(fonts.semibold, 0.72f * f, ImVec2(column, end.y - S(22)), ImGui::GetColorU32(theme.accent),
                       "UNLOCKED");
  }
  draw_list->PopClipRect();
}

void Ui::AchievementGrid(const std::vector<AchievementView>& views, int max_columns) {
  EndRows();
  if (views.empty()) return;
  const float available = ImGui::GetContentRegionAvail().x;
  const int columns = AchievementColumns(available, scale, max_columns);
  const float spacing = S(12);
  // The gaps come off before the division: 812 pixels in two columns with a 12-pixel gap give
  // tiles of 400.
  const float tile_width = (available - float(columns - 1) * spacing) / float(columns);
  for (size_t i = 0; i < views.size(); ++i) {
    if (i % columns != 0) ImGui::SameLine(0.0f, spacing);
    ImGui::PushID(static_cast<int>(i));
    AchievementTile(views[i], tile_width);
    ImGui::PopID();
    // Closes each full row and a short last one: five tiles in two columns get this gap after the
    // second, fourth and fifth.
    if ((i + 1) % columns == 0 || i + 1 == views.size()) ImGui::Dummy(ImVec2(0.0f, S(6)));
  }
}

}  // namespace qlx
