// The page's words: headings, notes, captions and sections.
#include "qlx/widgets.h"

#include <string>

#include "qlx/draw_helpers.h"
#include "rex/imgui_compat.h"

namespace qlx {
namespace compat = rex::imgui_compat;
using draw::CurrentFontPixels;

// ---- Text -----------------------------------------------------------------------------------

void Ui::Heading(const char* text) {
  // Closes the open table first; otherwise the heading would land in the control cell of the last
  // row.
  EndRows();
  ImGui::Dummy(ImVec2(0.0f, S(4)));
  compat::PushFont(Fonts().semibold, 1.1f * Fonts().size);
  ImGui::TextUnformatted(text != nullptr ? text : "");
  compat::PopFont();
}

void Ui::Note(const char* text) {
  EndRows();
  ImGui::PushStyleColor(ImGuiCol_Text, Theme().text_muted);
  TextWrappedAtBlanks(text, 0.0f);
  ImGui::PopStyleColor();
}

void Ui::Caption(const char* text) { CaptionIn(Theme().text_muted, text); }

void Ui::WarningCaption(const char* text) { CaptionIn(Theme().attention_mark, text); }

// Does not end the rows, so a caption called after a control stays in that control's cell. The
// colour and font pushed here are also what the wrapping measures with.
void Ui::CaptionIn(const ImVec4& colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  compat::PushFont(nullptr, 0.84f * Fonts().size);
  TextWrappedAtBlanks(text, 0.0f);
  compat::PopFont();
  ImGui::PopStyleColor();
}

void Ui::CaptionLink(const char* text, const std::string& link) {
  // The draw list takes the final size, so the scale is multiplied in here: 0.84 * 20 * 1.5 =
  // 25.2.
  const float size = 0.84f * Fonts().size * scale;
  ImFont* font = ImGui::GetFont();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = LinkText(ImGui::GetWindowDrawList(), "##caption_link", pos, font, size,
                               ImGui::GetColorU32(Theme().text_muted), text, link);
  // Must be read before Dummy, which becomes the last item. Dummy reserves the room, as LinkText
  // moves no layout cursor.
  const ImGuiID item = ImGui::GetItemID();
  ImGui::Dummy(ImVec2(width, size));
  if (const std::string* failure = OpenFailureOf(item)) WarningCaption(failure->c_str());
}

void Ui::Gap(float height) {
  EndRows();
  ImGui::Dummy(ImVec2(0.0f, S(height)));
}

bool Ui::Section(const char* title, bool default_open) {
  EndRows();
  ImGui::Dummy(ImVec2(0.0f, S(4)));
  compat::PushFont(Fonts().semibold, CurrentFontPixels());
  // The default applies until ImGui has a stored state for this header. CollapsingHeader needs no
  // TreePop, so the caller just skips the content on false.
  const bool open = ImGui::CollapsingHeader(title, default_open ? ImGuiTreeNodeFlags_DefaultOpen : 0);
  compat::PopFont();
  return open;
}

}  // namespace qlx
