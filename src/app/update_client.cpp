/*
 * Puts the qlx update controller behind the interface the launcher uses. Calls go straight to the
 * one controller that the client owns, and the client keeps no state besides it. States, actions
 * and banner presses come back as the launcher's own enums through a plain numeric cast, so both
 * sides must number their values alike.
 */
#include "app/update_client.h"

#include "update/update_config.h"
#include "update/update_controller.h"

namespace cvn {

namespace {

class ControllerUpdateClient final : public LauncherUpdateClient {
 public:
  explicit ControllerUpdateClient(qlx::update::UpdateConfig config) : controller_(std::move(config)) {}

  void StartCheck(bool user_asked) override { controller_.StartCheck(user_asked); }
  void StartDownload() override { controller_.StartDownload(); }
  bool StartInstall() override { return controller_.StartInstall(); }
  bool Retry() override { return controller_.Retry(); }
  void Poll() override { controller_.Poll(); }
  State state() const override { return static_cast<State>(controller_.status.state); }
  Action failed_action() const override { return static_cast<Action>(controller_.failed_action()); }
  qlx::Task& job() override { return controller_.task(); }
  BannerPress DrawBanner(const qlx::Theme& theme, const qlx::Fonts& fonts, float header_height) override {
    return static_cast<BannerPress>(controller_.status.DrawBanner(theme, fonts, header_height));
  }

 private:
  qlx::update::UpdateController controller_;
};

// The casts in the class check nothing at run time: a shifted number would reach the launcher as a
// different action, press or state. A value inserted ahead of a compared one, on one side only,
// stops the build here.
static_assert(static_cast<int>(LauncherUpdateClient::Action::kInstall) ==
              static_cast<int>(qlx::update::UpdateAction::Install));
static_assert(static_cast<int>(LauncherUpdateClient::BannerPress::kRestartToUpdate) ==
              static_cast<int>(qlx::update::BannerPress::RestartToUpdate));
static_assert(static_cast<int>(LauncherUpdateClient::State::kIdle) == static_cast<int>(qlx::update::UpdateState::Idle));
static_assert(static_cast<int>(LauncherUpdateClient::State::kFailed) ==
              static_cast<int>(qlx::update::UpdateState::Failed));

}  // namespace

std::unique_ptr<LauncherUpdateClient> MakeLauncherUpdateClient(const std::filesystem::path& install_dir) {
  return std::make_unique<ControllerUpdateClient>(MakeUpdateConfig(install_dir));
}

}  // namespace cvn
