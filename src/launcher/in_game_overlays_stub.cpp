/*
 * Draws the in-game ImGui overlays and keeps track of the open modal dialog in a process-wide
 * atomic pointer. The two small overlays decide at every draw whether to show anything, from the
 * frame-counter flag and from the shared skip-intro state, so they can stay on the drawer while
 * invisible. Escape reaches the modal dialog through the pointer: the key handler only marks the
 * dialog, and AchievementsOverlay closes itself when it next draws.
 */
#include "launcher/in_game_overlays_stub.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "platform/window_host.h"
#include "rex/achievements.h"
#include "rex/cvar.h"
#include "rex/kit_flags.h"
#include "rex/logging.h"
#include "rex/ui/immediate_drawer.h"
#include "rex/ui/ui_event.h"
#include "rex/ui/virtual_key.h"

namespace cvn {
namespace {

ImGuiWindowFlags FullWindowFlags() {
  return ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
}

class FrameCounterOverlay final : public rex::ui::ImGuiDialog {
 public:
  using ImGuiDialog::ImGuiDialog;
  void OnDraw(ImGuiIO& io) override {
    if (!flags::cvn_show_frame_counter) return;
    const GuestFrameStats stats = GetGuestFrameStats();
    ImGui::SetNextWindowPos(ImVec2(8, 8));
    ImGui::Begin("##frame_counter", nullptr,
                 FullWindowFlags() | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoInputs);
    ImGui::Text("%.1f fps  %.2f ms", stats.fps, stats.frame_ms);
    ImGui::End();
  }
};

class SkipIntroNoticeOverlay final : public rex::ui::ImGuiDialog {
 public:
  using ImGuiDialog::ImGuiDialog;
  // State 1 becomes 2 at the first draw after a guest frame exists; each DeltaTime is then added
  // until notice.seconds is reached and the state returns to 0. At 0.02 s a draw, the default 5.0
  // s lasts about 250 draws. Storing 1 again restarts the count from zero.
  void OnDraw(ImGuiIO& io) override {
    SkipIntroNotice& notice = SkipIntroNoticeState();
    const int state = notice.state.load();
    if (state == 0) return;
    if (state == 1) {
      // Shown from the first guest frame on, not while the game is still loading.
      if (GetGuestFrameStats().total_frames == 0) return;
      notice.state.store(2);
      shown_seconds_ = 0.0;
    }
    shown_seconds_ += io.DeltaTime;
    if (shown_seconds_ >= notice.seconds) {
      notice.state.store(0);
      return;
    }
    // The pivot (1, 0) pins the window's top right corner 8 pixels in from the display's edge, so
    // an auto-resized window grows to the left.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x - 8, 8), 0, ImVec2(1, 0));
    ImGui::Begin("##skip_intro", nullptr,
                 FullWindowFlags() | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoInputs);
    ImGui::TextUnformatted("Skip intro: On");
    ImGui::End();
  }

 private:
  double shown_seconds_ = 0.0;
};

std::atomic<ModalDialog*> g_open_modal{nullptr};

}  // namespace

// ---- In-game dialogs ------------------------------------------------------------------------

ModalDialog::ModalDialog(rex::ui::ImGuiDrawer* drawer) : ImGuiDialog(drawer) {
  g_open_modal.store(this);
  NoteModalDialogOpened();
}

ModalDialog::~ModalDialog() {
  ModalDialog* self = this;
  // Clears the pointer only while it still names this dialog; one opened later stays registered.
  // The local copy is needed because a failed exchange overwrites its first argument.
  g_open_modal.compare_exchange_strong(self, nullptr);
  NoteModalDialogClosed();
}

ModalDialog* ModalDialog::open_dialog() { return g_open_modal.load(); }

AchievementsOverlay::AchievementsOverlay(rex::ui::ImGuiDrawer* imgui_drawer, rex::ui::ImmediateDrawer*,
                                         rex::Runtime*, rex::system::AchievementManager* manager,
                                         std::function<void()> on_close)
    : ModalDialog(imgui_drawer), manager_(manager), on_close_(std::move(on_close)) {}

AchievementsOverlay::~AchievementsOverlay() {
  // Runs on destruction, not on the close request, and before the base destructor, so this dialog
  // has not yet been taken out of the open-dialog pointer.
  if (on_close_) on_close_();
}

void AchievementsOverlay::OnDraw(ImGuiIO& io) {
  if (close_requested_) {
    if (!is_closing()) Close();
    return;
  }
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), 0, ImVec2(0.5f, 0.5f));
  ImGui::Begin("Achievements", nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
  if (manager_ != nullptr) {
    for (const rex::system::AchievementInfo& info : manager_->ListAchievements()) {
      ImGui::Text("%s %s", info.unlocked ? "[x]" : "[ ]", info.name.c_str());
    }
  }
  ImGui::End();
}

void CreateFrameCounter() {
  rex::cvar::SetFlagByName("cvn_show_frame_counter", flags::cvn_show_frame_counter ? "false" : "true");
}

rex::ui::ImGuiDialog* CreateFrameCounterOverlay(rex::ui::ImGuiDrawer* drawer) {
  return drawer != nullptr ? new FrameCounterOverlay(drawer) : nullptr;
}

SkipIntroNotice& SkipIntroNoticeState() {
  static SkipIntroNotice notice;
  return notice;
}

rex::ui::ImGuiDialog* CreateSkipIntroNoticeOverlay(rex::ui::ImGuiDrawer* drawer) {
  return drawer != nullptr ? new SkipIntroNoticeOverlay(drawer) : nullptr;
}

void EscapeKey::OnKeyDown(rex::ui::KeyEvent& e) {
  if (e.virtual_key() != rex::ui::VirtualKey::kEscape) return;
  // With no modal dialog open the event stays unhandled, leaving Escape to other listeners.
  ModalDialog* dialog = ModalDialog::open_dialog();
  if (dialog == nullptr) return;
  dialog->RequestClose();
  e.set_handled(true);
}

}  // namespace cvn
