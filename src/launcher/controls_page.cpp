// The Controls page: keyboard play next to the controller, a reset of the key bindings, and one
// key row per controller input whose key is changed by capturing the next key press.
#include <array>

#include "launcher/settings_pages.h"
#include "qlx/settings_store.h"
#include "rex/imgui_compat.h"
#include "settings/settings.h"

namespace cvn {

namespace {

namespace compat = rex::imgui_compat;

struct KeyName {
  compat::Key key;
  const char* name;
};

// The keyboard keys a binding can name; every other keyboard key (the modifiers, Menu, the
// keypad's decimal and equals keys, the application keys, Oem102) has no binding name.
constexpr KeyName kKeyNames[] = {
    {compat::Key_Tab, "Tab"},
    {compat::Key_LeftArrow, "Left"},
    {compat::Key_RightArrow, "Right"},
    {compat::Key_UpArrow, "Up"},
    {compat::Key_DownArrow, "Down"},
    {compat::Key_PageUp, "PageUp"},
    {compat::Key_PageDown, "PageDown"},
    {compat::Key_Home, "Home"},
    {compat::Key_End, "End"},
    {compat::Key_Insert, "Insert"},
    {compat::Key_Delete, "Delete"},
    {compat::Key_Backspace, "Backspace"},
    {compat::Key_Space, "Space"},
    {compat::Key_Enter, "Return"},
    {compat::Key_Escape, "Escape"},
    {compat::Key_0, "0"}, {compat::Key_1, "1"}, {compat::Key_2, "2"}, {compat::Key_3, "3"}, {compat::Key_4, "4"},
    {compat::Key_5, "5"}, {compat::Key_6, "6"}, {compat::Key_7, "7"}, {compat::Key_8, "8"}, {compat::Key_9, "9"},
    {compat::Key_A, "A"}, {compat::Key_B, "B"}, {compat::Key_C, "C"}, {compat::Key_D, "D"}, {compat::Key_E, "E"},
    {compat::Key_F, "F"}, {compat::Key_G, "G"}, {compat::Key_H, "H"}, {compat::Key_I, "I"}, {compat::Key_J, "J"},
    {compat::Key_K, "K"}, {compat::Key_L, "L"}, {compat::Key_M, "M"}, {compat::Key_N, "N"}, {compat::Key_O, "O"},
    {compat::Key_P, "P"}, {compat::Key_Q, "Q"}, {compat::Key_R, "R"}, {compat::Key_S, "S"}, {compat::Key_T, "T"},
    {compat::Key_U, "U"}, {compat::Key_V, "V"}, {compat::Key_W, "W"}, {compat::Key_X, "X"}, {compat::Key_Y, "Y"},
    {compat::Key_Z, "Z"},
    {compat::Key_F1, "F1"}, {compat::Key_F2, "F2"}, {compat::Key_F3, "F3"}, {compat::Key_F4, "F4"},
    {compat::Key_F5, "F5"}, {compat::Key_F6, "F6"}, {compat::Key_F7, "F7"}, {compat::Key_F8, "F8"},
    {compat::Key_F9, "F9"}, {compat::Key_F10, "F10"}, {compat::Key_F11, "F11"}, {compat::Key_F12, "F12"},
    {compat::Key_F13, "F13"}, {compat::Key_F14, "F14"}, {compat::Key_F15, "F15"}, {compat::Key_F16, "F16"},
    {compat::Key_F17, "F17"}, {compat::Key_F18, "F18"}, {compat::Key_F19, "F19"}, {compat::Key_F20, "F20"},
    {compat::Key_F21, "F21"}, {compat::Key_F22, "F22"}, {compat::Key_F23, "F23"}, {compat::Key_F24, "F24"},
    {compat::Key_Apostrophe, "Quote"},
    {compat::Key_Comma, "Comma"},
    {compat::Key_Minus, "Minus"},
    {compat::Key_Period, "Period"},
    {compat::Key_Slash, "Slash"},
    {compat::Key_Semicolon, "Semicolon"},
    {compat::Key_Equal, "Plus"},
    {compat::Key_LeftBracket, "LBracket"},
    {compat::Key_Backslash, "Backslash"},
    {compat::Key_RightBracket, "RBracket"},
    {compat::Key_GraveAccent, "Backtick"},
    {compat::Key_CapsLock, "CapsLock"},
    {compat::Key_ScrollLock, "ScrollLock"},
    {compat::Key_NumLock, "NumLock"},
    {compat::Key_PrintScreen, "PrintScreen"},
    {compat::Key_Pause, "Pause"},
    {compat::Key_Keypad0, "Numpad0"}, {compat::Key_Keypad1, "Numpad1"}, {compat::Key_Keypad2, "Numpad2"},
    {compat::Key_Keypad3, "Numpad3"}, {compat::Key_Keypad4, "Numpad4"}, {compat::Key_Keypad5, "Numpad5"},
    {compat::Key_Keypad6, "Numpad6"}, {compat::Key_Keypad7, "Numpad7"}, {compat::Key_Keypad8, "Numpad8"},
    {compat::Key_Keypad9, "Numpad9"},
    {compat::Key_KeypadDivide, "NumpadSlash"},
    {compat::Key_KeypadMultiply, "NumpadStar"},
    {compat::Key_KeypadSubtract, "NumpadMinus"},
    {compat::Key_KeypadAdd, "NumpadPlus"},
    {compat::Key_KeypadEnter, "NumpadEnter"},
};

constexpr compat::Key kReservedKeys[] = {compat::Key_Escape, compat::Key_F2,  compat::Key_F3,
                                         compat::Key_F4,     compat::Key_F7,  compat::Key_F10,
                                         compat::Key_F11,    compat::Key_F12, compat::Key_GraveAccent};

constexpr std::string_view kModifiers[] = {"Alt", "Ctrl", "Shift", "Control"};

std::string_view TrimEnds(std::string_view text) { return TrimBlanks(text); }

// Calls `each` with every comma-separated combination of a binding text, as written.
template <typename Each>
bool ForEachCombination(std::string_view binding, Each each) {
  size_t start = 0;
  while (true) {
    const size_t comma = binding.find(',', start);
    const std::string_view part = binding.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!each(part)) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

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
  for (const KeyName& entry : kKeyNames) {
    if (entry.key == key) return std::string_view(entry.name);
  }
  return std::nullopt;
}

std::optional<int32_t> BindingKeyFromName(std::string_view name) {
  for (const KeyName& entry : kKeyNames) {
    if (entry.name == name) return static_cast<int32_t>(entry.key);
  }
  return std::nullopt;
}

bool IsReservedBindingKey(int32_t key) {
  for (compat::Key reserved : kReservedKeys) {
    if (reserved == key) return true;
  }
  return false;
}

bool IsValidKeyCombination(std::string_view combination) {
  std::string_view rest = TrimEnds(combination);
  if (rest.empty()) return false;
  for (bool took = true; took;) {
    took = false;
    for (std::string_view modifier : kModifiers) {
      if (rest.size() > modifier.size() && rest.substr(0, modifier.size()) == modifier && rest[modifier.size()] == '+') {
        rest.remove_prefix(modifier.size() + 1);
        took = true;
        break;
      }
    }
  }
  if (rest.empty()) return false;  // ends with "+"
  const std::optional<int32_t> key = BindingKeyFromName(rest);
  return key.has_value() && !IsReservedBindingKey(*key);
}

std::string EffectiveBinding(std::string_view stored, std::string_view defaults) {
  const bool valid = ForEachCombination(stored, [](std::string_view part) { return IsValidKeyCombination(part); });
  return std::string(valid ? stored : defaults);
}

std::string ShownBinding(std::string_view binding) {
  std::string shown;
  ForEachCombination(binding, [&](std::string_view part) {
    if (!shown.empty()) shown += " or ";
    shown += TrimEnds(part);
    return true;
  });
  return shown;
}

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
  ui.Toggle("Keyboard", "Use the keyboard for gameplay controls together with the controller.", "mnk_mode", true, "Off",
            "On");
  if (ui.ConfirmButtonRow("Keyboard defaults", "Puts the keyboard controls back to their standard layout.",
                          "Reset to defaults", "Put every key back to its default?", "Reset", "Cancel")) {
    if (qlx::SettingsStore* store = ui.Settings()) {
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
  if (store == nullptr) return;
  const bool enabled = store->GetBool("mnk_mode", true);
  ImGui::BeginDisabled(!enabled);
  for (const KeyBindingInfo& row : KeyBindingRow) {
    const std::string label(row.label);
    const std::string shown = ShownBinding(EffectiveBinding(store->Get(row.flag, ""), row.default_keys));
    // A capture begun before the keyboard was switched off must not change a greyed-out row.
    if (!enabled && ui.capture_id == label) ui.capture_id.clear();
    const std::optional<ImGuiKey> key = ui.KeyRow(label.c_str(), nullptr, shown);
    if (!key) continue;
    const std::optional<std::string_view> name = BindingKeyName(*key);
    if (!name || IsReservedBindingKey(*key)) {
      ui.ShowToast(kKeyUnusableToast, 4.0, qlx::ToastKind::kFailure);
      continue;
    }
    const ImGuiIO& io = ImGui::GetIO();
    store->Set(row.flag, CapturedBinding(*name, ShiftHeld(io), CtrlHeld(io), AltHeld(io)));
  }
  ui.EndRows();
  ImGui::EndDisabled();
}

}  // namespace cvn
