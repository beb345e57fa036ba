// The status card and a task's progress bar.
#include "qlx/widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <imgui_internal.h>

#include "qlx/draw_helpers.h"
#include "qlx/task.h"
#include "rex/imgui_compat.h"

namespace qlx {
namespace compat = rex::imgui_compat;
using draw::Add;
using draw::CurrentFontPixels;

namespace {

const ImVec4 kCardTextColour(0.88f, 0.92f, 0.96f, 1.0f);

}  // namespace

std::string TaskProgressText(const std::string& status, float progress) {
  // Negative progress means unknown and leaves out the percentage; 0.42 with "Copying" gives
  // "Copying 42%". The text is held to 159 bytes.
  char text[160];
  if (progress >= 0.0f) {
    std::snprintf(text, sizeof(text), "%s %.0f%%", status.c_str(), progress * 100.0f);
  } else {
    std::snprintf(text, sizeof(text), "%s", status.c_str());
  }
  return text;
}

// ---- Status and progress --------------------------------------------------------------------

void Ui::StatusCard(CardState state, const char* title, const char* detail, float progress) {
  EndRows();
  const qlx::Theme& theme = Theme();
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  // The card's corner is kept because the cursor moves as items are added; the mark, the text and
  // the final position are measured from it.
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  // A state other than ready or busy takes the attention colours, here and for the mark.
  const ImVec4& fill = state == CardState::kReady ? theme.ready_fill
                       : state == CardState::kBusy ? theme.control : theme.attention_fill;
  // Drawn before the text so that it lies beneath it, and therefore at a fixed height of 76 units,
  // before the text's height is known.
  draw_list->AddRectFilled(p, Add(p, ImVec2(w, S(76))), ImGui::GetColorU32(fill), S(12));
  const ImVec2 mark = Add(p, ImVec2(S(34), S(38)));
  if (state == CardState::kBusy) {
    const float t = static_cast<float>(ImGui::GetTime());
    // The arc covers 4.2 radians, about 240 degrees, and its start advances 5 radians a second, a
    // full turn in about 1.26 s. The angle comes from the clock, so frames must keep coming, hence
    // KeepAnimating.
    draw_list->PathArcTo(mark, S(11), 5.0f * t, 5.0f * t + 4.2f, 24);
    draw_list->PathStroke(ImGui::GetColorU32(theme.accent), 0, S(3.5f));
    KeepAnimating();
  } else {
    draw_list->AddCircleFilled(mark, S(12), ImGui::GetColorU32(state == CardState::kReady ? theme.ready_mark : theme.attention_mark),
                               24);
  }
  ImGui::SetCursorScreenPos(Add(p, ImVec2(S(64), S(14))));
  // The group makes the title and what follows one item, so GetItemRectMax below gives the bottom
  // of both.
  ImGui::BeginGroup();
  compat::PushFont(Fonts().semibold, CurrentFontPixels());
  ImGui::TextUnformatted(title != nullptr ? title : "");
  compat::PopFont();
  ImGui::PushStyleColor(ImGuiCol_Text, kCardTextColour);
  if (progress >= 0.0f) {
    // A known progress replaces the detail text. The minimum of 1 matters because ImGui gives zero
    // and negative widths special meanings.
    ImGui::ProgressBar(progress, ImVec2(std::max(w - S(100), 1.0f), S(6)), "");
  } else if (detail != nullptr && detail[0] != '\0') {
    TextWrappedAtBlanks(detail, WrapPosFromScreenX(p.x + w - S(16)));
  }
  ImGui::PopStyleColor();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y;
  // The next item goes 14 units below the card or below the text plus 10, whichever is lower. At
  // scale 1 with p.y 100, a text bottom of 150 gives 190 and one of 200 gives 224.
  ImGui::SetCursorScreenPos(ImVec2(p.x, std::max(bottom + S(10), p.y + S(76)) + S(14)));
  // An empty item makes ImGui count the moved cursor in the window's content size.
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

bool Ui::TaskProgress(Task& task) {
  EndRows();
  if (task.state.load() != static_cast<int32_t>(Task::State::Running)) return false;
  KeepAnimating();
  const float progress = task.Progress();
  const std::string text = TaskProgressText(task.Status(), progress);
  // Leaves 120 units and one item gap for the Cancel button on the same line.
  const float width = std::max(ImGui::GetContentRegionAvail().x - S(120) - ImGui::GetStyle().ItemSpacing.x, 1.0f);
  ImGui::ProgressBar(progress >= 0.0f ? progress : 0.0f, ImVec2(width, 0.0f), text.c_str());
  if (progress < 0.0f) {
    // This ImGui has no indeterminate bar: a band sweeps the empty bar instead.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float span = max.x - min.x;
    const float band = span * 0.25f;
    const float phase = std::fmod(static_cast<float>(ImGui::GetTime()) * 0.8f, 1.0f);
    // The band starts wholly left of the bar and ends wholly right of it: with span 200 and band
    // 50, x0 runs from min.x - 50 to min.x + 200. The clip rectangle hides what lies outside.
    const float x0 = min.x + phase * (span + band) - band;
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->PushClipRect(min, max, true);
    draw_list->AddRectFilled(ImVec2(x0, min.y), ImVec2(x0 + band, max.y),
                             ImGui::GetColorU32(ImGuiCol_PlotHistogram), ImGui::GetStyle().FrameRounding);
    draw_list->PopClipRect();
    const ImVec2 text_size = ImGui::CalcTextSize(text.c_str());
    // The band was painted over the bar's own text, so the text is drawn again, centred.
    draw_list->AddText(ImVec2(min.x + (span - text_size.x) * 0.5f, min.y + (max.y - min.y - text_size.y) * 0.5f),
                       ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
  }
  ImGui::SameLine();
  const bool cancelled = task.cancel.load();
  ImGui::BeginDisabled(cancelled);
  // A click only raises the flag. The button then stays disabled, and the row remains until the
  // task leaves Running.
  if (ImGui::Button("Cancel##task", ImVec2(-FLT_MIN, 0.0f))) task.cancel.store(true);
  ImGui::EndDisabled();
  return true;
}

void Ui::KeepAnimating() { context.animating = true; }

}  // namespace qlx
