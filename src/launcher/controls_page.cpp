// The Controls page: keyboard play next to the controller, a reset of the key bindings, and one
// key row per controller input whose key is changed by capturing the next key press.
#include <algorithm>
#include <vector>

#include "launcher/settings_pages.h"
#include "qlx/settings_store.h"
#include "rex/imgui_compat.h"
#include "rex/ui/key_combination.h"
#include "settings/settings.h"

namespace cvn {

namespace {

namespace compat = rex::imgui_compat;

// Keys that no binding may use, whether captured on the page or read from the stored settings. F2
// and F11, for example, already switch the frame counter and the display mode during play.
constexpr compat::Key kReservedKeys[] = {compat::Key_Escape, compat::Key_F2,  compat::Key_F3,
                                         compat::Key_F4,     compat::Key_F7,  compat::Key_F10,
                                         compat::Key_F11,    compat::Key_F12, compat::Key_GraveAccent};

// Accepts either the combined modifier flag or one of the two physical keys, so a modifier counts
// if only one of these sources reports it. CtrlHeld and AltHeld work the same way.
bool ShiftHeld(const ImGuiIO& io) {
  return io.KeyShift || compat::IsKeyDown(compat::Key_LeftShift) || compat::IsKeyDown(compat::Key_RightShift);
}
bool CtrlHeld(const ImGuiIO& io) {
  return io.KeyCtrl || compat::IsKeyDown(compat::Key_LeftCtrl) || compat::IsKeyDown(compat::Key_RightCtrl);
}
bool AltHeld(const ImGuiIO& io) {
  return io.KeyAlt || compat::IsKeyDown(compat::Key_LeftAlt) || compat::IsKeyDown(compat::Key_RightAlt);
}

}  // namespace

std::optional<std::string_view> BindingKeyName(int32_t key) {
  return rex::ui::KeyNameOf(static_cast<compat::Key>(key));
}

std::optional<int32_t> BindingKeyFromName(std::string_view name) {
  const rex::ui::NamedKey* named = rex::ui::FindNamedKey(name);
  if (named == nullptr) return std::nullopt;
  return static_cast<int32_t>(named->key);
}

bool IsReservedBindingKey(int32_t key) {
  for (compat::Key reserved : kReservedKeys) {
    if (reserved == key) return true;
  }
  return false;
}

// The parse result is tested first because the second half dereferences it. Only the main key is
// compared with the reserved list, so adding a modifier does not free a reserved key: Shift+F2 is
// refused just like F2.
bool IsValidKeyCombination(std::string_view combination) {
  const std::optional<rex::ui::KeyCombination> parsed = rex::ui::ParseKeyCombination(combination);
  return parsed.has_value() && !IsReservedBindingKey(parsed->key->key);
}

// All or nothing: a single invalid combination discards the whole stored binding in favour of the
// defaults. The emptiness test is needed because all_of is true for an empty list, which would
// otherwise return a blank binding.
std::string EffectiveBinding(std::string_view stored, std::string_view defaults) {
  const std::vector<std::string_view> combinations = rex::ui::SplitKeyBinding(stored);
  const bool valid = !combinations.empty() && std::all_of(combinations.begin(), combinations.end(), IsValidKeyCombination);
  return std::string(valid ? stored : defaults);
}

std::string ShownBinding(std::string_view binding) {
  std::string shown;
  for (const std::string_view part : rex::ui::SplitKeyBinding(binding)) {
    if (!shown.empty()) shown += " or ";
    shown += part;
  }
  return shown;
}

// The modifier order is fixed, so the same keys give the same text: Shift and Alt held with a key
// named K give "Shift+Alt+K".
std::string CapturedBinding(std::string_view key_name, bool shift, bool ctrl, bool alt) {
  std::string text;
  if (shift) text += "Shift+";
  if (ctrl) text += "Ctrl+";
  if (alt) text += "Alt+";
  text += key_name;
  return text;
}

void SettingsPages::DrawControls(qlx::Ui& ui) {
  ui.ValueRow("Controller", "Automatic: Xbox controllers work without setup.");
  ui.Toggle("Keyboard", "Use the keyboard for gameplay controls together with the controller.", keys::kMnkMode, "Off",
            "On");
  if (ui.ConfirmButtonRow("Keyboard defaults", "Puts the keyboard controls back to their standard layout.",
                          "Reset to defaults", "Put every key back to its default?", "Reset", "Cancel")) {
    if (qlx::SettingsStore* store = ui.Settings()) {
      // Writes the default text into every flag rather than removing the stored entries.
      for (const KeyBindingInfo& row : KeyBindingRow) store->Set(row.flag, std::string(row.default_keys));
    }
    ui.ShowToast(kKeyboardResetToast, 4.0);
  }
  if (ui.Section("Keyboard controls", true)) {
    ui.Caption("Click a key, then press the new one. Esc cancels.");
    DrawKeyRows(ui);
  }
  ui.EndRows();
}

void SettingsPages::DrawKeyRows(qlx::Ui& ui) {
  qlx::SettingsStore* store = ui.Settings();
  // Leaves before BeginDisabled, so the disabled block is not left open.
  if (store == nullptr) return;
  const bool enabled = store->Value(keys::kMnkMode);
  ImGui::BeginDisabled(!enabled);
  for (const KeyBindingInfo& row : KeyBindingRow) {
    // The label is also what capture_id is compared with, so each row needs its own.
    const std::string label(row.label);
    // A flag with nothing stored reads as empty text, for which EffectiveBinding returns the
    // defaults.
    const std::string shown = ShownBinding(EffectiveBinding(store->Get(row.flag, ""), row.default_keys));
    // A capture begun before the keyboard was switched off must not change a greyed-out row.
    if (!enabled && ui.capture_id == label) ui.capture_id.clear();
    const std::optional<ImGuiKey> key = ui.KeyRow(label.c_str(), nullptr, shown);
    if (!key) continue;
    const std::optional<std::string_view> name = BindingKeyName(*key);
    const ImGuiIO& io = ImGui::GetIO();
    const std::string captured = name ? CapturedBinding(*name, ShiftHeld(io), CtrlHeld(io), AltHeld(io)) : "";
    // The rule the stored bindings are read by: what it would not keep is never stored.
    if (!IsValidKeyCombination(captured)) {
      ui.ShowToast(kKeyUnusableToast, 4.0, qlx::ToastKind::kFailure);
      continue;
    }
    // Replaces the whole binding: a row that showed two alternatives joined by "or" holds just the
    // captured combination afterwards.
    store->Set(row.flag, captured);
  }
  ui.EndRows();
  ImGui::EndDisabled();
}

}  // namespace cvn
