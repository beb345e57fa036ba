#include "rex/ui/virtual_key.h"

#include <SDL2/SDL_keycode.h>

#include <array>
#include <optional>
#include <cctype>
#include <utility>

namespace rex::ui {
namespace {

constexpr uint16_t VK(VirtualKey key) { return static_cast<uint16_t>(key); }

struct NamedKey {
  std::string_view name;
  VirtualKey key;
};

// First name of a key is its canonical name; later rows are accepted aliases.
constexpr std::array kNamedKeys = {
    NamedKey{"Backspace", VirtualKey::kBack},     NamedKey{"Tab", VirtualKey::kTab},
    NamedKey{"Enter", VirtualKey::kReturn},       NamedKey{"Return", VirtualKey::kReturn},
    NamedKey{"Shift", VirtualKey::kShift},        NamedKey{"Ctrl", VirtualKey::kControl},
    NamedKey{"Control", VirtualKey::kControl},    NamedKey{"Alt", VirtualKey::kMenu},
    NamedKey{"Pause", VirtualKey::kPause},        NamedKey{"CapsLock", VirtualKey::kCapital},
    NamedKey{"Escape", VirtualKey::kEscape},      NamedKey{"Esc", VirtualKey::kEscape},
    NamedKey{"Space", VirtualKey::kSpace},        NamedKey{"PageUp", VirtualKey::kPrior},
    NamedKey{"PageDown", VirtualKey::kNext},      NamedKey{"End", VirtualKey::kEnd},
    NamedKey{"Home", VirtualKey::kHome},          NamedKey{"Left", VirtualKey::kLeft},
    NamedKey{"Up", VirtualKey::kUp},              NamedKey{"Right", VirtualKey::kRight},
    NamedKey{"Down", VirtualKey::kDown},          NamedKey{"PrintScreen", VirtualKey::kSnapshot},
    NamedKey{"Insert", VirtualKey::kInsert},      NamedKey{"Delete", VirtualKey::kDelete},
    NamedKey{"LeftWin", VirtualKey::kLWin},       NamedKey{"RightWin", VirtualKey::kRWin},
    NamedKey{"Menu", VirtualKey::kApps},          NamedKey{"KeypadMultiply", VirtualKey::kMultiply},
    NamedKey{"KeypadAdd", VirtualKey::kAdd},      NamedKey{"KeypadSubtract", VirtualKey::kSubtract},
    NamedKey{"KeypadDecimal", VirtualKey::kDecimal}, NamedKey{"KeypadDivide", VirtualKey::kDivide},
    NamedKey{"NumLock", VirtualKey::kNumLock},    NamedKey{"ScrollLock", VirtualKey::kScroll},
    NamedKey{"Semicolon", VirtualKey::kOem1},     NamedKey{"Equal", VirtualKey::kOemPlus},
    NamedKey{"Comma", VirtualKey::kOemComma},     NamedKey{"Minus", VirtualKey::kOemMinus},
    NamedKey{"Period", VirtualKey::kOemPeriod},   NamedKey{"Slash", VirtualKey::kOem2},
    NamedKey{"GraveAccent", VirtualKey::kOem3},   NamedKey{"LeftBracket", VirtualKey::kOem4},
    NamedKey{"Backslash", VirtualKey::kOem5},     NamedKey{"RightBracket", VirtualKey::kOem6},
    NamedKey{"Quote", VirtualKey::kOem7},         NamedKey{"Apostrophe", VirtualKey::kOem7},
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::optional<int> FunctionKeyNumber(std::string_view name) {
  if (name.size() < 2 || name.size() > 3 || (name[0] != 'F' && name[0] != 'f')) return std::nullopt;
  int number = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number < 1 || number > 24) return std::nullopt;
  return number;
}

}  // namespace

VirtualKey VirtualKeyFromSdlKeycode(int32_t code) {
  if (code >= SDLK_a && code <= SDLK_z) return static_cast<VirtualKey>('A' + (code - SDLK_a));
  if (code >= SDLK_0 && code <= SDLK_9) return static_cast<VirtualKey>('0' + (code - SDLK_0));
  if (code >= SDLK_F1 && code <= SDLK_F12) return static_cast<VirtualKey>(VK(VirtualKey::kF1) + (code - SDLK_F1));
  if (code >= SDLK_F13 && code <= SDLK_F24) {
    return static_cast<VirtualKey>(VK(VirtualKey::kF1) + 12 + (code - SDLK_F13));
  }
  if (code >= SDLK_KP_1 && code <= SDLK_KP_9) {
    return static_cast<VirtualKey>(VK(VirtualKey::kNumpad0) + 1 + (code - SDLK_KP_1));
  }
  switch (code) {
    case SDLK_KP_0: return VirtualKey::kNumpad0;
    case SDLK_BACKSPACE: return VirtualKey::kBack;
    case SDLK_TAB: return VirtualKey::kTab;
    case SDLK_CLEAR: return VirtualKey::kClear;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VirtualKey::kReturn;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return VirtualKey::kShift;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return VirtualKey::kControl;
    case SDLK_LALT:
    case SDLK_RALT: return VirtualKey::kMenu;
    case SDLK_PAUSE: return VirtualKey::kPause;
    case SDLK_CAPSLOCK: return VirtualKey::kCapital;
    case SDLK_ESCAPE: return VirtualKey::kEscape;
    case SDLK_SPACE: return VirtualKey::kSpace;
    case SDLK_PAGEUP: return VirtualKey::kPrior;
    case SDLK_PAGEDOWN: return VirtualKey::kNext;
    case SDLK_END: return VirtualKey::kEnd;
    case SDLK_HOME: return VirtualKey::kHome;
    case SDLK_LEFT: return VirtualKey::kLeft;
    case SDLK_UP: return VirtualKey::kUp;
    case SDLK_RIGHT: return VirtualKey::kRight;
    case SDLK_DOWN: return VirtualKey::kDown;
    case SDLK_PRINTSCREEN: return VirtualKey::kSnapshot;
    case SDLK_INSERT: return VirtualKey::kInsert;
    case SDLK_DELETE: return VirtualKey::kDelete;
    case SDLK_LGUI: return VirtualKey::kLWin;
    case SDLK_RGUI: return VirtualKey::kRWin;
    case SDLK_APPLICATION: return VirtualKey::kApps;
    case SDLK_KP_MULTIPLY: return VirtualKey::kMultiply;
    case SDLK_KP_PLUS: return VirtualKey::kAdd;
    case SDLK_KP_MINUS: return VirtualKey::kSubtract;
    case SDLK_KP_PERIOD: return VirtualKey::kDecimal;
    case SDLK_KP_DIVIDE: return VirtualKey::kDivide;
    case SDLK_NUMLOCKCLEAR: return VirtualKey::kNumLock;
    case SDLK_SCROLLLOCK: return VirtualKey::kScroll;
    case SDLK_SEMICOLON: return VirtualKey::kOem1;
    case SDLK_EQUALS: return VirtualKey::kOemPlus;
    case SDLK_COMMA: return VirtualKey::kOemComma;
    case SDLK_MINUS: return VirtualKey::kOemMinus;
    case SDLK_PERIOD: return VirtualKey::kOemPeriod;
    case SDLK_SLASH: return VirtualKey::kOem2;
    case SDLK_BACKQUOTE: return VirtualKey::kOem3;
    case SDLK_LEFTBRACKET: return VirtualKey::kOem4;
    case SDLK_BACKSLASH: return VirtualKey::kOem5;
    case SDLK_RIGHTBRACKET: return VirtualKey::kOem6;
    case SDLK_QUOTE: return VirtualKey::kOem7;
    default: return VirtualKey::kNone;
  }
}

VirtualKey VirtualKeyFromName(std::string_view name) {
  if (name.size() == 1) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<VirtualKey>(c);
  }
  if (auto number = FunctionKeyNumber(name)) {
    return static_cast<VirtualKey>(VK(VirtualKey::kF1) + *number - 1);
  }
  for (const auto& row : kNamedKeys) {
    if (EqualsIgnoringCase(row.name, name)) return row.key;
  }
  return VirtualKey::kNone;
}

std::string VirtualKeyName(VirtualKey key) {
  const uint16_t code = VK(key);
  if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) {
    return std::string(1, static_cast<char>(code));
  }
  if (code >= VK(VirtualKey::kF1) && code < VK(VirtualKey::kF1) + 24) {
    return "F" + std::to_string(code - VK(VirtualKey::kF1) + 1);
  }
  for (const auto& row : kNamedKeys) {
    if (row.key == key) return std::string(row.name);
  }
  return {};
}

}  // namespace rex::ui
