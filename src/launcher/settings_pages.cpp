// The settings pages as the launcher dialog registers them.
#include "launcher/settings_pages.h"

#include <utility>

#include "launcher/launcher.h"

namespace cvn {

SettingsPages::SettingsPages(Sources sources) : sources_(std::move(sources)) {}

// The returned functions capture this object's pointer, so it must outlive them and stay at the
// same address. Any page outside the four cases gives an empty function, which a caller must test
// before calling.
std::function<void(qlx::Ui&)> SettingsPages::DrawFunction(int32_t page) {
  switch (static_cast<LauncherPage>(page)) {
    case LauncherPage::Display:
      return [this](qlx::Ui& ui) { DrawDisplay(ui); };
    case LauncherPage::Graphics:
      return [this](qlx::Ui& ui) { DrawGraphics(ui); };
    case LauncherPage::Gameplay:
      return [this](qlx::Ui& ui) { DrawGameplay(ui); };
    case LauncherPage::Controls:
      return [this](qlx::Ui& ui) { DrawControls(ui); };
    default:
      return {};
  }
}

}  // namespace cvn
