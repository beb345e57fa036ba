#pragma once

// The application skeleton. The program entry creates the application through
// rex::CreateApplication and calls OnInitialize, which runs the start-up steps in a fixed order
// and calls the application's hooks between them; the first failed step ends the start-up and
// the program exits with code 1. Every hook runs on the UI thread.
//
// OnInitialize:
//   1. SetupEnvironment: the path record from the kit flags, PrepareUserData, "<name>.toml" next to
//      the executable when it exists, logging, OnPostInitLogging.
//   2. SetupPresentation: OnPreSetup, the GPU plugin named by `gpu_plugin`, the window, the
//      presenter, the ImGui drawer (its atlas build calls ConfigureFonts), the overlays.
//   3. OnFinalizePaths: no paths, and the message loop runs without a runtime.
//   4. With paths: ConstructRuntime (runtime set-up, "game:\default.xex", OnGuestCodeLoaded,
//      OnPostSetup), then LaunchModule, which queues the kit's launch step on the UI thread.
// A window close tells the window's listeners (the application among them when it is one) and
// ends the message loop; so does the end of the guest main thread. OnDestroy then tears down:
// OnShutdown first, then the "core" record "Execution complete".

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <imgui.h>

#include "rex/gpu_plugin.h"
#include "rex/runtime.h"
#include "rex/ui/imgui_drawer.h"
#include "rex/ui/immediate_drawer.h"
#include "rex/ui/window.h"
#include "rex/ui/windowed_app.h"

namespace rex {

struct PathConfig {
  std::filesystem::path game_data_root;
  std::filesystem::path user_data_root;
  std::filesystem::path update_data_root;
  std::filesystem::path cache_root;
  std::filesystem::path metadata_root;
  std::filesystem::path config_path;
};

// The path record of the kit flags for the application `app_name`: an empty `user_data_root`
// is GetUserFolder()/app_name, an empty `cache_root` is <user data>/"cache", the metadata
// root is <user data>/"metadata", and the configuration file is "<app_name>.toml" next to the
// executable.
PathConfig PathConfigFromFlags(const std::string& app_name);

class ReXApp : public ui::WindowedApp {
 public:
  // Carries on the start-up with paths that OnFinalizePaths did not have yet (runtime, then
  // the launch step); a failure ends the message loop with exit code 1. UI thread only.
  using ResumeCallback = std::function<void(const PathConfig&)>;

  ~ReXApp() override;

  bool OnInitialize() override;
  void OnDestroy() override;

  // ---- Hooks, in the order of the kit's table --------------------------------------------------
  // Before any window exists.
  virtual void OnPreSetup(RuntimeConfig& /*config*/) {}
  // The guest entry point the launch step starts; none keeps the image's own.
  virtual std::optional<uint32_t> OnEntryPoint() { return std::nullopt; }
  // The runtime exists and the game image is loaded.
  virtual void OnPostSetup() {}
  // The ImGui drawer and the kit's overlays exist.
  virtual void OnOverlaysReady() {}
  // First step of the teardown.
  virtual void OnShutdown() {}
  virtual void PrepareUserData(PathConfig& /*paths*/) {}
  // The paths the runtime is built with; none runs the message loop without a runtime.
  virtual std::optional<PathConfig> OnFinalizePaths(const PathConfig& paths, ResumeCallback /*resume*/) { return paths; }
  virtual void ConfigureFonts(ImFontAtlas* /*atlas*/) {}
  virtual void ApplyStyle(ImGuiStyle& /*style*/) {}
  virtual void OnPostInitLogging() {}
  virtual void OnGuestCodeLoaded() {}
  // Around the launch step: before the guest main thread starts, after it started, after it ended.
  virtual void OnPreLaunchModule() {}
  virtual void OnPostLaunchModule() {}
  virtual void OnModuleExited() {}
  // The drawer for UI textures; none makes the kit use its own OpenGL one.
  virtual std::unique_ptr<ui::ImmediateDrawer> CreateImmediateDrawer() { return nullptr; }
  // Window events.
  virtual void OnWindowResized(int32_t /*width*/, int32_t /*height*/) {}
  virtual void OnWindowFocusChanged(bool /*focused*/) {}
  // The user asked to close the window; false keeps it open.
  virtual bool OnWindowCloseRequested() { return true; }
  virtual void OnWindowDpiChanged(float /*dpi*/) {}
  // The window's DPI changed: `scale` is the new DPI over the medium DPI.
  virtual void RebuildFonts(float /*scale*/) {}
  virtual void OnWindowFullscreenChanged(bool /*fullscreen*/) {}
  virtual void OnWindowClosed() {}
  // The kit's achievements key ("bind_achievements", F7). A returned dialog is shown by the kit
  // (the ImGui drawer owns it); none shows nothing.
  virtual std::unique_ptr<ui::ImGuiDialog> CreateAchievementsOverlay() { return nullptr; }
  // A toast for an unlocked achievement; none shows nothing.
  virtual std::unique_ptr<ui::ImGuiDialog> CreateAchievementToast(uint32_t /*id*/, const std::string& /*label*/) {
    return nullptr;
  }

  // ---- Start-up steps ------------------------------------------------------------------------
  virtual bool SetupEnvironment();
  virtual bool ConstructRuntime();
  virtual bool SetupPresentation();
  // Queues the kit's launch step on the UI thread: it starts the guest main thread, whose
  // presented frames paint the window.
  virtual void LaunchModule();

  // ---- What the application reads ------------------------------------------------------------
  const PathConfig& path_config() const { return path_config_; }
  const std::filesystem::path& game_data_root() const { return game_data_root_; }
  const std::filesystem::path& user_data_root() const { return user_data_root_; }
  Runtime* runtime() const { return runtime_.get(); }
  ui::Window* window() const { return window_.get(); }
  ui::ImmediateDrawer* immediate_drawer() const { return immediate_drawer_.get(); }
  ui::ImGuiDrawer* imgui_drawer() const { return imgui_drawer_.get(); }
  const PPCImageInfo& image_info() const { return image_info_; }
  const RuntimeConfig& runtime_config() const { return runtime_config_; }
  gpu::Plugin* gpu_plugin() const { return gpu_plugin_.get(); }

#if defined(CVN_TEST_SEAMS)
  // Runs the start-up without a window, ImGui drawer or GPU plugin (hook-order tests).
  void SetHeadlessForTesting(bool headless) { headless_ = headless; }
#endif

 protected:
  ReXApp(ui::WindowedAppContext& app_context, std::string name, std::string usage,
         const PPCImageInfo& image_info);

  // The game's native rate at which the guest main thread presents frames (default 60).
  void set_guest_frame_rate(double hz) { guest_frame_rate_hz_ = hz; }
  // Called on the guest thread after every presented frame, where the game's swap path would
  // run. Set it before LaunchModule.
  void set_guest_frame_observer(std::function<void()> observer) {
    guest_frame_observer_ = std::move(observer);
  }

 private:
  class KitWindowListener;

  bool CreatePresentation();
  bool AddressSpaceSuffices();
  bool LoadGpuPlugin();
  void StorePipelines();
  void RegisterKitBinds();
  void ShowAchievementsOverlay();
  bool RunWithPaths(const PathConfig& paths);
  void RunLaunchStep();
  void OnGuestFramePresented();
  void OnGuestExited();

  PPCImageInfo image_info_;
  RuntimeConfig runtime_config_;
  PathConfig path_config_;
  PathConfig runtime_paths_;
  std::filesystem::path game_data_root_;
  std::filesystem::path user_data_root_;
  double guest_frame_rate_hz_ = 60.0;
  std::function<void()> guest_frame_observer_;
  bool swap_observer_installed_ = false;
  bool headless_ = false;
  std::unique_ptr<gpu::Plugin> gpu_plugin_;
  std::once_flag pipelines_stored_;
  std::unique_ptr<KitWindowListener> window_listener_;
  std::unique_ptr<ui::Window> window_;
  std::unique_ptr<ui::ImmediateDrawer> immediate_drawer_;
  std::unique_ptr<ui::ImGuiDrawer> imgui_drawer_;
  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<std::atomic<bool>> paint_pending_;
  bool destroyed_ = false;
};

// Defined by the application: its one instance, owned by the program entry.
std::unique_ptr<ReXApp> CreateApplication(ui::WindowedAppContext& app_context);

}  // namespace rex
