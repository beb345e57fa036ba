#pragma once

// Events that windows hand to their listeners.

#include <cstdint>

#include "rex/ui/virtual_key.h"

namespace rex::ui {

class Window;

class UIEvent {
 public:
  explicit UIEvent(Window* window) : window_(window) {}
  Window* window() const { return window_; }

 private:
  Window* window_;
};

class KeyEvent : public UIEvent {
 public:
  KeyEvent(Window* window, VirtualKey virtual_key, bool is_repeat, bool shift, bool ctrl, bool alt)
      : UIEvent(window), virtual_key_(virtual_key), is_repeat_(is_repeat), shift_(shift), ctrl_(ctrl),
        alt_(alt) {}

  VirtualKey virtual_key() const { return virtual_key_; }
  // The Windows virtual-key code (27 for Escape, 0x78 for F9).
  uint16_t key_code() const { return static_cast<uint16_t>(virtual_key_); }
  // The key was already down: the event comes from keyboard auto-repeat.
  bool is_repeat() const { return is_repeat_; }
  bool prev_state() const { return is_repeat_; }
  bool is_shift_pressed() const { return shift_; }
  bool is_ctrl_pressed() const { return ctrl_; }
  bool is_alt_pressed() const { return alt_; }

  // A handled event goes to no further listener, to ImGui or to the key binds.
  bool is_handled() const { return handled_; }
  void set_handled(bool handled) { handled_ = handled; }

 private:
  VirtualKey virtual_key_;
  bool is_repeat_;
  bool shift_;
  bool ctrl_;
  bool alt_;
  bool handled_ = false;
};

class MouseEvent : public UIEvent {
 public:
  enum class Button { kNone, kLeft, kRight, kMiddle, kX1, kX2 };
  MouseEvent(Window* window, Button button, int32_t x, int32_t y, int32_t scroll_x = 0, int32_t scroll_y = 0)
      : UIEvent(window), button_(button), x_(x), y_(y), scroll_x_(scroll_x), scroll_y_(scroll_y) {}

  Button button() const { return button_; }
  int32_t x() const { return x_; }
  int32_t y() const { return y_; }
  int32_t scroll_x() const { return scroll_x_; }
  int32_t scroll_y() const { return scroll_y_; }
  bool is_handled() const { return handled_; }
  void set_handled(bool handled) { handled_ = handled; }

 private:
  Button button_;
  int32_t x_;
  int32_t y_;
  int32_t scroll_x_;
  int32_t scroll_y_;
  bool handled_ = false;
};

}  // namespace rex::ui
