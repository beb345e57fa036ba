// Rows: the two-column table lines (label and help | control) the pages are built of.
#include "qlx/widgets.h"

#include <cfloat>
#include <string>

#include <imgui_internal.h>

#include "qlx/draw_helpers.h"
#include "rex/imgui_compat.h"

namespace qlx {
namespace compat = rex::imgui_compat;
using draw::CurrentFontPixels;

// The counter goes up with each table and returns to 0 in ResetRows, so the same sequence of
// tables gets the same ids again and ImGui keeps their state.
std::string RowsTableId(int counter) {
  char id[32];
  std::snprintf(id, sizeof(id), "##rows%d", counter);
  return id;
}

// Opens a table if none is open, draws label and help in the left column and leaves the cursor in
// the right one for the caller's control. If ImGui does not begin the table, rows_open stays false
// and everything is laid out below each other without columns.
void Ui::BeginRow(const char* label, const char* help) {
  if (!rows_open) {
    const std::string id = RowsTableId(rows_counter++);
    // The table keeps the padding it began with.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(ImGui::GetStyle().CellPadding.x, S(kRowPaddingY)));
    const bool begun = ImGui::BeginTable(id.c_str(), 2, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_BordersInnerH,
                                         ImVec2(0.0f, 0.0f));
    ImGui::PopStyleVar();
    if (begun) {
      ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthStretch, 0.46f);
      ImGui::TableSetupColumn("control", ImGuiTableColumnFlags_WidthStretch, 0.54f);
      rows_open = true;
    }
  }
  if (rows_open) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
#if defined(CVN_TEST_SEAMS)
    NoteRowStart();
#endif
  }
#if defined(CVN_TEST_SEAMS)
  drawn_labels.emplace_back(label != nullptr ? label : "", help != nullptr ? help : "");
#endif
  // Null and empty help are treated alike.
  const bool has_help = help != nullptr && help[0] != '\0';
  if (label != nullptr && label[0] != '\0') {
    compat::PushFont(Fonts().semibold, CurrentFontPixels());
    // A label and its help text read as one block.
    if (has_help) ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, S(kLabelToHelpGap)));
    ImGui::TextUnformatted(label);
    if (has_help) ImGui::PopStyleVar();
    compat::PopFont();
  }
  if (has_help) {
    ImGui::PushStyleColor(ImGuiCol_Text, Theme().text_muted);
    compat::PushFont(nullptr, 0.84f * Fonts().size);
    // The wrap position is local to the window: the cursor plus the free width, less a gap before
    // the control column.
    TextWrappedAtBlanks(help, ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - S(24));
    compat::PopFont();
    ImGui::PopStyleColor();
  }
  if (rows_open) ImGui::TableSetColumnIndex(1);
  // Fills the column up to its right edge. It holds for one item only, so it must come after the
  // label and help.
  ImGui::SetNextItemWidth(-FLT_MIN);
}

// Does nothing without an open table, so text widgets can call it unconditionally. EndTable may be
// called only after a BeginTable that returned true, which is what rows_open records.
void Ui::EndRows() {
  if (!rows_open) return;
  ImGui::EndTable();
  rows_open = false;
#if defined(CVN_TEST_SEAMS)
  // A bottom above the top marks a row still without an end. The spacing ImGui added below the
  // table is taken off again.
  if (!drawn_rows.empty() && drawn_rows.back().Max.y < drawn_rows.back().Min.y) {
    drawn_rows.back().Max.y = ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y;
  }
#endif
}

// Only forgets the state without ending a table, so an open one must go through EndRows first.
void Ui::ResetRows() {
  rows_open = false;
  rows_counter = 0;
#if defined(CVN_TEST_SEAMS)
  drawn_rows.clear();
  drawn_labels.clear();
#endif
}

#if defined(CVN_TEST_SEAMS)
// A row ends where the next one of its table starts; the last one where the table ends.
void Ui::NoteRowStart() {
  const ImGuiTable* table = ImGui::GetCurrentTable();
  if (table == nullptr) return;
  if (!drawn_rows.empty() && drawn_rows.back().Max.y < drawn_rows.back().Min.y) {
    drawn_rows.back().Max.y = table->RowPosY1;
  }
  // Max.y of -FLT_MAX is the mark for a row whose end is not known yet; the next row or EndRows
  // fills it in.
  drawn_rows.push_back(ImRect(ImVec2(table->OuterRect.Min.x, table->RowPosY1), ImVec2(table->OuterRect.Max.x, -FLT_MAX)));
}
#endif

}  // namespace qlx
