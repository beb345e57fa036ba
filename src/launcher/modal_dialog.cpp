/*
 * Runs a modal dialog over the game. Each frame, OnDraw updates the controller navigation, records
 * which named keys are down, and then either draws the content or works towards closing. Escape
 * comes in through the window listener and B through the ImGui key state; both only set a request,
 * and the dialog closes once the tracked keys are up or the wait has run out.
 */
#include "launcher/modal_dialog.h"

#include "platform/window_host.h"
#include "rex/ui/ui_event.h"
#include "rex/ui/virtual_key.h"

namespace cvn {

namespace compat = rex::imgui_compat;

std::atomic<ModalDialog*> ModalDialog::open_modal{nullptr};

ModalDialog::ModalDialog(rex::ui::ImGuiDrawer* drawer, std::unique_ptr<GamepadBackend> backend)
    : ImGuiDialog(drawer), gamepad(std::move(backend)) {
  open_modal.store(this, std::memory_order_release);
  SetModalDialogOpen(true);
}

ModalDialog::~ModalDialog() {
  ModalDialog* self = this;
  // Clears the pointer only while it still names this dialog, so destroying an older dialog leaves
  // a newer one registered.
  open_modal.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  SetModalDialogOpen(false);
  gamepad.Close();
}

void ModalDialog::OnClose() {
  ImGuiIO& io = GetIO();
  gamepad.Release();
  constexpr int kNavBits = ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  // A dialog closed before its first draw has saved nothing, so there is nothing to put back.
  if (!flags_saved) return;
  io.ConfigFlags = (io.ConfigFlags & ~kNavBits) | saved_nav_flags;
  io.BackendFlags = (io.BackendFlags & ~ImGuiBackendFlags_HasGamepad) | saved_has_gamepad;
}

void ModalDialog::TrackHeldKeys() {
  for (int i = 0; i < compat::kNamedKeyCount; ++i) {
    const auto key = static_cast<compat::Key>(compat::Key_NamedKey_BEGIN + i);
    // A key counts only if its press is seen here; one held since before the dialog's first frame
    // does not delay the close.
    if (compat::IsKeyPressed(key, false)) {
      held_keys.set(i);
    } else if (!compat::IsKeyDown(key)) {
      held_keys.reset(i);
    }
  }
}

void ModalDialog::OnDraw(ImGuiIO& io) {
  if (!flags_saved) {
    flags_saved = true;
    saved_nav_flags = io.ConfigFlags & (ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
    saved_has_gamepad = io.BackendFlags & ImGuiBackendFlags_HasGamepad;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  }
  gamepad.Update(io);
  TrackHeldKeys();
  if (!close_requested) {
    if (!compat::IsKeyPressed(compat::Key_GamepadFaceRight, false)) {
      DrawContent(io);
      return;
    }
    // Falls through, so the frame that sees B already draws no content.
    close_requested = true;
  }
  if (is_closing()) return;
  const double now = ImGui::GetTime();
  if (close_request_time < 0.0) close_request_time = now;
  // Until the keys are up the content is gone, but the game still gets no input: a B released
  // now cannot reach it.
  if (held_keys.none() || now - close_request_time >= kModalCloseWaitSeconds) Close();
}

void EscapeKey::OnKeyDown(rex::ui::KeyEvent& e) {
  if (e.window() != window_ || e.virtual_key() != rex::ui::VirtualKey::kEscape) return;
  ModalDialog* dialog = ModalDialog::open_dialog();
  if (dialog == nullptr) return;
  e.set_handled(true);
  if (!e.is_repeat()) dialog->RequestClose();
}

}  // namespace cvn
