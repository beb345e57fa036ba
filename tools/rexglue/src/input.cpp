/*
 * Holds the last gamepad state submitted for each user and hands it back on request, gated by a
 * shutdown flag and an optional activity predicate. A submitted pad goes first to one process-wide
 * activity callback, then into its slot if the predicate allows. The callback and the predicate
 * are copied under their mutex and called after it is released, so either may replace itself
 * without deadlock.
 */
#include "rex/input.h"

#include "rex/ppc.h"

namespace rex::input {
namespace {

std::mutex& ActivityMutex() {
  static std::mutex mutex;
  return mutex;
}

InputActivityCallback& ActivityCallback() {
  static InputActivityCallback callback;
  return callback;
}

// Pad fields stay in big-endian byte order in memory: 0x1000 is held as bytes 10 00 whatever the
// host's order.
uint16_t FromBE(uint16_t stored) { return ReadBE<uint16_t>(&stored); }
uint16_t ToBE(uint16_t value) {
  uint16_t stored;
  WriteBE<uint16_t>(&stored, value);
  return stored;
}
int16_t FromBE(int16_t stored) { return ReadBE<int16_t>(&stored); }
int16_t ToBE(int16_t value) {
  int16_t stored;
  WriteBE<int16_t>(&stored, value);
  return stored;
}

void NotifyActivity(DeviceId device, const X_INPUT_GAMEPAD& pad) {
  InputActivityCallback callback;
  {
    std::lock_guard lock(ActivityMutex());
    callback = ActivityCallback();
  }
  if (callback) callback(device, pad);
}

}  // namespace

uint16_t X_INPUT_GAMEPAD::buttons() const { return FromBE(buttons_be); }
int16_t X_INPUT_GAMEPAD::thumb_lx() const { return FromBE(thumb_lx_be); }
int16_t X_INPUT_GAMEPAD::thumb_ly() const { return FromBE(thumb_ly_be); }
int16_t X_INPUT_GAMEPAD::thumb_rx() const { return FromBE(thumb_rx_be); }
int16_t X_INPUT_GAMEPAD::thumb_ry() const { return FromBE(thumb_ry_be); }
void X_INPUT_GAMEPAD::set_buttons(uint16_t value) { buttons_be = ToBE(value); }
void X_INPUT_GAMEPAD::set_thumb_lx(int16_t value) { thumb_lx_be = ToBE(value); }
void X_INPUT_GAMEPAD::set_thumb_ly(int16_t value) { thumb_ly_be = ToBE(value); }
void X_INPUT_GAMEPAD::set_thumb_rx(int16_t value) { thumb_rx_be = ToBE(value); }
void X_INPUT_GAMEPAD::set_thumb_ry(int16_t value) { thumb_ry_be = ToBE(value); }

void SetInputActivityCallback(InputActivityCallback callback) {
  std::lock_guard lock(ActivityMutex());
  ActivityCallback() = std::move(callback);
}

InputSystem::~InputSystem() = default;

void InputSystem::SetActiveCallback(std::function<bool()> predicate) {
  std::lock_guard lock(mutex_);
  if (!shut_down_) active_ = std::move(predicate);
}

// With no predicate set, input counts as active; after shutdown it never does.
bool InputSystem::IsActive() const {
  std::function<bool()> predicate;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return false;
    predicate = active_;
  }
  return !predicate || predicate();
}

// Activity is reported even while input is inactive; only the slot update is skipped, so the slot
// keeps its older state.
void InputSystem::SubmitGamepadState(uint32_t user, DeviceId device, const X_INPUT_GAMEPAD& pad) {
  if (user >= kMaxUsers || is_shut_down()) return;
  NotifyActivity(device, pad);
  if (!IsActive()) return;
  std::lock_guard lock(mutex_);
  slots_[user] = pad;
}

std::optional<X_INPUT_GAMEPAD> InputSystem::GetState(uint32_t user) const {
  if (user >= kMaxUsers) return std::nullopt;
  // Must run before the lock below: IsActive takes the same non-recursive mutex.
  const bool active = IsActive();
  std::lock_guard lock(mutex_);
  if (shut_down_ || !slots_[user]) return std::nullopt;
  // A neutral pad rather than nullopt: held buttons read as released, while the user still has a
  // state.
  if (!active) return X_INPUT_GAMEPAD{};
  return slots_[user];
}

void InputSystem::Shutdown() {
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  active_ = nullptr;
  for (auto& slot : slots_) slot.reset();
}

bool InputSystem::is_shut_down() const {
  std::lock_guard lock(mutex_);
  return shut_down_;
}

}  // namespace rex::input
