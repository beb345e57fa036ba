/*
 * Turns text such as "Ctrl+Shift+F5, Home" into key combinations, using one table that links each
 * key name to its ImGui key and its virtual key. ParseKeyBinding splits the text at commas and
 * hands each part to ParseKeyCombination, which strips modifiers off the front and looks up what
 * is left. Nothing here changes after start-up, and one bad part makes the whole binding fail.
 */
#include "rex/ui/key_combination.h"

#include <array>

namespace rex::ui {
namespace {

namespace k = imgui_compat;
using VK = VirtualKey;

// Digits and letters use their character code as the virtual key, so Code('A') is 0x41.
constexpr VK Code(int code) { return static_cast<VK>(code); }
// Counts on from kF1, so F(5) is kF1 + 4. This needs the function keys to have consecutive values
// in VirtualKey, as Numpad does for the digits.
constexpr VK F(int number) { return Code(static_cast<int>(VK::kF1) + number - 1); }
constexpr VK Numpad(int digit) { return Code(static_cast<int>(VK::kNumpad0) + digit); }

// Both lookups scan from the top and take the first match, so names and ImGui keys should stay
// unique. Virtual keys need not be: Return and NumpadEnter share kReturn. The plus key is spelled
// "Plus" because the "+" character separates modifiers, and the comma key "Comma" because ","
// separates combinations.
constexpr std::array kNamedKeys = {
    NamedKey{"Tab", k::Key_Tab, VK::kTab},
    NamedKey{"Left", k::Key_LeftArrow, VK::kLeft},
    NamedKey{"Right", k::Key_RightArrow, VK::kRight},
    NamedKey{"Up", k::Key_UpArrow, VK::kUp},
    NamedKey{"Down", k::Key_DownArrow, VK::kDown},
    NamedKey{"PageUp", k::Key_PageUp, VK::kPrior},
    NamedKey{"PageDown", k::Key_PageDown, VK::kNext},
    NamedKey{"Home", k::Key_Home, VK::kHome},
    NamedKey{"End", k::Key_End, VK::kEnd},
    NamedKey{"Insert", k::Key_Insert, VK::kInsert},
    NamedKey{"Delete", k::Key_Delete, VK::kDelete},
    NamedKey{"Backspace", k::Key_Backspace, VK::kBack},
    NamedKey{"Space", k::Key_Space, VK::kSpace},
    NamedKey{"Return", k::Key_Enter, VK::kReturn},
    NamedKey{"Escape", k::Key_Escape, VK::kEscape},
    NamedKey{"0", k::Key_0, Code('0')}, NamedKey{"1", k::Key_1, Code('1')}, NamedKey{"2", k::Key_2, Code('2')},
    NamedKey{"3", k::Key_3, Code('3')}, NamedKey{"4", k::Key_4, Code('4')}, NamedKey{"5", k::Key_5, Code('5')},
    NamedKey{"6", k::Key_6, Code('6')}, NamedKey{"7", k::Key_7, Code('7')}, NamedKey{"8", k::Key_8, Code('8')},
    NamedKey{"9", k::Key_9, Code('9')},
    NamedKey{"A", k::Key_A, Code('A')}, NamedKey{"B", k::Key_B, Code('B')}, NamedKey{"C", k::Key_C, Code('C')},
    NamedKey{"D", k::Key_D, Code('D')}, NamedKey{"E", k::Key_E, Code('E')}, NamedKey{"F", k::Key_F, Code('F')},
    NamedKey{"G", k::Key_G, Code('G')}, NamedKey{"H", k::Key_H, Code('H')}, NamedKey{"I", k::Key_I, Code('I')},
    NamedKey{"J", k::Key_J, Code('J')}, NamedKey{"K", k::Key_K, Code('K')}, NamedKey{"L", k::Key_L, Code('L')},
    NamedKey{"M", k::Key_M, Code('M')}, NamedKey{"N", k::Key_N, Code('N')}, NamedKey{"O", k::Key_O, Code('O')},
    NamedKey{"P", k::Key_P, Code('P')}, NamedKey{"Q", k::Key_Q, Code('Q')}, NamedKey{"R", k::Key_R, Code('R')},
    NamedKey{"S", k::Key_S, Code('S')}, NamedKey{"T", k::Key_T, Code('T')}, NamedKey{"U", k::Key_U, Code('U')},
    NamedKey{"V", k::Key_V, Code('V')}, NamedKey{"W", k::Key_W, Code('W')}, NamedKey{"X", k::Key_X, Code('X')},
    NamedKey{"Y", k::Key_Y, Code('Y')}, NamedKey{"Z", k::Key_Z, Code('Z')},
    NamedKey{"F1", k::Key_F1, F(1)},    NamedKey{"F2", k::Key_F2, F(2)},    NamedKey{"F3", k::Key_F3, F(3)},
    NamedKey{"F4", k::Key_F4, F(4)},    NamedKey{"F5", k::Key_F5, F(5)},    NamedKey{"F6", k::Key_F6, F(6)},
    NamedKey{"F7", k::Key_F7, F(7)},    NamedKey{"F8", k::Key_F8, F(8)},    NamedKey{"F9", k::Key_F9, F(9)},
    NamedKey{"F10", k::Key_F10, F(10)}, NamedKey{"F11", k::Key_F11, F(11)}, NamedKey{"F12", k::Key_F12, F(12)},
    NamedKey{"F13", k::Key_F13, F(13)}, NamedKey{"F14", k::Key_F14, F(14)}, NamedKey{"F15", k::Key_F15, F(15)},
    NamedKey{"F16", k::Key_F16, F(16)}, NamedKey{"F17", k::Key_F17, F(17)}, NamedKey{"F18", k::Key_F18, F(18)},
    NamedKey{"F19", k::Key_F19, F(19)}, NamedKey{"F20", k::Key_F20, F(20)}, NamedKey{"F21", k::Key_F21, F(21)},
    NamedKey{"F22", k::Key_F22, F(22)}, NamedKey{"F23", k::Key_F23, F(23)}, NamedKey{"F24", k::Key_F24, F(24)},
    NamedKey{"Quote", k::Key_Apostrophe, VK::kOem7},
    NamedKey{"Comma", k::Key_Comma, VK::kOemComma},
    NamedKey{"Minus", k::Key_Minus, VK::kOemMinus},
    NamedKey{"Period", k::Key_Period, VK::kOemPeriod},
    NamedKey{"Slash", k::Key_Slash, VK::kOem2},
    NamedKey{"Semicolon", k::Key_Semicolon, VK::kOem1},
    NamedKey{"Plus", k::Key_Equal, VK::kOemPlus},
    NamedKey{"LBracket", k::Key_LeftBracket, VK::kOem4},
    NamedKey{"Backslash", k::Key_Backslash, VK::kOem5},
    NamedKey{"RBracket", k::Key_RightBracket, VK::kOem6},
    NamedKey{"Backtick", k::Key_GraveAccent, VK::kOem3},
    NamedKey{"CapsLock", k::Key_CapsLock, VK::kCapital},
    NamedKey{"ScrollLock", k::Key_ScrollLock, VK::kScroll},
    NamedKey{"NumLock", k::Key_NumLock, VK::kNumLock},
    NamedKey{"PrintScreen", k::Key_PrintScreen, VK::kSnapshot},
    NamedKey{"Pause", k::Key_Pause, VK::kPause},
    NamedKey{"Numpad0", k::Key_Keypad0, Numpad(0)}, NamedKey{"Numpad1", k::Key_Keypad1, Numpad(1)},
    NamedKey{"Numpad2", k::Key_Keypad2, Numpad(2)}, NamedKey{"Numpad3", k::Key_Keypad3, Numpad(3)},
    NamedKey{"Numpad4", k::Key_Keypad4, Numpad(4)}, NamedKey{"Numpad5", k::Key_Keypad5, Numpad(5)},
    NamedKey{"Numpad6", k::Key_Keypad6, Numpad(6)}, NamedKey{"Numpad7", k::Key_Keypad7, Numpad(7)},
    NamedKey{"Numpad8", k::Key_Keypad8, Numpad(8)}, NamedKey{"Numpad9", k::Key_Keypad9, Numpad(9)},
    NamedKey{"NumpadSlash", k::Key_KeypadDivide, VK::kDivide},
    NamedKey{"NumpadStar", k::Key_KeypadMultiply, VK::kMultiply},
    NamedKey{"NumpadMinus", k::Key_KeypadSubtract, VK::kSubtract},
    NamedKey{"NumpadPlus", k::Key_KeypadAdd, VK::kAdd},
    NamedKey{"NumpadEnter", k::Key_KeypadEnter, VK::kReturn},
};

// Pairs a spelling with the KeyCombination member it sets, so TakeModifier needs no branch for
// each modifier.
struct Modifier {
  std::string_view name;
  bool KeyCombination::*flag;
};
// "Ctrl" and "Control" set the same flag. Their order does not matter, since a name only matches
// with "+" directly after it.
constexpr Modifier kModifiers[] = {
    {"Alt", &KeyCombination::alt},
    {"Ctrl", &KeyCombination::ctrl},
    {"Shift", &KeyCombination::shift},
    {"Control", &KeyCombination::ctrl},
};

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  // Empty or all-blank text gives an empty view; without this test the length below would be
  // computed from npos.
  if (first == std::string_view::npos) return {};
  // Only spaces are trimmed, not tabs. For "  F5 " the first non-blank is at 2 and the last at 3,
  // so 3 - 2 + 1 = 2 characters remain.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Takes one modifier and its "+" off the front of `rest`; false when it does not start with one.
bool TakeModifier(std::string_view& rest, KeyCombination& combination) {
  for (const Modifier& modifier : kModifiers) {
    const std::string_view name = modifier.name;
    // The size test comes first and must be strict, because rest[name.size()] is read afterwards.
    // A bare "Ctrl" therefore is not taken as a modifier.
    if (rest.size() > name.size() && rest.substr(0, name.size()) == name && rest[name.size()] == '+') {
      combination.*modifier.flag = true;
      rest.remove_prefix(name.size() + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

// The span points into the static table, so it stays valid for the whole run.
std::span<const NamedKey> NamedKeys() { return kNamedKeys; }

// Gives the table's spelling, which FindNamedKey accepts back; a key outside the table has no
// name.
std::optional<std::string_view> KeyNameOf(imgui_compat::Key key) {
  for (const NamedKey& named : kNamedKeys) {
    if (named.key == key) return named.name;
  }
  return std::nullopt;
}

// The match is exact and case-sensitive: "F5" is found, "f5" is not. The pointer leads into the
// static table and needs no freeing.
const NamedKey* FindNamedKey(std::string_view name) {
  for (const NamedKey& named : kNamedKeys) {
    if (named.name == name) return &named;
  }
  return nullptr;
}

std::optional<KeyCombination> ParseKeyCombination(std::string_view text) {
  std::string_view rest = TrimBlanks(text);
  KeyCombination combination;
  // "Ctrl+Shift+F5" loses "Ctrl+", then "Shift+", and the third call fails on "F5", which ends the
  // loop. Modifiers may come in any order, and a repeated one changes nothing.
  while (TakeModifier(rest, combination)) {
  }
  combination.key = FindNamedKey(rest);
  // "Ctrl+" leaves an empty name and "Ctrl" alone is no key, so both fail. Blanks are trimmed only
  // at the ends: in "Ctrl + A" the blank before "+" keeps the modifier from matching.
  if (combination.key == nullptr) return std::nullopt;
  return combination;
}

// The parts are views into text, so the caller must keep its characters alive. The result is never
// empty: empty text gives one empty part, and "F5," gives "F5" and an empty one.
std::vector<std::string_view> SplitKeyBinding(std::string_view text) {
  std::vector<std::string_view> combinations;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // The last part has no comma after it, so npos is passed on and substr takes the rest.
    combinations.push_back(TrimBlanks(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) return combinations;
    // After a trailing comma start equals the text's size, which substr and find both allow.
    start = comma + 1;
  }
}

std::optional<std::vector<KeyCombination>> ParseKeyBinding(std::string_view text) {
  std::vector<KeyCombination> combinations;
  for (const std::string_view part : SplitKeyBinding(text)) {
    std::optional<KeyCombination> combination = ParseKeyCombination(part);
    // All or nothing: empty text or a stray comma, as in "F5,,F6", yields an empty part and
    // rejects the whole binding, not just that part.
    if (!combination) return std::nullopt;
    combinations.push_back(*combination);
  }
  return combinations;
}

}  // namespace rex::ui
