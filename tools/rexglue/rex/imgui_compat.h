#pragma once

// What the application's ImGui code needs of the 1.92 series that the kit's ImGui 1.86 lacks:
// named keys (keyboard and gamepad) with their own key table, key events fed by the windows and
// by the application's controller feed, TextLink, and a font size chosen per push.
//
// ImGui 1.86's own structures are never changed: the table lives beside ImGuiIO, and the
// gamepad keys reach 1.86's navigation through io.NavInputs each frame.

#include <cstdint>
#include <vector>

#include <imgui.h>

namespace rex::imgui_compat {

// Named keys. The values are this kit's own; keep code to the names.
enum Key : int {
  Key_None = 0,
  Key_NamedKey_BEGIN = 512,
  Key_Tab = Key_NamedKey_BEGIN,
  Key_LeftArrow,
  Key_RightArrow,
  Key_UpArrow,
  Key_DownArrow,
  Key_PageUp,
  Key_PageDown,
  Key_Home,
  Key_End,
  Key_Insert,
  Key_Delete,
  Key_Backspace,
  Key_Space,
  Key_Enter,
  Key_Escape,
  Key_LeftCtrl,
  Key_LeftShift,
  Key_LeftAlt,
  Key_LeftSuper,
  Key_RightCtrl,
  Key_RightShift,
  Key_RightAlt,
  Key_RightSuper,
  Key_Menu,
  Key_0, Key_1, Key_2, Key_3, Key_4, Key_5, Key_6, Key_7, Key_8, Key_9,
  Key_A, Key_B, Key_C, Key_D, Key_E, Key_F, Key_G, Key_H, Key_I, Key_J, Key_K, Key_L, Key_M,
  Key_N, Key_O, Key_P, Key_Q, Key_R, Key_S, Key_T, Key_U, Key_V, Key_W, Key_X, Key_Y, Key_Z,
  Key_F1, Key_F2, Key_F3, Key_F4, Key_F5, Key_F6, Key_F7, Key_F8, Key_F9, Key_F10, Key_F11, Key_F12,
  Key_F13, Key_F14, Key_F15, Key_F16, Key_F17, Key_F18, Key_F19, Key_F20, Key_F21, Key_F22, Key_F23,
  Key_F24,
  Key_Apostrophe,
  Key_Comma,
  Key_Minus,
  Key_Period,
  Key_Slash,
  Key_Semicolon,
  Key_Equal,
  Key_LeftBracket,
  Key_Backslash,
  Key_RightBracket,
  Key_GraveAccent,
  Key_CapsLock,
  Key_ScrollLock,
  Key_NumLock,
  Key_PrintScreen,
  Key_Pause,
  Key_Keypad0, Key_Keypad1, Key_Keypad2, Key_Keypad3, Key_Keypad4,
  Key_Keypad5, Key_Keypad6, Key_Keypad7, Key_Keypad8, Key_Keypad9,
  Key_KeypadDecimal,
  Key_KeypadDivide,
  Key_KeypadMultiply,
  Key_KeypadSubtract,
  Key_KeypadAdd,
  Key_KeypadEnter,
  Key_KeypadEqual,
  Key_AppBack,
  Key_AppForward,
  Key_Oem102,
  // Gamepad: face buttons by position (down = A on an Xbox pad, right = B, left = X, up = Y).
  Key_GamepadStart,
  Key_GamepadBack,
  Key_GamepadFaceLeft,
  Key_GamepadFaceRight,
  Key_GamepadFaceUp,
  Key_GamepadFaceDown,
  Key_GamepadDpadLeft,
  Key_GamepadDpadRight,
  Key_GamepadDpadUp,
  Key_GamepadDpadDown,
  Key_GamepadL1,
  Key_GamepadR1,
  Key_GamepadL2,
  Key_GamepadR2,
  Key_GamepadL3,
  Key_GamepadR3,
  Key_GamepadLStickLeft,
  Key_GamepadLStickRight,
  Key_GamepadLStickUp,
  Key_GamepadLStickDown,
  Key_GamepadRStickLeft,
  Key_GamepadRStickRight,
  Key_GamepadRStickUp,
  Key_GamepadRStickDown,
  Key_NamedKey_END,
};
inline constexpr int kNamedKeyCount = Key_NamedKey_END - Key_NamedKey_BEGIN;

// Key state over frames: events queue up and apply at the next frame start, at most one change
// per key and frame (a press and a release in one frame are seen in two frames), as the 1.92
// series does. Pure, so tests drive it directly; the kit uses one table for the process.
class KeyTable {
 public:
  void AddKeyEvent(Key key, bool down);
  void AddKeyAnalogEvent(Key key, bool down, float value);
  // Applies queued events and advances held keys' durations by `delta_time` seconds.
  void NewFrame(float delta_time);
  void Clear();

  bool IsDown(Key key) const;
  // Pressed this frame; with `repeat`, also on the keyboard-repeat schedule while held.
  bool IsPressed(Key key, bool repeat, float repeat_delay, float repeat_rate) const;
  bool IsReleased(Key key) const;
  float AnalogValue(Key key) const;
  // Seconds the key has been held: 0 in the frame it went down, -1 while up.
  float DownDuration(Key key) const;
  // Events not applied yet that change a key, or a key held: the table changes at the next frame
  // start, or a held key's repeats are due in frames to come. Events that repeat a key's state
  // (a controller feed reports every button each frame) are not news.
  bool Busy() const;

 private:
  struct State {
    bool down = false;
    float analog = 0.0f;
    float duration = -1.0f;
    float prev_duration = -1.0f;
    bool released = false;
  };
  struct Event {
    Key key;
    bool down;
    float analog;
  };
  static bool Valid(Key key) { return key >= Key_NamedKey_BEGIN && key < Key_NamedKey_END; }
  const State* Find(Key key) const { return Valid(key) ? &states_[key - Key_NamedKey_BEGIN] : nullptr; }

  State states_[kNamedKeyCount];
  std::vector<Event> queue_;
  float delta_time_ = 0.0f;
};

// The process's table, fed by the windows' key events and by AddKeyEvent below.
KeyTable& GetKeyTable();

void AddKeyEvent(Key key, bool down);
void AddKeyAnalogEvent(Key key, bool down, float value);
bool IsKeyDown(Key key);
bool IsKeyPressed(Key key, bool repeat = false);
bool IsKeyReleased(Key key);

// The named key of an SDL keycode; Key_None when it has none.
Key KeyFromSdlKeycode(int32_t sdl_keycode);

// Frame start, called by the ImGui drawer after the platform backend's NewFrame and before
// ImGui::NewFrame: advances the table and, with gamepad navigation on, writes the gamepad keys
// into io.NavInputs (the backend clears those each frame).
void NewFrame(ImGuiIO& io);
// The gamepad part of NewFrame: table state → 1.86 navigation inputs (pure over the table).
void WriteGamepadNavInputs(const KeyTable& table, ImGuiIO& io);
// Enter and keypad Enter activate the focused item, as in the 1.92 series (1.86 takes Space
// only), while keyboard navigation is on and no text is being typed.
void WriteKeyboardActivate(const KeyTable& table, ImGuiIO& io);
// 1.86 reads its own keys (arrows, Space, Enter, Escape, Tab, the editing keys) as states in
// io.KeysDown, which the platform backend sets as events come: a key pressed and released between
// two frames would never be seen down. The table's presses and releases of the frame are written
// over those states (at the index io.KeyMap gives each key), so such a tap is down in one frame
// and up in the next; keys the table did not change this frame keep what io.KeysDown holds.
void WriteKeyTransitions(const KeyTable& table, ImGuiIO& io);

// A clickable text in the link colour, underlined while hovered; true when clicked.
bool TextLink(const char* label);

// The link colour slot of the newer series (ImGuiCol_TextLink), kept beside 1.86's colours.
inline constexpr int Col_TextLink = ImGuiCol_COUNT;
// PushStyleColor/PopStyleColor that also take Col_TextLink; other slots go to ImGui. Pops undo
// the pushes made here in reverse order, whatever their slot.
void PushStyleColor(int idx, const ImVec4& colour);
void PopStyleColor(int count = 1);
// The pushed link colour, or none (TextLink then takes the button hover colours).
const ImVec4* TextLinkColor();

// PushFont with a size: draws `font` (the current font when null) at `size` pixels until the
// matching PopFont. A size of 0 or less keeps the font's own size.
void PushFont(ImFont* font, float size);
void PopFont();

}  // namespace rex::imgui_compat
