#include "rex/rex_app.h"

#include <system_error>

#include "rex/cvar.h"
#include "rex/filesystem.h"
#include "rex/kit_flags.h"
#include "rex/kernel_exports.h"
#include "rex/logging.h"
#include "rex/memory.h"
#include "rex/ui/key_binds.h"

namespace rex {
namespace {

constexpr const char* kGameImagePath = "game:\\default.xex";
constexpr const char* kAchievementsBind = "bind_achievements";

std::filesystem::path FlagPath(const std::string& text) { return std::filesystem::path(text); }

// The bind's flag exists from static initialisation on, so the command line and the settings
// files can move it to another key; the application's start-up gives it its action.
[[maybe_unused]] const bool kAchievementsBindRegistered = [] {
  ui::RegisterBind(kAchievementsBind, "F7", "Show achievements", nullptr);
  return true;
}();

}  // namespace

PathConfig PathConfigFromFlags(const std::string& app_name) {
  PathConfig paths;
  paths.game_data_root = FlagPath(REXCVAR_GET(game_data_root));
  paths.user_data_root = FlagPath(REXCVAR_GET(user_data_root));
  if (paths.user_data_root.empty()) paths.user_data_root = filesystem::GetUserFolder() / app_name;
  paths.update_data_root = FlagPath(REXCVAR_GET(update_data_root));
  paths.cache_root = FlagPath(REXCVAR_GET(cache_root));
  if (paths.cache_root.empty()) paths.cache_root = paths.user_data_root / "cache";
  paths.metadata_root = paths.user_data_root / "metadata";
  paths.config_path = filesystem::GetExecutableFolder() / (app_name + ".toml");
  return paths;
}

// Turns the window's notifications into the application's window-event hooks.
class ReXApp::KitWindowListener : public ui::WindowListener {
 public:
  explicit KitWindowListener(ReXApp& app) : app_(app) {}

  void OnClosed(ui::UIEvent& /*e*/) override {
    app_.OnWindowClosed();
    if (app_.runtime_ != nullptr) app_.runtime_->RequestGuestStop();
    app_.app_context().QuitFromUIThread();
  }
  void OnFocusGained(ui::UIEvent& /*e*/) override { app_.OnWindowFocusChanged(true); }
  void OnFocusLost(ui::UIEvent& /*e*/) override { app_.OnWindowFocusChanged(false); }
  void OnDpiChanged(ui::UIEvent& e) override { app_.OnWindowDpiChanged(e.window()->GetDpi()); }
  void OnResize(ui::UIEvent& e) override { app_.OnWindowResized(e.window()->width(), e.window()->height()); }

 private:
  ReXApp& app_;
};

ReXApp::ReXApp(ui::WindowedAppContext& app_context, std::string name, std::string usage,
               const PPCImageInfo& image_info)
    : WindowedApp(app_context, std::move(name), std::move(usage)),
      image_info_(image_info),
      paint_pending_(std::make_shared<std::atomic<bool>>(false)) {
  runtime_config_.image = image_info_;
}

ReXApp::~ReXApp() {
  // The program entry calls OnDestroy; an application dropped without it still stops its guest
  // thread before the members it calls into go.
  if (runtime_ != nullptr) {
    runtime_->RequestGuestStop();
    runtime_->JoinGuest();
  }
  if (swap_observer_installed_) kernel::xboxkrnl::SetSwapObserver(nullptr);
  ui::UnregisterBind(kAchievementsBind);
}

bool ReXApp::OnInitialize() {
  if (!SetupEnvironment()) return false;
  if (!SetupPresentation()) return false;
  ResumeCallback resume = [this](const PathConfig& paths) {
    if (!RunWithPaths(paths)) {
      app_context().SetExitCode(1);
      app_context().QuitFromUIThread();
    }
  };
  std::optional<PathConfig> paths = OnFinalizePaths(path_config_, std::move(resume));
  if (!paths) {
    // No presenter: the message loop paints the window itself.
    if (window_ != nullptr) window_->SetContinuousPaint(true);
    return true;
  }
  return RunWithPaths(*paths);
}

bool ReXApp::RunWithPaths(const PathConfig& paths) {
  runtime_paths_ = paths;
  if (!ConstructRuntime()) return false;
  if (window_ != nullptr) window_->SetContinuousPaint(false);
  LaunchModule();
  return true;
}

bool ReXApp::SetupEnvironment() {
  path_config_ = PathConfigFromFlags(name());
  PrepareUserData(path_config_);
  game_data_root_ = path_config_.game_data_root;
  user_data_root_ = path_config_.user_data_root;
  std::error_code error;
  if (!path_config_.config_path.empty() && std::filesystem::is_regular_file(path_config_.config_path, error)) {
    cvar::LoadConfig(path_config_.config_path);
  }
  // A log file that cannot be opened leaves logging on stderr; the program still runs.
  InitLogging(FlagPath(REXCVAR_GET(log_file)));
  OnPostInitLogging();
  return true;
}

bool ReXApp::SetupPresentation() {
  runtime_config_.image = image_info_;
  OnPreSetup(runtime_config_);
  if (!AddressSpaceSuffices()) return false;
  if (!LoadGpuPlugin()) return false;
  if (!CreatePresentation()) return false;
  RegisterKitBinds();
  OnOverlaysReady();
  return true;
}

// Under an address-space limit the GL driver crashes while the window is made, before the guest
// memory could refuse: what the program needs is checked first, with the guest memory's words.
bool ReXApp::AddressSpaceSuffices() {
  const bool runs_game = image_info_.func_mappings != nullptr;
  const uint64_t needed = (headless_ ? 0 : memory::kWindowAddressSpace) + (runs_game ? memory::kGuestMemoryReservation : 0);
  if (needed == 0) return true;
  const std::optional<std::string> shortfall = memory::AddressSpaceShortfall(needed);
  if (!shortfall) return true;
  REXLOG_ERROR("core", "{}{}", runs_game ? "Guest memory could not be created: " : "The window could not be created: ",
               *shortfall);
  return false;
}

bool ReXApp::LoadGpuPlugin() {
  gpu::LoadPluginResult result = gpu::LoadPlugin(REXCVAR_GET(gpu_plugin));
  if (result.plugin == nullptr) {
    REXLOG_ERROR("core", "Could not load the GPU plugin: {}", result.error);
    return false;
  }
  REXLOG_INFO("core", "GPU plugin: {} {}", result.plugin->name(), result.plugin->version());
  gpu_plugin_ = std::move(result.plugin);
  return true;
}

bool ReXApp::CreatePresentation() {
  if (!headless_) {
    window_listener_ = std::make_unique<KitWindowListener>(*this);
    window_ = ui::Window::Create(app_context(), name(), REXCVAR_GET(window_width), REXCVAR_GET(window_height));
    window_->SetFullscreen(REXCVAR_GET(fullscreen));
    window_->SetCloseRequestHandler([this] { return OnWindowCloseRequested(); });
    window_->AddListener(window_listener_.get());
    if (auto* listener = dynamic_cast<ui::WindowListener*>(this)) window_->AddListener(listener);
    if (!window_->Open()) {
      REXLOG_ERROR("core", "{}", window_->last_error());
      return false;
    }
  }
  immediate_drawer_ = CreateImmediateDrawer();
  if (immediate_drawer_ == nullptr) {
    immediate_drawer_ = window_ != nullptr ? std::make_unique<ui::GLImmediateDrawer>()
                                           : std::make_unique<ui::ImmediateDrawer>();
  }
  imgui_drawer_ = std::make_unique<ui::ImGuiDrawer>(window_.get());
  imgui_drawer_->SetFontAtlasCallback([this](ImFontAtlas* atlas) { ConfigureFonts(atlas); });
  imgui_drawer_->SetScaleChangedCallback([this](float scale) { RebuildFonts(scale); });
  imgui_drawer_->GetIO();  // makes the drawer's context current for the style
  ApplyStyle(ImGui::GetStyle());
  if (window_ != nullptr) window_->SetImGuiDrawer(imgui_drawer_.get());
  imgui_drawer_->SetImmediateDrawer(immediate_drawer_.get());
  imgui_drawer_->BuildFonts();
  return true;
}

void ReXApp::RegisterKitBinds() {
  ui::RegisterBind(kAchievementsBind, "F7", "Show achievements", [this] { ShowAchievementsOverlay(); });
}

void ReXApp::ShowAchievementsOverlay() {
  std::unique_ptr<ui::ImGuiDialog> dialog = CreateAchievementsOverlay();
  // A dialog attached to a drawer belongs to it from now on; one without a drawer shows nowhere.
  if (dialog != nullptr && dialog->imgui_drawer() != nullptr) dialog.release();
}

bool ReXApp::ConstructRuntime() {
  runtime_ = std::make_unique<Runtime>(runtime_paths_.game_data_root, runtime_paths_.user_data_root);
  const uint32_t setup_status = runtime_->Setup(runtime_config_);
  if (!IsSuccess(setup_status)) {
    REXLOG_ERROR("core", "Runtime set-up failed ({:08X}): {}", setup_status, runtime_->LastError());
    return false;
  }
  const uint32_t load_status = runtime_->LoadXexImage(kGameImagePath);
  if (!IsSuccess(load_status)) {
    REXLOG_ERROR("core", "{}", runtime_->LastError());
    return false;
  }
  OnGuestCodeLoaded();
  OnPostSetup();
  return true;
}

void ReXApp::LaunchModule() {
  app_context().CallInUIThread([this] { RunLaunchStep(); });
}

void ReXApp::RunLaunchStep() {
  if (runtime_ == nullptr || destroyed_) return;
  OnPreLaunchModule();
  GuestLoopConfig config;
  config.frame_rate_hz = guest_frame_rate_hz_;
  config.present = [this](uint64_t) { OnGuestFramePresented(); };
  if (auto entry = OnEntryPoint()) {
    REXLOG_DEBUG("core", "Entry point {:08X}", *entry);
    // The translated game presents through the kernel's VdSwap: each swap is a frame.
    if (PPCFunc* frame = runtime_->function_table().FindByGuest(*entry)) {
      config.frame_function = frame;
      kernel::xboxkrnl::SetSwapObserver([this](const kernel::xboxkrnl::SwapCall&) { OnGuestFramePresented(); });
      swap_observer_installed_ = true;
    }
  }
  config.on_exit = [this] { app_context().CallInUIThread([this] { OnGuestExited(); }); };
  ApplyGuestLoopTestEnvironment(config);
  if (!runtime_->LaunchModule(std::move(config))) {
    REXLOG_ERROR("core", "Could not start the game: {}", runtime_->LastError());
    app_context().SetExitCode(1);
    app_context().QuitFromUIThread();
    return;
  }
  OnPostLaunchModule();
}

void ReXApp::OnGuestFramePresented() {
  // Guest thread. One paint waits in the UI queue at most; a slow UI drops frames, not memory.
  if (guest_frame_observer_) guest_frame_observer_();
  // By the first present the plugin has translated the game's first shaders: it keeps them.
  std::call_once(pipelines_stored_, [this] { StorePipelines(); });
  if (paint_pending_->exchange(true)) return;
  auto pending = paint_pending_;
  if (!app_context().CallInUIThread([this, pending] {
        pending->store(false);
        if (!destroyed_ && window_ != nullptr) window_->Paint();
      })) {
    pending->store(false);
  }
}

void ReXApp::StorePipelines() {
  if (gpu_plugin_ == nullptr || runtime_ == nullptr || runtime_->kernel_state() == nullptr) return;
  if (runtime_paths_.cache_root.empty()) return;
  const std::filesystem::path folder = runtime_paths_.cache_root / "shaders" / "shareable";
  if (!gpu_plugin_->StorePipelines(folder, runtime_->kernel_state()->title_id())) {
    REXLOG_WARN("gpu", "The GPU plugin could not keep its shader storage in {}", folder.string());
  }
}

void ReXApp::OnGuestExited() {
  if (destroyed_) return;
  OnModuleExited();
  app_context().QuitFromUIThread();
}

void ReXApp::OnDestroy() {
  if (destroyed_) return;
  OnShutdown();
  destroyed_ = true;
  ui::UnregisterBind(kAchievementsBind);
  if (runtime_ != nullptr) {
    runtime_->RequestGuestStop();
    runtime_->JoinGuest();
  }
  if (window_ != nullptr) window_->SetContinuousPaint(false);
  // Work still queued refers to the members below; it finds the application destroyed.
  app_context().ExecutePendingFunctionsFromUIThread();
  runtime_.reset();
  imgui_drawer_.reset();
  immediate_drawer_.reset();
  if (window_ != nullptr) {
    if (auto* listener = dynamic_cast<ui::WindowListener*>(this)) window_->RemoveListener(listener);
    window_.reset();
  }
  window_listener_.reset();
  gpu_plugin_.reset();
  REXLOG_INFO("core", "Execution complete");
  FlushLogging();
}

}  // namespace rex
