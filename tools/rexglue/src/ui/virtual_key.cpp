/*
 * Translates SDL keycodes into VirtualKey values and converts between those values and their
 * names. Letters, digits, function keys and keypad digits are mapped by arithmetic on contiguous
 * ranges, and the remaining keys go through a switch. Both name lookups rely on the named key
 * table from key_combination.h. A key or name without a match gives kNone or an empty string, not
 * an error.
 */
#include "rex/ui/virtual_key.h"

#include <SDL2/SDL_keycode.h>

#include "rex/ui/key_combination.h"

namespace rex::ui {
namespace {

constexpr uint16_t VK(VirtualKey key) { return static_cast<uint16_t>(key); }

}  // namespace

VirtualKey VirtualKeyFromSdlKeycode(int32_t code) {
  // SDL letter keycodes are lowercase ASCII while the virtual keys use uppercase: SDLK_c gives 'A'
  // + 2, which is 'C'.
  if (code >= SDLK_a && code <= SDLK_z) return static_cast<VirtualKey>('A' + (code - SDLK_a));
  if (code >= SDLK_0 && code <= SDLK_9) return static_cast<VirtualKey>('0' + (code - SDLK_0));
  if (code >= SDLK_F1 && code <= SDLK_F12) return static_cast<VirtualKey>(VK(VirtualKey::kF1) + (code - SDLK_F1));
  // SDL's codes for F13 to F24 do not follow on from F12, so they need a range of their own.
  // SDLK_F14 gives kF1 + 12 + 1, which relies on the virtual keys being contiguous.
  if (code >= SDLK_F13 && code <= SDLK_F24) {
    return static_cast<VirtualKey>(VK(VirtualKey::kF1) + 12 + (code - SDLK_F13));
  }
  // SDL orders the keypad as 1 to 9 and then 0, so 0 cannot join this range and is handled in the
  // switch. SDLK_KP_3 gives kNumpad0 + 1 + 2.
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
    // Left and right modifiers fold into one virtual key, so a bind cannot tell them apart; the
    // two GUI keys further down stay separate.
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
  const NamedKey* named = FindNamedKey(name);
  return named != nullptr ? named->virtual_key : VirtualKey::kNone;
}

// The first table entry with this key wins, so where several names share a key, their order in the
// table decides which one is returned.
std::string VirtualKeyName(VirtualKey key) {
  if (key == VirtualKey::kNone) return {};
  for (const NamedKey& named : NamedKeys()) {
    if (named.virtual_key == key) return std::string(named.name);
  }
  return {};
}

}  // namespace rex::ui
