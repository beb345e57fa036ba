#pragma once

// Key texts as the kit's key binds and the keyboard controls (the "keybind_" flags) store them,
// read by one grammar, so that what a settings page accepts is what the kit reads.
//
// A binding text is one or more key combinations separated by commas ("Semicolon,Space"). A
// combination is zero or more modifiers ("Alt", "Ctrl", "Shift" or "Control"), each followed by
// "+", then a key name ("Shift+Up"). Modifiers and names are compared exactly: "ctrl+K", "k" and
// other spellings of a name ("Esc", "Enter") name no key. Blanks (U+0020) may stand at either end
// of a combination and nowhere else.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "rex/imgui_compat.h"
#include "rex/ui/virtual_key.h"

namespace rex::ui {

// A key that key texts can name: the ImGui named key it is pressed as, and the Windows virtual
// key the kit's key events carry for it. Two keys may share a virtual key (Return and
// NumpadEnter), never a name.
struct NamedKey {
  std::string_view name;
  imgui_compat::Key key;
  VirtualKey virtual_key;
};
// Every named key, in ImGui's key order. The modifier keys, Menu, the Windows keys, the keypad's
// decimal and equals keys, the application keys and Oem102 have no name.
std::span<const NamedKey> NamedKeys();

// The name of an ImGui key; none for a key without one.
std::optional<std::string_view> KeyNameOf(imgui_compat::Key key);
// The named key of a name, compared exactly; none for any other text.
const NamedKey* FindNamedKey(std::string_view name);

struct KeyCombination {
  bool shift = false;
  bool ctrl = false;  // "Ctrl" or "Control"
  bool alt = false;
  const NamedKey* key = nullptr;
};
// One combination; none when it is empty, ends with "+", holds a blank inside or names no key
// (an unknown word before a "+" included).
std::optional<KeyCombination> ParseKeyCombination(std::string_view text);

// The combinations of a binding text as written, split at each comma, each without the blanks at
// its ends (an empty one stays, empty).
std::vector<std::string_view> SplitKeyBinding(std::string_view text);
// Every combination of a binding text; none when any of them does not parse.
std::optional<std::vector<KeyCombination>> ParseKeyBinding(std::string_view text);

}  // namespace rex::ui
