// The launcher window's question before Play: a modal with a title, lines, a footnote and its
// buttons, those that play side by side on one row and every other one below on a row of its own.
#include <algorithm>
#include <cfloat>
#include <string>
#include <utility>
#include <vector>

#include "qlx/draw_helpers.h"
#include "qlx/launcher_window.h"
#include "rex/imgui_compat.h"

namespace qlx {

namespace {

namespace compat = rex::imgui_compat;

constexpr const char* kPromptId = "##qlx_prompt";

// Centred, as wide as the viewport allows up to 600 px; false once ImGui has closed it.
bool BeginPromptWindow(const Theme& theme, float s) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(std::min(viewport->Size.x - 40 * s, 600 * s), 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24 * s, 20 * s));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12 * s);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, theme.panel);
  ImGui::PushStyleColor(ImGuiCol_Border, theme.attention_fill);
  const bool open = ImGui::BeginPopupModal(kPromptId, nullptr,
                                           ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                               ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  return open;
}

void DrawPromptText(const Prompt& prompt, const Fonts& fonts, const Theme& theme, float s) {
  compat::PushFont(fonts.bold, 1.2f * draw::CurrentFontPixels());
  ImGui::TextUnformatted(prompt.title.c_str());
  compat::PopFont();
  ImGui::Dummy(ImVec2(0, 6 * s));
  for (const std::string& line : prompt.lines) {
    TextWrappedAtBlanks(line.c_str(), 0.0f);
    ImGui::Dummy(ImVec2(0, 6 * s));
  }
  if (!prompt.footnote.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme.text_muted);
    TextWrappedAtBlanks(prompt.footnote.c_str(), 0.0f);
    ImGui::PopStyleColor();
  }
  ImGui::Dummy(ImVec2(0, 10 * s));
}

bool PromptButtonPressed(Ui& ui, const PromptButton& button, ImVec2 size) {
  const bool pressed =
      button.primary ? ui.AccentButton(button.label.c_str(), size) : ImGui::Button(button.label.c_str(), size);
  ui.NoteAnswer(button.label);
  return pressed;
}

// The buttons that play, sharing the row's width; the index of the one pressed, else -1.
int DrawPlayingButtons(Ui& ui, const std::vector<PromptButton>& buttons, float s) {
  const int playing = static_cast<int>(
      std::count_if(buttons.begin(), buttons.end(), [](const PromptButton& b) { return b.plays; }));
  if (playing == 0) return -1;
  const float w = std::max((ImGui::GetContentRegionAvail().x - float(playing - 1) * 8 * s) / float(playing), 1.0f);
  int chosen = -1;
  int shown = 0;
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (!buttons[i].plays) continue;
    if (shown > 0) ImGui::SameLine(0, 8 * s);
    ImGui::PushID(shown++);
    if (PromptButtonPressed(ui, buttons[i], ImVec2(w, 0))) chosen = static_cast<int>(i);
    ImGui::PopID();
  }
  return chosen;
}

// The other buttons, each across the whole width; the index of the one pressed, else -1.
int DrawOtherButtons(Ui& ui, const std::vector<PromptButton>& buttons) {
  int chosen = -1;
  int other = 0;
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i].plays) continue;
    ImGui::PushID(100 + other++);
    if (PromptButtonPressed(ui, buttons[i], ImVec2(-FLT_MIN, 0))) chosen = static_cast<int>(i);
    ImGui::PopID();
  }
  return chosen;
}

// The button pressed this frame, or the one Escape and B choose; -1 for none.
int ChoosePromptButton(Ui& ui, const Prompt& prompt, float s) {
  int chosen = DrawPlayingButtons(ui, prompt.buttons, s);
  if (const int other = DrawOtherButtons(ui, prompt.buttons); other >= 0) chosen = other;
  if (chosen < 0 && draw::BackOutPressed()) chosen = EscapeButtonIndex(prompt);
  return chosen;
}

}  // namespace

void AddBackButtonWhenAllPlay(Prompt& prompt) {
  const bool all_play =
      std::all_of(prompt.buttons.begin(), prompt.buttons.end(), [](const PromptButton& b) { return b.plays; });
  if (all_play) prompt.buttons.push_back(PromptButton{"Back", false, false, nullptr});
}

int EscapeButtonIndex(const Prompt& prompt) {
  for (size_t i = 0; i < prompt.buttons.size(); ++i) {
    if (!prompt.buttons[i].plays) return static_cast<int>(i);
  }
  return -1;
}

void Launcher::ShowPrompt(Prompt prompt) {
  AddBackButtonWhenAllPlay(prompt);
  prompt_ = std::move(prompt);
  prompt_pending_open_ = true;
  RequestFrameAt(ImGui::GetTime());
}

void Launcher::DrawPrompt() {
  if (!prompt_) return;
  if (prompt_pending_open_) {
    ImGui::OpenPopup(kPromptId);
    prompt_pending_open_ = false;
  }
  if (!BeginPromptWindow(config.theme, scale_)) {
    prompt_.reset();
    return;
  }
  DrawPromptText(*prompt_, config.fonts, config.theme, scale_);
  const int back = EscapeButtonIndex(*prompt_);
  ui_.NoteBackAnswer(back >= 0 ? prompt_->buttons[back].label : std::string());
  const int chosen = ChoosePromptButton(ui_, *prompt_, scale_);
  if (chosen < 0) {
    ImGui::EndPopup();
    return;
  }
  ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  PromptButton button = std::move(prompt_->buttons[chosen]);
  prompt_.reset();
  if (button.action) button.action();
  if (button.plays) {
    play_requested_ = true;
    skip_pre_play_prompt_ = true;
  }
}

}  // namespace qlx
