// The controls of a row: segments, choices, toggles, sliders, text fields, buttons and the
// question a button asks before it acts.
#include "qlx/widgets.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <string>
#include <utility>

#include <imgui_internal.h>

#include "qlx/draw_helpers.h"
#include "qlx/settings_store.h"
#include "rex/imgui_compat.h"

namespace qlx {
namespace compat = rex::imgui_compat;
using draw::BackOutPressed;
using draw::CurrentFontPixels;

namespace {

// Pushes four colours, and PopAccentColours pops exactly four, so a colour added here needs the
// count there raised too. Both calls must sit in the same ID and window scope around the button
// they tint.
void PushAccentColours(const qlx::Theme& theme) {
  ImGui::PushStyleColor(ImGuiCol_Button, theme.accent);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme.accent_hovered);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme.accent_hovered);
  ImGui::PushStyleColor(ImGuiCol_Text, theme.on_accent);
}
void PopAccentColours() { ImGui::PopStyleColor(4); }

// The range form of PushID is used because a string_view need not end in a NUL byte.
void PushKeyId(std::string_view key) { ImGui::PushID(key.data(), key.data() + key.size()); }

}  // namespace

// Returns -1 when no option holds the stored value. The loop does not stop at a match, so with
// duplicate values the last one wins: values a, b, a and current a give 2.
int SelectedOptionIndex(const std::vector<ChoiceOption>& options, std::string_view current) {
  int selected = -1;
  for (size_t i = 0; i < options.size(); ++i) {
    if (options[i].value == current) selected = static_cast<int>(i);
  }
  return selected;
}

// A negative limit always means a combo. It is tested first because the cast would turn -1 into a
// huge number and choose segments instead. With a limit of 3, three options stay segments and four
// become a combo.
bool ChoiceUsesCombo(size_t option_count, int max_segments) {
  return max_segments < 0 || static_cast<size_t>(max_segments) < option_count;
}

// Rounds to the nearest step counted from min, not from zero. With min 0, max 13 and step 5, 7
// gives 9 - 4 = 5, 8 gives 10, and 13 would give 15 and is held to 13. A step below 2 leaves the
// value as it came, without clamping.
int SnapSliderValue(int value, int min, int max, int step) {
  if (step < 2) return value;
  // The sums are made in 64 bits, so a range close to the limits of int does not overflow before
  // the clamps are applied.
  const int64_t offset = int64_t(value) - min + step / 2;
  const int64_t snapped = offset - offset % step;
  if (min + snapped > max) return max;
  if (snapped < 0) return min;
  return static_cast<int>(min + snapped);
}

// Pressing the segment that is already selected counts as no change: (2, 2) gives -1 and (2, 0)
// gives 2. With nothing selected (-1), a press on any segment counts.
int SegmentedResult(int pressed, int selected) { return pressed >= 0 && pressed != selected ? pressed : -1; }

// Without a callback in the context the toast is dropped silently.
void Ui::ShowToast(std::string text, double seconds, ToastKind kind) {
  if (context.show_toast) context.show_toast(std::move(text), seconds, kind);
}

int Ui::Segmented(const char* id, const std::vector<std::string>& labels, int selected) {
  // Stops before the division by the label count below, and before anything is pushed.
  if (labels.empty()) return -1;
  ImGui::PushID(id);
  const float spacing = S(6);
  const float n = static_cast<float>(labels.size());
  // The gaps are taken off before the split: 312 pixels free, a spacing of 6 and three labels give
  // (312 - 12) / 3 = 100 each. The floor of 1 matters because ImGui reads a width of 0 as
  // automatic and a negative one as measured from the right edge.
  const float width = std::max((ImGui::GetContentRegionAvail().x - (n - 1.0f) * spacing) / n, 1.0f);
  int pressed = -1;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) ImGui::SameLine(0.0f, spacing);
    // The index as id keeps segments with equal or empty labels apart; Toggle can pass two empty
    // ones.
    ImGui::PushID(static_cast<int>(i));
    const bool is_selected = static_cast<int>(i) == selected;
    if (is_selected) PushAccentColours(Theme());
    if (ImGui::Button(labels[i].c_str(), ImVec2(width, 0.0f))) pressed = static_cast<int>(i);
    if (is_selected) PopAccentColours();
    ImGui::PopID();
  }
  ImGui::PopID();
  return SegmentedResult(pressed, selected);
}

bool Ui::AccentButton(const char* label, ImVec2 size) {
  PushAccentColours(Theme());
  const bool pressed = ImGui::Button(label, size);
  PopAccentColours();
  return pressed;
}

// Returns true only in the frame in which a different option was stored. Without a store the
// fallback is shown as selected and presses change nothing.
bool Ui::Choice(const char* label, const char* help, std::string_view key, std::string_view fallback,
                const std::vector<ChoiceOption>& options, int max_segments) {
  // This must come before BeginRow: ChoiceCombo begins its own row, and a second one would leave
  // an empty line.
  if (ChoiceUsesCombo(options.size(), max_segments)) return ChoiceCombo(label, help, key, fallback, options);
  BeginRow(label, help);
  SettingsStore* store = Settings();
  const std::string current = store != nullptr ? store->Get(key, fallback) : std::string(fallback);
  std::vector<std::string> labels;
  labels.reserve(options.size());
  for (const ChoiceOption& option : options) labels.push_back(option.label);
  // The labels were copied in the order of the options, so the index that comes back also indexes
  // options.
  const int pressed = Segmented(std::string(key).c_str(), labels, SelectedOptionIndex(options, current));
  if (pressed < 0 || store == nullptr) return false;
  store->Set(key, options[pressed].value);
  return true;
}

bool Ui::ChoiceCombo(const char* label, const char* help, std::string_view key, std::string_view fallback,
                     const std::vector<ChoiceOption>& options) {
  BeginRow(label, help);
  SettingsStore* store = Settings();
  const std::string current = store != nullptr ? store->Get(key, fallback) : std::string(fallback);
  const int selected = SelectedOptionIndex(options, current);
  // A stored value that matches no option is shown as it stands, so the user still sees what is
  // set.
  const std::string& preview = selected >= 0 ? options[selected].label : current;
  bool changed = false;
  // The combo's own label is the same hidden text for each setting; the key on the ID stack tells
  // them apart.
  PushKeyId(key);
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (ImGui::BeginCombo("##combo", preview.c_str(), ImGuiComboFlags_HeightLarge)) {
    for (size_t i = 0; i < options.size(); ++i) {
      const bool is_current = options[i].value == current;
      ImGui::PushID(static_cast<int>(i));
      // Selectable stands first in the condition because it also draws the entry; the tests after
      // it only decide whether the press is stored.
      if (ImGui::Selectable(options[i].label.c_str(), is_current) && !is_current && store != nullptr) {
        store->Set(key, options[i].value);
        changed = true;
      }
      // Acts on the last submitted item, so it has to follow the Selectable. The list then opens
      // with the focus on the current value.
      if (is_current) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::PopID();
  return changed;
}

bool Ui::Toggle(const char* label, const char* help, std::string_view key, bool fallback, const char* off_label,
                const char* on_label) {
  BeginRow(label, help);
  SettingsStore* store = Settings();
  const bool value = store != nullptr ? store->GetBool(key, fallback) : fallback;
  // Index 0 is off and 1 is on. A null label becomes an empty one, since a std::string cannot be
  // built from a null pointer.
  const int pressed = Segmented(std::string(key).c_str(), {off_label != nullptr ? off_label : "",
                                                           on_label != nullptr ? on_label : ""},
                                value ? 1 : 0);
  if (pressed < 0 || store == nullptr) return false;
  // The store supplies the words for true and false, so the text written is the one it is set up
  // with.
  store->Set(key, pressed == 1 ? store->true_text : store->false_text);
  return true;
}

bool Ui::SliderInt(const char* label, const char* help, std::string_view key, int fallback, int min, int max,
                   const char* format, int step) {
  BeginRow(label, help);
  SettingsStore* store = Settings();
  int value = store != nullptr ? store->GetInt(key, fallback) : fallback;
  bool changed = false;
  PushKeyId(key);
  ImGui::SetNextItemWidth(-FLT_MIN);
  // AlwaysClamp also holds numbers typed into the slider to the range. ImGui hands back unsnapped
  // values; the snapping happens on storing and shows in the next frame, when the value is read
  // back. With min 0 and step 5, a drag to 12 is stored as 10.
  if (ImGui::SliderInt("##slider", &value, min, max, format, ImGuiSliderFlags_AlwaysClamp) && store != nullptr) {
    store->Set(key, std::to_string(SnapSliderValue(value, min, max, step)));
    changed = true;
  }
  ImGui::PopID();
  return changed;
}

bool Ui::SliderFloat(const char* label, const char* help, std::string_view key, float fallback, float min,
                     float max, const char* format) {
  BeginRow(label, help);
  SettingsStore* store = Settings();
  float value = store != nullptr ? store->GetFloat(key, fallback) : fallback;
  bool changed = false;
  PushKeyId(key);
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (ImGui::SliderFloat("##slider", &value, min, max, format, ImGuiSliderFlags_AlwaysClamp) && store != nullptr) {
    store->SetFloat(key, value, 2);
    changed = true;
  }
  ImGui::PopID();
  return changed;
}

bool Ui::TextField(const char* label, const char* help, std::string_view key, const char* hint) {
  BeginRow(label, help);
  SettingsStore* store = Settings();
  char buffer[2048];
  const std::string text = store != nullptr ? store->Get(key, "") : std::string();
  // One byte is kept for the terminator, which std::string::copy does not write, so at most 2047
  // bytes are shown.
  const size_t length = std::min(text.size(), sizeof(buffer) - 1);
  text.copy(buffer, length);
  buffer[length] = '\0';
  bool changed = false;
  PushKeyId(key);
  ImGui::SetNextItemWidth(-FLT_MIN);
  // The buffer is refilled from the store in each frame. This does not disturb typing, because
  // ImGui edits its own copy while the field is active.
  if (ImGui::InputTextWithHint("##text", hint != nullptr ? hint : "", buffer, sizeof(buffer)) && store != nullptr) {
    store->Set(key, buffer);
    changed = true;
  }
  ImGui::PopID();
  return changed;
}

void Ui::ValueRow(const char* label, const char* value) {
  BeginRow(label, nullptr);
  ImGui::PushStyleColor(ImGuiCol_Text, Theme().text_muted);
  TextWrappedAtBlanks(value, 0.0f);
  ImGui::PopStyleColor();
  // Must directly follow the text, whose rectangle it reads as that of the last item. Popping a
  // colour submits no item.
  FocusableText(label);
}

// The text just drawn takes the keyboard and controller focus as a stop of its own (the page
// scrolls to it). A page that begins with one is entered on it, as on any first row: a press
// there changes nothing, where the first control below it would change at once.
void Ui::FocusableText(const char* id) {
  const ImRect text(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  const ImGuiID item = ImGui::GetID(id != nullptr && id[0] != '\0' ? id : "##text");
  // ItemAdd offers the text to navigation and returns false when it is clipped, in which case
  // there is no ring to draw.
  if (!ImGui::ItemAdd(text, item)) return;
  const ImVec2 margin(S(6), S(4));
  ImGui::RenderNavHighlight(ImRect(ImVec2(text.Min.x - margin.x, text.Min.y - margin.y),
                                   ImVec2(text.Max.x + margin.x, text.Max.y + margin.y)),
                            item);
}

bool Ui::ButtonRow(const char* label, const char* help, const char* button_label, bool accent) {
  BeginRow(label, help);
  if (accent) PushAccentColours(Theme());
  const bool pressed = ImGui::Button(button_label, ImVec2(-FLT_MIN, 0.0f));
  if (accent) PopAccentColours();
  // Skipped in the frame of a press, so that the button is still the last item when this returns:
  // WatchOpen takes its id from there.
  if (!pressed) DrawOpenFailureUnderButton();
  return pressed;
}

bool Ui::ConfirmButtonRow(const char* label, const char* help, const char* button_label, const char* question,
                          const char* confirm_label, const char* cancel_label) {
  BeginRow(label, help);
  // The scope covers the button, OpenPopup and BeginPopupModal. The popup opens only if the last
  // two see the same ID stack, and the label keeps two such rows on a page apart.
  ImGui::PushID(label);
  // A stable id, whatever the label says: the focus comes back to it when the question closes.
  const std::string button_id = std::string(button_label) + "###open";
  if (ImGui::Button(button_id.c_str(), ImVec2(-FLT_MIN, 0.0f))) ImGui::OpenPopup("##confirm");
  // Serves a request left by an earlier frame, as the answers are handled further down. It submits
  // no item, so the id read next is still the button's.
  RefocusWhenAsked();
  const ImGuiID open_id = ImGui::GetItemID();
  // A window takes its padding when it begins, so the style is needed only around BeginPopupModal.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(S(24), S(20)));
  const bool open = ImGui::BeginPopupModal(
      "##confirm", nullptr,
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar();
  bool confirmed = false;
  if (open) {
    compat::PushFont(Fonts().semibold, CurrentFontPixels());
    ImGui::TextUnformatted(question);
    compat::PopFont();
    // Sets the least width of the auto-sized window and the gap between question and buttons.
    ImGui::Dummy(ImVec2(S(320), S(6)));
    if (AccentButton(confirm_label, ImVec2(S(150), 0.0f))) {
      ImGui::CloseCurrentPopup();
      confirmed = true;
    }
    NoteAnswer(confirm_label);
    ImGui::SameLine();
    // The default focus set below goes to the last item, so no other item may be submitted between
    // this button and that call.
    const bool cancelled = ImGui::Button(cancel_label, ImVec2(S(150), 0.0f));
    NoteAnswer(cancel_label);
    NoteBackAnswer(cancel_label);
    // A question opens on its harmless answer: one Enter or A must not confirm it.
    ImGui::SetItemDefaultFocus();
    if (cancelled) {
      ImGui::CloseCurrentPopup();
    }
    // A pressed button takes precedence over backing out in the same frame.
    const bool backed_out = !confirmed && !cancelled && BackOutPressed();
    if (backed_out) {
      ImGui::CloseCurrentPopup();
      // The Escape that closed the question must not also quit the launcher.
      ConsumeKeyPress();
    }
    // Answered by keys or a controller, the focus goes back to the button that asked.
    if ((confirmed || cancelled || backed_out) && (backed_out || !GImGui->NavDisableHighlight)) refocus_id_ = open_id;
    ImGui::EndPopup();
  }
  ImGui::PopID();
  return confirmed;
}

bool Ui::ShowLauncherRow(const BoolSettingKey& key) {
  return Toggle("Show this launcher", "Off starts the game directly. Hold Shift while starting to bring it back.",
                key, "Off", "At startup");
}

// The question returns true for a single frame, so one answer resets once.
void Ui::ResetSettingsRow() {
  if (!ConfirmButtonRow("Reset settings", "Put every setting back to its default.", "Reset all settings",
                        "Put every setting back to its default?", "Reset", "Cancel")) {
    return;
  }
  // The store is reset before the callback runs, so the callback finds the defaults in place.
  // Callback and toast follow even without a store.
  if (SettingsStore* store = Settings()) store->ResetToDefaults();
  if (context.after_reset) context.after_reset();
  ShowToast("Settings reset to defaults.", 4.0);
}

}  // namespace qlx
