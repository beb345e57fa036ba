// The application of all four programs: the kit's skeleton drives it through these hooks.
#pragma once

#include <memory>
#include <optional>

#include "rex/rex_app.h"
#include "rex/ui/window_listener.h"
#include "rex/ui/windowed_app_context.h"

class CorvaneApp : public rex::ReXApp, public rex::ui::WindowListener, public rex::ui::WindowInputListener {
 public:
  static std::unique_ptr<CorvaneApp> Create(rex::ui::WindowedAppContext& app_context);
  ~CorvaneApp() override;

  void OnPreSetup(rex::RuntimeConfig& config) override;
  void OnPostSetup() override;
  void OnShutdown() override;
  void PrepareUserData(rex::PathConfig& paths) override;
  std::optional<rex::PathConfig> OnFinalizePaths(const rex::PathConfig& paths, ResumeCallback resume) override;
  void ConfigureFonts(ImFontAtlas* atlas) override;
  void OnPostInitLogging() override;
  void OnGuestCodeLoaded() override;
  void RebuildFonts(float scale) override;
  std::unique_ptr<rex::ui::ImGuiDialog> CreateAchievementsOverlay() override;
  bool SetupPresentation() override;
  void LaunchModule() override;

  // The user closed the window: log, flush and end the process at once with exit code 0.
  void OnClosing(rex::ui::UIEvent& e) override;

 private:
  explicit CorvaneApp(rex::ui::WindowedAppContext& app_context);
  bool IsGameProgram() const;
};
