// Full-attention dialogs over a running game: they take over ImGui navigation and the controller,
// keep the game from seeing controller input, and close on B or Escape without letting the
// closing press reach the game.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>

#include <imgui.h>

#include "launcher/launcher.h"
#include "rex/imgui_compat.h"
#include "rex/ui/imgui_drawer.h"
#include "rex/ui/window_listener.h"

namespace rex::ui {
class Window;
class KeyEvent;
}  // namespace rex::ui

namespace cvn {

// Once a close is requested, the dialog waits at most this long for the held keys to go up.
inline constexpr double kModalCloseWaitSeconds = 1.0;

class ModalDialog : public rex::ui::ImGuiDialog {
 public:
  // The newest modal dialog; null when none is open. Read from the input system's thread too.
  static std::atomic<ModalDialog*> open_modal;
  static ModalDialog* open_dialog() { return open_modal.load(std::memory_order_acquire); }

  // A null backend takes the SDL game controllers.
  explicit ModalDialog(rex::ui::ImGuiDrawer* drawer, std::unique_ptr<GamepadBackend> backend = nullptr);
  ~ModalDialog() override = 0;

  void OnClose() override;
  void OnDraw(ImGuiIO& io) override;

  void RequestClose() { close_requested = true; }
  bool close_requested_now() const { return close_requested; }
  // Tracked keys pressed during this dialog and still down.
  size_t held_key_count() const { return held_keys.count(); }

 protected:
  virtual void DrawContent(ImGuiIO& io) = 0;

  GamepadNavigation gamepad;
  // Bit i: named key Key_NamedKey_BEGIN + i (keyboard, gamepad and modifier keys; the compat key
  // table has no mouse keys).
  std::bitset<rex::imgui_compat::kNamedKeyCount> held_keys;
  int saved_nav_flags = 0;
  int saved_has_gamepad = 0;
  bool flags_saved = false;
  bool close_requested = false;
  double close_request_time = -1.0;

 private:
  void TrackHeldKeys();
};

// Escape on the game window asks the open modal dialog to close and never reaches the game.
class EscapeKey final : public rex::ui::WindowInputListener {
 public:
  static constexpr int32_t kPriority = 1000;
  explicit EscapeKey(rex::ui::Window* window) : window_(window) {}
  void OnKeyDown(rex::ui::KeyEvent& e) override;

 private:
  rex::ui::Window* window_;
};

}  // namespace cvn
