#pragma once

// Windows virtual-key codes, which the kit's key events carry on every platform, and the
// translation from SDL keycodes and from key names ("F2", "Escape", "A").

#include <cstdint>
#include <string>
#include <string_view>

namespace rex::ui {

enum class VirtualKey : uint16_t {
  kNone = 0x00,
  kBack = 0x08,
  kTab = 0x09,
  kClear = 0x0C,
  kReturn = 0x0D,
  kShift = 0x10,
  kControl = 0x11,
  kMenu = 0x12,  // Alt
  kPause = 0x13,
  kCapital = 0x14,
  kEscape = 0x1B,
  kSpace = 0x20,
  kPrior = 0x21,  // Page Up
  kNext = 0x22,   // Page Down
  kEnd = 0x23,
  kHome = 0x24,
  kLeft = 0x25,
  kUp = 0x26,
  kRight = 0x27,
  kDown = 0x28,
  kSnapshot = 0x2C,  // Print Screen
  kInsert = 0x2D,
  kDelete = 0x2E,
  k0 = 0x30,  // '0'..'9' are 0x30..0x39
  kA = 0x41,  // 'A'..'Z' are 0x41..0x5A
  kLWin = 0x5B,
  kRWin = 0x5C,
  kApps = 0x5D,
  kNumpad0 = 0x60,  // ..kNumpad9 = 0x69
  kMultiply = 0x6A,
  kAdd = 0x6B,
  kSubtract = 0x6D,
  kDecimal = 0x6E,
  kDivide = 0x6F,
  kF1 = 0x70,  // ..kF24 = 0x87
  kF2 = 0x71,
  kF3 = 0x72,
  kF4 = 0x73,
  kF5 = 0x74,
  kF6 = 0x75,
  kF7 = 0x76,
  kF8 = 0x77,
  kF9 = 0x78,
  kF10 = 0x79,
  kF11 = 0x7A,
  kF12 = 0x7B,
  kNumLock = 0x90,
  kScroll = 0x91,
  kLShift = 0xA0,
  kRShift = 0xA1,
  kLControl = 0xA2,
  kRControl = 0xA3,
  kLMenu = 0xA4,
  kRMenu = 0xA5,
  kOem1 = 0xBA,       // ;:
  kOemPlus = 0xBB,    // =+
  kOemComma = 0xBC,   // ,<
  kOemMinus = 0xBD,   // -_
  kOemPeriod = 0xBE,  // .>
  kOem2 = 0xBF,       // /?
  kOem3 = 0xC0,       // `~
  kOem4 = 0xDB,       // [{
  kOem5 = 0xDC,       // backslash |
  kOem6 = 0xDD,       // ]}
  kOem7 = 0xDE,       // '"
};

// The virtual key of an SDL keycode (SDL_Keycode values); kNone for keys without one.
// Shift, Ctrl and Alt on either side report the generic kShift, kControl and kMenu, as
// Windows key messages do.
VirtualKey VirtualKeyFromSdlKeycode(int32_t sdl_keycode);

// The virtual key of a key name as key texts write it ("F2", "A", "Escape", "Return"; the names of
// rex/ui/key_combination.h, compared exactly); kNone for any other or an empty text.
VirtualKey VirtualKeyFromName(std::string_view name);

// The name of a virtual key ("F2", "A", "Escape"); empty for kNone and for keys without a name.
std::string VirtualKeyName(VirtualKey key);

}  // namespace rex::ui
