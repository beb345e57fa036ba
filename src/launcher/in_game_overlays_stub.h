// Stand-in for the in-game dialogs until their issues build them: the modal-dialog pointer, the
// achievements dialog, the frame counter, the skip-intro notice and the Escape listener, each with
// the least behaviour the application core relies on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <imgui.h>

#include "games/game_catalog.h"
#include "platform/game_routing.h"
#include "platform/platform.h"
#include "rex/ui/imgui_drawer.h"
#include "rex/ui/window_listener.h"
#include "settings/settings.h"

namespace rex {
class Runtime;
}  // namespace rex
namespace rex::system {
class AchievementManager;
}  // namespace rex::system
namespace rex::ui {
class ImmediateDrawer;
}  // namespace rex::ui

namespace cvn {

// ---- In-game dialogs ------------------------------------------------------------------------

// Base of the in-game dialogs: the one open names itself in a process-wide pointer.
class ModalDialog : public rex::ui::ImGuiDialog {
 public:
  explicit ModalDialog(rex::ui::ImGuiDrawer* drawer);
  ~ModalDialog() override;
  static ModalDialog* open_dialog();
  // Asks the dialog to close at its next frame.
  void RequestClose() { close_requested_ = true; }
  bool close_requested() const { return close_requested_; }

 protected:
  bool close_requested_ = false;
};

class AchievementsOverlay final : public ModalDialog {
 public:
  AchievementsOverlay(rex::ui::ImGuiDrawer* imgui_drawer, rex::ui::ImmediateDrawer* immediate_drawer,
                      rex::Runtime* runtime, rex::system::AchievementManager* manager,
                      std::function<void()> on_close);
  ~AchievementsOverlay() override;
  void OnDraw(ImGuiIO& io) override;

 private:
  rex::system::AchievementManager* manager_;
  std::function<void()> on_close_;
};

// Toggles `cvn_show_frame_counter`.
void CreateFrameCounter();
// Shows the guest frame rate while `cvn_show_frame_counter` is on.
rex::ui::ImGuiDialog* CreateFrameCounterOverlay(rex::ui::ImGuiDrawer* drawer);

// The skip-intro notice: 0 off, 1 armed, 2 showing.
struct SkipIntroNotice {
  std::atomic<int> state{0};
  bool decided = false;
  double seconds = 5.0;
};
SkipIntroNotice& SkipIntroNoticeState();
rex::ui::ImGuiDialog* CreateSkipIntroNoticeOverlay(rex::ui::ImGuiDrawer* drawer);

// Escape while a modal dialog is open asks it to close.
class EscapeKey final : public rex::ui::WindowInputListener {
 public:
  static constexpr int32_t kPriority = 1000;
  void OnKeyDown(rex::ui::KeyEvent& e) override;
};

}  // namespace cvn
