#pragma once

// Loader of the GPU plugin, a shared module named by the `gpu_plugin` flag ("rexgpu-xenos")
// that sits beside the program as "rexgpu-xenos.so".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace rex::gpu {

// The exported entry every plugin carries.
inline constexpr const char* kPluginQuerySymbol = "rexgpu_plugin_query";
inline constexpr unsigned kPluginInterfaceVersion = 1;
// The plugin's storage of translated shaders and pipelines, written once the game has presented
// (the folder "shaders/shareable" below the game's cache folder).
inline constexpr const char* kPluginStorePipelinesSymbol = "rexgpu_plugin_store_pipelines";

extern "C" {
struct RexGpuPluginInfo {
  unsigned interface_version;
  const char* name;     // "rexgpu-xenos"
  const char* version;  // the plugin's own version text
};
using RexGpuPluginQueryFn = const RexGpuPluginInfo* (*)();
using RexGpuPluginStorePipelinesFn = int (*)(const char* shareable_folder, uint32_t title_id);
}

// The file that holds the plugin `name`: "<name>.so". False names (empty, or holding a path
// separator or "..") give an empty text.
std::string PluginFileName(std::string_view name);

class Plugin {
 public:
  ~Plugin();  // unloads the module
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const std::string& name() const { return name_; }
  const std::string& version() const { return version_; }
  const std::filesystem::path& path() const { return path_; }
  // Has the plugin keep its shader and pipeline storage for the title in `folder`; false when
  // it has no such entry or could not write.
  bool StorePipelines(const std::filesystem::path& folder, uint32_t title_id) const;

 private:
  friend struct PluginLoader;
  Plugin() = default;
  void* handle_ = nullptr;
  std::string name_;
  std::string version_;
  std::filesystem::path path_;
};

struct LoadPluginResult {
  std::unique_ptr<Plugin> plugin;  // null on failure
  std::string error;               // empty on success
};

// Loads the plugin `name` from `folder` (by default the executable's folder).
LoadPluginResult LoadPlugin(std::string_view name);
LoadPluginResult LoadPlugin(std::string_view name, const std::filesystem::path& folder);

}  // namespace rex::gpu
