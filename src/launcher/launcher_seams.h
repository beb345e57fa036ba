// What the tests see of the live bundle launcher and how they drive it: launcher_seams.cpp, which
// only test builds compile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/game_table.h"
#include "launcher/launcher_gamepad.h"
#include "platform/platform.h"

namespace cvn {

#if defined(CVN_TEST_SEAMS)
namespace testing {
// What the live launcher dialog shows, for tests.
struct LauncherDialogView {
  bool exists = false;
  GameId selected = GameId::Cvn1Gold;
  bool play_pending = false;
  bool finished = false;
  bool install_running = false;
  std::string toast;
  std::string play_notice;  // shown while Play is pending
  std::string card_title;
  std::string card_detail;
  std::string message_title;
  std::string message_detail;
  int current_page = 0;
  std::optional<WindowPlacement> saved_placement;
  std::optional<WindowPlacement> normal_placement;
  bool tracking = false;
  bool capturing_key = false;
  std::string hint;  // the bottom bar's first line, as the last frame drew it
  // The seconds the window may wait for the next frame once the last input is long past
  // (infinite when nothing is due): what keeps an idle launcher painting.
  double idle_frame_wait = 0.0;
};
LauncherDialogView ViewLauncherDialog();
// Presses the Play page's install button at the next frame.
void PressInstallButton();
// Calls the tab strip's select function of the live dialog.
void SelectLauncherTab(int index);
// The backend the next dialog's controller navigation uses (null: SDL's).
void SetGamepadBackendFactory(std::function<std::unique_ptr<GamepadBackend>()> factory);
// Free space every install of this process reports (none: ask the file system).
void SetInstallFreeSpace(std::optional<uint64_t> bytes);

// A scripted run of the program (CVN_TEST_LAUNCHER_SCRIPT): "action@frame" items separated by
// commas. Actions: "install" presses the install button, "tabN" selects tab N, "pageN" shows page
// N of the sidebar, "pad-NAME" presses
// the SDL game controller button NAME ("start", "a", "dpdown", ...) on a virtual joystick for a
// few frames. Items that do not parse are skipped.
struct ScriptStep {
  int frame = 0;
  std::string action;
};
std::vector<ScriptStep> ParseLauncherScript(std::string_view text);

// A virtual SDL game controller, attached while it lives.
class VirtualGamepad {
 public:
  VirtualGamepad();
  ~VirtualGamepad();
  VirtualGamepad(const VirtualGamepad&) = delete;
  VirtualGamepad& operator=(const VirtualGamepad&) = delete;
  bool attached() const { return joystick_ != nullptr; }
  // False for a name SDL does not know.
  bool SetButton(std::string_view name, bool down);

 private:
  void* joystick_ = nullptr;
  int device_ = -1;
  bool started_ = false;
};
}  // namespace testing
#endif

}  // namespace cvn
