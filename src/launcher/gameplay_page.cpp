// The Gameplay page: the intro, the frame rate, what the game window shows, and the four local
// player names with an edit filter that keeps each name within the game's limits.
#include <algorithm>
#include <cfloat>
#include <cstring>

#include <imgui_internal.h>

#include "launcher/settings_pages.h"
#include "qlx/settings_store.h"
#include "settings/settings.h"

namespace cvn {

const char* PlayerNameMessage(PlayerNameCheck result) {
  switch (result) {
    case PlayerNameCheck::kEmpty:
      return "Enter a name.";
    case PlayerNameCheck::kUnusableCharacter:
      return "That name has a character that cannot be used.";
    case PlayerNameCheck::kTooManyCharacters:
      return "Maximum 15 characters.";
    case PlayerNameCheck::kTooManyBytes:
      return "Name is too long for the game (15-byte limit).";
    case PlayerNameCheck::kValid:
      break;
  }
  return "";
}

int PlayerNameEditFilter(ImGuiInputTextCallbackData* data) {
  auto* edit = static_cast<PlayerNameEdit*>(data->UserData);
  const PlayerNameCheck result =
      CheckTypedPlayerName(std::string_view(data->Buf, static_cast<size_t>(data->BufTextLen)));
  edit->result = result;
  edit->checked = true;
  if (result != PlayerNameCheck::kValid) {
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, edit->value.c_str());
  }
  return 0;
}

PlayerNameCheck SettingsPages::RememberedNameCheck(std::string_view key, std::string_view stored) const {
  const auto remembered = name_checks_.find(key);
  if (remembered == name_checks_.end() || remembered->second.value != stored) return PlayerNameCheck::kValid;
  return remembered->second.result;
}

void SettingsPages::DrawGameplay(qlx::Ui& ui) {
  const GameDefinition& game = sources_.game ? sources_.game() : FindGameDefinition(GameId::Cvn1Gold);
  ui.Toggle("Skip intro", "Start directly at the title screen", keys::kSkipIntro, "Off", "On");
  std::vector<qlx::ChoiceOption> rates;
  for (int32_t rate : FrameRateChoices) rates.push_back({std::to_string(rate), FrameRateLabel(rate, game.native_frame_rate)});
  const std::string rate_help =
      std::to_string(game.native_frame_rate) +
      " FPS is the original game rate. Higher rates speed up gameplay and rendering together, not just presentation; "
      "VSync still applies.";
  ui.Choice("Frame rate", rate_help.c_str(), keys::kFrameRate, rates, 4);
  const std::string title_help =
      "Shows the game's frame rate in the window title: " + RecompiledTitle(game) + " | FPS: 60.00";
  ui.Toggle("Frame rate in title", title_help.c_str(), keys::kShowFps, "Off", "On");
  ui.Toggle("Render resolution in title", "Shows the game's render resolution in the window title",
            keys::kShowRenderResolution, "Off", "On");
  ui.Toggle("Frame counter", "Shows the game's frame rate in the corner. F2 toggles it while playing.",
            keys::kShowFrameCounter, "Hidden", "Shown");
  if (ui.Section("Player names", true)) {
    ui.Caption("Changes the name shown in-game. The same names are used by all three games. Save data is not affected.");
    for (const PlayerNameInfo& row : PlayerNameSetting) {
      const std::string label(row.label);
      const std::string hint(row.system_flag.default_value);
      DrawPlayerNameRow(ui, row.system_flag, label.c_str(), hint.c_str());
    }
  }
  ui.EndRows();
}

void SettingsPages::DrawPlayerNameRow(qlx::Ui& ui, std::string_view key, const char* label, const char* hint) {
  qlx::SettingsStore* store = ui.Settings();
  if (store == nullptr) return;
  const std::string value = store->Get(key, "");
  ui.BeginRow(label, kPlayerNameHelp);
  char buffer[64];
  const size_t length = std::min(value.size(), sizeof(buffer) - 1);
  std::memcpy(buffer, value.data(), length);
  buffer[length] = '\0';
  // An undone edit puts back what the field showed, which is all of any sensible stored name.
  PlayerNameEdit edit;
  edit.value = buffer;
  ImGui::PushID(key.data(), key.data() + key.size());
  ImGui::SetNextItemWidth(-FLT_MIN);
  const bool changed = ImGui::InputTextWithHint("##text", hint, buffer, sizeof(buffer),
                                                ImGuiInputTextFlags_CallbackEdit, PlayerNameEditFilter, &edit);
  // An undone edit leaves the text as it was, which the field may not report as a change; its
  // message must still show.
  if (changed || (edit.checked && edit.result != PlayerNameCheck::kValid)) {
    if (changed) store->Set(key, buffer);
    name_checks_[std::string(key)] = NameCheck{store->Get(key, ""), edit.result};
  }
  const ImVec2 field_top = ImGui::GetItemRectMin();
  ImGui::PopID();
  const std::string stored = store->Get(key, "");
  PlayerNameCheck result = RememberedNameCheck(key, stored);
  if (result == PlayerNameCheck::kValid) result = CheckPlayerName(stored);
  if (result == PlayerNameCheck::kValid) return;
  ui.WarningCaption(PlayerNameMessage(result));
  // The last rows sit at the bottom of the page: what was just typed keeps its field and its
  // message on screen.
  if (changed || edit.checked) {
    ImGui::ScrollToRect(ImGui::GetCurrentWindow(), ImRect(field_top, ImGui::GetItemRectMax()),
                        ImGuiScrollFlags_KeepVisibleEdgeY);
  }
}

}  // namespace cvn
