#pragma once

// Gamepads, shaped like the SDL3 gamepad calls the application uses, over SDL2's game
// controller API. SDL2 has one event queue for windows and gamepads: the reader here takes only
// controller events from it and leaves every other event for the windows.

#include <cstdint>
#include <string>
#include <vector>

namespace rex::gamepad {

// Stable for as long as the device stays connected (SDL's joystick instance id).
using GamepadId = int32_t;

struct Gamepad;  // an open gamepad

enum class Button : int {
  kSouth,  // A on an Xbox pad
  kEast,   // B
  kWest,   // X
  kNorth,  // Y
  kBack,
  kGuide,
  kStart,
  kLeftStick,
  kRightStick,
  kLeftShoulder,
  kRightShoulder,
  kDpadUp,
  kDpadDown,
  kDpadLeft,
  kDpadRight,
};

enum class Axis : int {
  kLeftX,
  kLeftY,
  kRightX,
  kRightY,
  kLeftTrigger,
  kRightTrigger,
};

// Starts SDL's game controller subsystem (counted: each successful call needs one
// QuitSubsystem). No display is needed.
bool InitSubsystem();
void QuitSubsystem();

// The connected game controllers, in SDL's device order.
std::vector<GamepadId> GetGamepads();
// The controller's name; empty for an unknown id or a controller without a name.
std::string GetGamepadNameForId(GamepadId id);

// Null when the id names no connected controller. Opening an open id again gives another
// reference; each open needs one close.
Gamepad* OpenGamepad(GamepadId id);
void CloseGamepad(Gamepad* gamepad);
GamepadId GetGamepadId(Gamepad* gamepad);
std::string GetGamepadName(Gamepad* gamepad);
bool GetGamepadButton(Gamepad* gamepad, Button button);
// -32768..32767 for the sticks, 0..32767 for the triggers; 0 for a null gamepad.
int16_t GetGamepadAxis(Gamepad* gamepad, Axis axis);

struct GamepadEvent {
  enum class Type { kAdded, kRemoved, kButtonDown, kButtonUp, kAxisMotion, kOther };
  Type type = Type::kOther;
  GamepadId id = -1;
  int control = 0;   // the SDL button or axis
  int16_t value = 0; // axis value
};

// Takes the next controller event from SDL's queue (pumping it first when `pump`; the windows'
// message loop pumps it already). False when there is none. Never takes window events.
bool PollGamepadEvent(GamepadEvent* event, bool pump = true);

}  // namespace rex::gamepad
