// The launcher dialog's test seams, built only into test builds: a scripted run of the program
// (CVN_TEST_LAUNCHER_SCRIPT) with a virtual controller, what the live dialog shows, and the
// environment's answers for the file dialog and the free space.
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/launcher_dialog.h"
#include "qlx/shell.h"

namespace cvn {

LauncherDialog* LauncherDialog::live = nullptr;

void LauncherDialog::StartSeams() {
  live = this;
  if (const char* script = std::getenv("CVN_TEST_LAUNCHER_SCRIPT")) script_ = testing::ParseLauncherScript(script);
  for (const testing::ScriptStep& step : script_) {
    if (step.action.rfind("pad-", 0) == 0 && !virtual_pad_) virtual_pad_ = std::make_unique<testing::VirtualGamepad>();
  }
  // A controller connected and left alone (the idle benchmark).
  if (std::getenv("CVN_TEST_VIRTUAL_PAD") != nullptr && !virtual_pad_) {
    virtual_pad_ = std::make_unique<testing::VirtualGamepad>();
  }
}

void LauncherDialog::EndSeams() {
  if (live == this) live = nullptr;
}

// Runs after the controller navigation's update. A scripted press is a tap: it is let go once
// the navigation has seen it down, so the navigation sees it held for one frame however long a
// busy machine makes that frame (a press held past the repeat delay moves again, as it should).
void LauncherDialog::RunScript() {
  ++script_frame_;
  if (virtual_pad_ && gamepad_.AnyInputHeld()) {
    for (const std::string& button : pad_buttons_held_) virtual_pad_->SetButton(button, false);
    pad_buttons_held_.clear();
  }
  for (const testing::ScriptStep& step : script_) {
    if (step.frame != script_frame_) continue;
    if (step.action == "install") {
      testing::PressInstallButton();
    } else if (step.action.size() == 4 && step.action.rfind("tab", 0) == 0) {
      SelectGame(step.action[3] - '0');
    } else if (step.action.size() == 5 && step.action.rfind("page", 0) == 0) {
      launcher_->SelectPage(step.action[4] - '0');
    } else if (step.action.rfind("pad-", 0) == 0 && virtual_pad_) {
      const std::string button = step.action.substr(4);
      if (virtual_pad_->SetButton(button, true)) pad_buttons_held_.push_back(button);
    }
  }
}

testing::LauncherDialogView LauncherDialog::View() const {
  testing::LauncherDialogView view;
  view.exists = true;
  view.selected = selected_;
  view.play_pending = play_pending_;
  view.finished = finished_;
  view.install_running = InstallRunning();
  view.toast = launcher_->toast();
  view.play_notice = play_pending_ ? std::string(kStartingGameText) : std::string();
  const GameState& state = Selected();
  const StatusCardText card = PlayStatusCard(state, ReasonFor(*state.definition), view.install_running, 0.0f);
  view.card_title = card.title;
  view.card_detail = card.detail;
  view.message_title = install_message_title_;
  view.message_detail = install_message_detail_;
  view.current_page = launcher_->current_page();
  view.saved_placement = track_.saved;
  view.normal_placement = track_.normal;
  view.tracking = tracking_;
  view.capturing_key = launcher_->IsCapturingKey();
  view.hint = launcher_->drawn_hint();
  view.idle_frame_wait = launcher_->SecondsUntilNextFrame(std::numeric_limits<double>::infinity());
  return view;
}

void ApplyEnvironmentSeams() {
  if (const char* answer = std::getenv("CVN_TEST_DIALOG_ANSWER")) qlx::testing::SetDialogAnswer(std::string(answer));
  if (const char* space = std::getenv("CVN_TEST_FREE_SPACE")) {
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(space, &end, 10);
    if (end != space) testing::SetInstallFreeSpace(bytes);
  }
}

namespace testing {

std::vector<ScriptStep> ParseLauncherScript(std::string_view text) {
  std::vector<ScriptStep> steps;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = text.substr(start, end - start);
    const size_t at = item.rfind('@');
    if (at != std::string_view::npos && at > 0 && at + 1 < item.size()) {
      int frame = 0;
      bool digits = true;
      for (const char c : item.substr(at + 1)) {
        if (c < '0' || c > '9' || frame > 1000000) {
          digits = false;
          break;
        }
        frame = frame * 10 + (c - '0');
      }
      if (digits) steps.push_back({frame, std::string(item.substr(0, at))});
    }
    start = end + 1;
  }
  return steps;
}

LauncherDialogView ViewLauncherDialog() {
  return LauncherDialog::live != nullptr ? LauncherDialog::live->View() : LauncherDialogView{};
}

void SelectLauncherTab(int index) {
  if (LauncherDialog::live != nullptr) LauncherDialog::live->SelectTabForTest(index);
}

}  // namespace testing

}  // namespace cvn
