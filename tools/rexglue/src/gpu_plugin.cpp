/*
 * Loads a GPU plugin by bare name from a folder, by default the executable's, and returns either a
 * Plugin that owns the library handle or an error text. Load checks the name, the file, the
 * library, its query entry and the interface version in that order, and reads the plugin's own
 * name and version after they pass.
 */
#include "rex/gpu_plugin.h"

#include <dlfcn.h>

#include <fmt/format.h>

#include "rex/filesystem.h"

namespace rex::gpu {

std::string PluginFileName(std::string_view name) {
  // The name must stay a single file name inside the folder, and a NUL would cut the path short at
  // c_str().
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || name == "." ||
      name.find("..") != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return {};
  }
  return fmt::format("{}.so", name);
}

bool Plugin::StorePipelines(const std::filesystem::path& folder, uint32_t title_id) const {
  // The entry is optional: a plugin without it makes this return false.
  auto store = reinterpret_cast<RexGpuPluginStorePipelinesFn>(handle_ ? dlsym(handle_, kPluginStorePipelinesSymbol) : nullptr);
  return store != nullptr && store(folder.c_str(), title_id) != 0;
}

Plugin::~Plugin() {
  if (handle_) dlclose(handle_);
}

struct PluginLoader {
  static LoadPluginResult Load(std::string_view name, const std::filesystem::path& folder) {
    LoadPluginResult result;
    const std::string file = PluginFileName(name);
    if (file.empty()) {
      result.error = fmt::format("\"{}\" is not a GPU plugin name.", name);
      return result;
    }
    const std::filesystem::path path = folder / file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      result.error = fmt::format("The GPU plugin {} was not found.", path.string());
      return result;
    }
    // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL
    // keeps the plugin's symbols out of later lookups by other libraries.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // Reading dlerror clears it, so it is called once.
      const char* why = dlerror();
      result.error = fmt::format("The GPU plugin {} could not be loaded: {}", path.string(), why ? why : "unknown error");
      return result;
    }
    // From here the Plugin owns the handle, so the early returns below also close the library.
    std::unique_ptr<Plugin> plugin(new Plugin());
    plugin->handle_ = handle;
    plugin->path_ = path;
    auto query = reinterpret_cast<RexGpuPluginQueryFn>(dlsym(handle, kPluginQuerySymbol));
    const RexGpuPluginInfo* info = query ? query() : nullptr;
    if (!info) {
      result.error = fmt::format("{} is not a GPU plugin: it has no {} entry.", path.string(), kPluginQuerySymbol);
      return result;
    }
    if (info->interface_version != kPluginInterfaceVersion) {
      result.error = fmt::format("The GPU plugin {} speaks interface {}, this program needs {}.", path.string(),
                                 info->interface_version, kPluginInterfaceVersion);
      return result;
    }
    plugin->name_ = info->name ? info->name : "";
    plugin->version_ = info->version ? info->version : "";
    result.plugin = std::move(plugin);
    return result;
  }
};

LoadPluginResult LoadPlugin(std::string_view name) {
  return LoadPlugin(name, rex::filesystem::GetExecutableFolder());
}

LoadPluginResult LoadPlugin(std::string_view name, const std::filesystem::path& folder) {
  return PluginLoader::Load(name, folder);
}

}  // namespace rex::gpu
