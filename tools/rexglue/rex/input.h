#pragma once

// The runtime's input system: the state it hands to the guest, the "input active" predicate
// the application installs and the activity callback for every controller report.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace rex::input {

// A controller as the input system numbers it.
struct DeviceId {
  uint32_t value = 0;
  bool operator==(const DeviceId&) const = default;
};

// Guest byte order: every 16-bit field holds its value big-endian. Use the accessors.
struct X_INPUT_GAMEPAD {
  uint16_t buttons_be = 0;
  uint8_t left_trigger = 0;
  uint8_t right_trigger = 0;
  int16_t thumb_lx_be = 0;
  int16_t thumb_ly_be = 0;
  int16_t thumb_rx_be = 0;
  int16_t thumb_ry_be = 0;

  uint16_t buttons() const;
  int16_t thumb_lx() const;
  int16_t thumb_ly() const;
  int16_t thumb_rx() const;
  int16_t thumb_ry() const;
  void set_buttons(uint16_t value);
  void set_thumb_lx(int16_t value);
  void set_thumb_ly(int16_t value);
  void set_thumb_rx(int16_t value);
  void set_thumb_ry(int16_t value);
};
static_assert(sizeof(X_INPUT_GAMEPAD) == 12);

// Button bits of X_INPUT_GAMEPAD::buttons().
enum : uint16_t {
  X_INPUT_GAMEPAD_DPAD_UP = 0x0001,
  X_INPUT_GAMEPAD_DPAD_DOWN = 0x0002,
  X_INPUT_GAMEPAD_DPAD_LEFT = 0x0004,
  X_INPUT_GAMEPAD_DPAD_RIGHT = 0x0008,
  X_INPUT_GAMEPAD_START = 0x0010,
  X_INPUT_GAMEPAD_BACK = 0x0020,
  X_INPUT_GAMEPAD_LEFT_THUMB = 0x0040,
  X_INPUT_GAMEPAD_RIGHT_THUMB = 0x0080,
  X_INPUT_GAMEPAD_LEFT_SHOULDER = 0x0100,
  X_INPUT_GAMEPAD_RIGHT_SHOULDER = 0x0200,
  X_INPUT_GAMEPAD_A = 0x1000,
  X_INPUT_GAMEPAD_B = 0x2000,
  X_INPUT_GAMEPAD_X = 0x4000,
  X_INPUT_GAMEPAD_Y = 0x8000,
};

using InputActivityCallback = std::function<void(DeviceId, X_INPUT_GAMEPAD)>;

// Called for every controller report the input system receives, whether or not input is
// active. An empty function removes the callback.
void SetInputActivityCallback(InputActivityCallback callback);

class InputSystem {
 public:
  static constexpr size_t kMaxUsers = 4;

  InputSystem() = default;
  ~InputSystem();

  // While the predicate answers false the guest sees no controller input. Empty: always active.
  void SetActiveCallback(std::function<bool()> predicate);
  bool IsActive() const;

  // A controller report for user slot `user` (from the gamepad adapter, or a test): notifies
  // the activity callback and, while input is active, becomes the guest's state of that slot.
  void SubmitGamepadState(uint32_t user, DeviceId device, const X_INPUT_GAMEPAD& pad);
  // The state the guest reads: a neutral pad while input is inactive; none for an empty slot
  // or after Shutdown.
  std::optional<X_INPUT_GAMEPAD> GetState(uint32_t user) const;

  // Drops the predicate and every slot; later reports are ignored.
  void Shutdown();
  bool is_shut_down() const;

 private:
  mutable std::mutex mutex_;
  std::function<bool()> active_;
  std::optional<X_INPUT_GAMEPAD> slots_[kMaxUsers];
  bool shut_down_ = false;
};

}  // namespace rex::input

template <>
struct std::hash<rex::input::DeviceId> {
  size_t operator()(const rex::input::DeviceId& id) const noexcept { return id.value; }
};
