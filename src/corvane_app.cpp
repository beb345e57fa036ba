/*
 * Runs one application class as either the launcher or a game, decided at run time by whether the
 * build record names an own game. With one, OnPreSetup passes that game's native frame rate to the
 * kit and OnFinalizePaths hands the paths straight back; without one, it puts up a dialog and
 * returns no paths. Hooks with an empty body add nothing of their own, and two just forward to
 * ReXApp. Closing the window ends the process inside OnClosing, so OnShutdown does not run on that
 * path.
 */
#include "corvane_app.h"

#include <imgui.h>

#include <cstdlib>

#include "game_table.h"
#include "recompiled_image.h"
#include "rex/logging.h"
#include "session_report.h"
#include "startup_diagnostics.h"

// Drivers of machines with two graphics processors run programs that export these on the
// high-performance one.
extern "C" {
// C linkage keeps the name unmangled and default visibility keeps it exported even when the build
// hides symbols; a lookup by name needs both.
__attribute__((visibility("default"))) int32_t NvOptimusEnablement = 1;
__attribute__((visibility("default"))) int32_t AmdPowerXpressRequestHighPerformance = 1;
}

namespace {

constexpr const char* kUsage = "[--game_data_root=<folder>] [--name=value ...]";

// Stands in for the launcher window until the launcher itself is built.
class LauncherPlaceholder : public rex::ui::ImGuiDialog {
 public:
  using ImGuiDialog::ImGuiDialog;
  void OnDraw(ImGuiIO& io) override {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    // Read again on each draw, so the window follows a resized display.
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("Corvane launcher");
    ImGui::End();
  }
};

}  // namespace

namespace rex {
std::unique_ptr<ReXApp> CreateApplication(ui::WindowedAppContext& app_context) {
  return CorvaneApp::Create(app_context);
}
}  // namespace rex

std::unique_ptr<CorvaneApp> CorvaneApp::Create(rex::ui::WindowedAppContext& app_context) {
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<CorvaneApp>(new CorvaneApp(app_context));
}

CorvaneApp::CorvaneApp(rex::ui::WindowedAppContext& app_context)
    : ReXApp(app_context, "corvane", kUsage, cvn::GetRecompiledImage().image) {}

CorvaneApp::~CorvaneApp() = default;

bool CorvaneApp::IsGameProgram() const { return cvn::GetRecompiledImage().own_game.has_value(); }

void CorvaneApp::PrepareUserData(rex::PathConfig& paths) {}

void CorvaneApp::OnPostInitLogging() { cvn::MarkSessionStart(); }

void CorvaneApp::OnPreSetup(rex::RuntimeConfig& config) {
  if (const auto game = cvn::GetRecompiledImage().own_game) {
    set_guest_frame_rate(cvn::FindGameDefinition(*game).native_frame_rate);
  }
}

bool CorvaneApp::SetupPresentation() { return ReXApp::SetupPresentation(); }

void CorvaneApp::ConfigureFonts(ImFontAtlas* atlas) {}

void CorvaneApp::RebuildFonts(float scale) {}

std::optional<rex::PathConfig> CorvaneApp::OnFinalizePaths(const rex::PathConfig& paths, ResumeCallback resume) {
  if (IsGameProgram()) return paths;
  if (imgui_drawer() != nullptr) new LauncherPlaceholder(imgui_drawer());
  return std::nullopt;
}

void CorvaneApp::OnGuestCodeLoaded() {}

void CorvaneApp::OnPostSetup() {}

void CorvaneApp::LaunchModule() { ReXApp::LaunchModule(); }

std::unique_ptr<rex::ui::ImGuiDialog> CorvaneApp::CreateAchievementsOverlay() { return nullptr; }

void CorvaneApp::OnClosing(rex::ui::UIEvent& e) {
  REXLOG_INFO("core", "Window closing, hard-exiting process.");
  // _Exit runs no destructors or atexit handlers, so log lines still buffered would be lost
  // without this flush.
  rex::FlushLogging();
  std::_Exit(0);
}

void CorvaneApp::OnShutdown() {
  REXLOG_INFO("core", "{}", cvn::CleanExitLine(cvn::FormatSessionUptime()));
}
