#pragma once

#include <string>

#include <imgui.h>

namespace qlx {

// Named keys in the 1.92 numbering (the kit's compat key table uses the same values).
inline constexpr ImGuiKey kKeyTab = 512;
inline constexpr ImGuiKey kKeyEnter = 525;
inline constexpr ImGuiKey kKeyEscape = 526;
inline constexpr ImGuiKey kKeyS = 564;
inline constexpr ImGuiKey kKeyLeftCtrl = 527;
inline constexpr ImGuiKey kKeyRightCtrl = 531;
inline constexpr ImGuiKey kKeyKeypadEnter = 627;
inline constexpr ImGuiKey kKeyGamepadStart = 632;
// The keys a key capture may return: the keyboard keys before the gamepad ones.
inline constexpr ImGuiKey kFirstCapturableKey = kKeyTab;
inline constexpr ImGuiKey kLastCapturableKey = 631;

// The Windows virtual-key code of a named key, 0 for keys without one.
int ImGuiKeyToVirtualKey(ImGuiKey key);

// A short name for showing a key ("Enter", "A", "F5", "Keypad 4"); empty when unnamed.
std::string KeyDisplayName(ImGuiKey key);

}  // namespace qlx
