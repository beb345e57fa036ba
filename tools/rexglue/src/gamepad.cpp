/*
 * Wraps SDL2's game controller API behind the program's own ids, enums and events. Controllers are
 * named by SDL instance id; where SDL wants a device index, it is searched afresh, because indices
 * shift as devices come and go. A Gamepad pointer is an SDL_GameController under another type,
 * obtained from OpenGamepad and given back to CloseGamepad. PollGamepadEvent takes controller
 * events off SDL's queue one at a time and translates them.
 */
#include "rex/gamepad.h"

#include <SDL2/SDL.h>

namespace rex::gamepad {
namespace {

SDL_GameController* Controller(Gamepad* gamepad) { return reinterpret_cast<SDL_GameController*>(gamepad); }

// The SDL2 device index of a connected controller, -1 when there is none.
int DeviceIndexForId(GamepadId id) {
  const int count = SDL_NumJoysticks();
  for (int index = 0; index < count; ++index) {
    // Plain joysticks share the index space with controllers, so they are skipped but still
    // advance the index.
    if (SDL_IsGameController(index) && SDL_JoystickGetDeviceInstanceID(index) == id) return index;
  }
  return -1;
}

SDL_GameControllerButton SdlButton(Button button) {
  switch (button) {
    case Button::kSouth: return SDL_CONTROLLER_BUTTON_A;
    case Button::kEast: return SDL_CONTROLLER_BUTTON_B;
    case Button::kWest: return SDL_CONTROLLER_BUTTON_X;
    case Button::kNorth: return SDL_CONTROLLER_BUTTON_Y;
    case Button::kBack: return SDL_CONTROLLER_BUTTON_BACK;
    case Button::kGuide: return SDL_CONTROLLER_BUTTON_GUIDE;
    case Button::kStart: return SDL_CONTROLLER_BUTTON_START;
    case Button::kLeftStick: return SDL_CONTROLLER_BUTTON_LEFTSTICK;
    case Button::kRightStick: return SDL_CONTROLLER_BUTTON_RIGHTSTICK;
    case Button::kLeftShoulder: return SDL_CONTROLLER_BUTTON_LEFTSHOULDER;
    case Button::kRightShoulder: return SDL_CONTROLLER_BUTTON_RIGHTSHOULDER;
    case Button::kDpadUp: return SDL_CONTROLLER_BUTTON_DPAD_UP;
    case Button::kDpadDown: return SDL_CONTROLLER_BUTTON_DPAD_DOWN;
    case Button::kDpadLeft: return SDL_CONTROLLER_BUTTON_DPAD_LEFT;
    case Button::kDpadRight: return SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
  }
  // Reached for a value outside the enum.
  return SDL_CONTROLLER_BUTTON_INVALID;
}

SDL_GameControllerAxis SdlAxis(Axis axis) {
  switch (axis) {
    case Axis::kLeftX: return SDL_CONTROLLER_AXIS_LEFTX;
    case Axis::kLeftY: return SDL_CONTROLLER_AXIS_LEFTY;
    case Axis::kRightX: return SDL_CONTROLLER_AXIS_RIGHTX;
    case Axis::kRightY: return SDL_CONTROLLER_AXIS_RIGHTY;
    case Axis::kLeftTrigger: return SDL_CONTROLLER_AXIS_TRIGGERLEFT;
    case Axis::kRightTrigger: return SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
  }
  return SDL_CONTROLLER_AXIS_INVALID;
}

GamepadEvent Translate(const SDL_Event& sdl) {
  GamepadEvent event;
  switch (sdl.type) {
    case SDL_CONTROLLERDEVICEADDED:
      // SDL2 names a new controller by its device index; everything else uses instance ids.
      event.type = GamepadEvent::Type::kAdded;
      // If the device is already gone again, SDL gives -1 here.
      event.id = SDL_JoystickGetDeviceInstanceID(sdl.cdevice.which);
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      event.type = GamepadEvent::Type::kRemoved;
      event.id = sdl.cdevice.which;
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      event.type = sdl.type == SDL_CONTROLLERBUTTONDOWN ? GamepadEvent::Type::kButtonDown
                                                        : GamepadEvent::Type::kButtonUp;
      event.id = sdl.cbutton.which;
      // This is SDL's own button number, not a Button value; SdlButton gives the number to compare
      // with.
      event.control = sdl.cbutton.button;
      break;
    case SDL_CONTROLLERAXISMOTION:
      event.type = GamepadEvent::Type::kAxisMotion;
      event.id = sdl.caxis.which;
      event.control = sdl.caxis.axis;
      event.value = sdl.caxis.value;
      break;
    default:
      event.type = GamepadEvent::Type::kOther;
      // The other controller events in the polled range also keep their instance id directly after
      // type and timestamp, so reading it through cdevice works for them.
      event.id = sdl.cdevice.which;
      break;
  }
  return event;
}

}  // namespace

// SDL counts these starts, so each successful one needs its own QuitSubsystem.
bool InitSubsystem() { return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0; }

void QuitSubsystem() { SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER); }

std::vector<GamepadId> GetGamepads() {
  std::vector<GamepadId> ids;
  // Without the subsystem the list is empty rather than an error.
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) return ids;
  const int count = SDL_NumJoysticks();
  for (int index = 0; index < count; ++index) {
    if (SDL_IsGameController(index)) ids.push_back(SDL_JoystickGetDeviceInstanceID(index));
  }
  return ids;
}

std::string GetGamepadNameForId(GamepadId id) {
  const int index = DeviceIndexForId(id);
  if (index < 0) return {};
  const char* name = SDL_GameControllerNameForIndex(index);
  // SDL may have no name, and a std::string must not be built from null.
  return name != nullptr ? name : "";
}

Gamepad* OpenGamepad(GamepadId id) {
  const int index = DeviceIndexForId(id);
  if (index < 0) return nullptr;
  // SDL counts opens of one controller: a second open returns the same pointer and needs a second
  // close.
  return reinterpret_cast<Gamepad*>(SDL_GameControllerOpen(index));
}

void CloseGamepad(Gamepad* gamepad) {
  if (gamepad != nullptr) SDL_GameControllerClose(Controller(gamepad));
}

GamepadId GetGamepadId(Gamepad* gamepad) {
  // -1 is SDL's invalid instance id, so it matches no connected controller.
  if (gamepad == nullptr) return -1;
  SDL_Joystick* joystick = SDL_GameControllerGetJoystick(Controller(gamepad));
  return joystick != nullptr ? SDL_JoystickInstanceID(joystick) : -1;
}

std::string GetGamepadName(Gamepad* gamepad) {
  if (gamepad == nullptr) return {};
  const char* name = SDL_GameControllerName(Controller(gamepad));
  return name != nullptr ? name : "";
}

bool GetGamepadButton(Gamepad* gamepad, Button button) {
  if (gamepad == nullptr) return false;
  // Reads the state from SDL's last update, so it stays the same until events are pumped.
  return SDL_GameControllerGetButton(Controller(gamepad), SdlButton(button)) != 0;
}

int16_t GetGamepadAxis(Gamepad* gamepad, Axis axis) {
  if (gamepad == nullptr) return 0;
  // Sticks span -32768 to 32767, triggers 0 to 32767.
  return SDL_GameControllerGetAxis(Controller(gamepad), SdlAxis(axis));
}

bool PollGamepadEvent(GamepadEvent* event, bool pump) {
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) return false;
  // SDL wants pumping done on the thread that set up video; with pump false, just the events
  // already queued are read.
  if (pump) SDL_PumpEvents();
  SDL_Event sdl;
  // The type range leaves window, keyboard and other events in the queue for their own readers.
  if (SDL_PeepEvents(&sdl, 1, SDL_GETEVENT, SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERSENSORUPDATE) <= 0) return false;
  // A null event still consumes one entry from the queue.
  if (event != nullptr) *event = Translate(sdl);
  return true;
}

}  // namespace rex::gamepad
