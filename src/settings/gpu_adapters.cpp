/*
 * Finds the graphics adapter that answers a requested value, lists the usable ones and tells
 * whether the chosen one supports rasterizer-ordered views. The list, describe and support
 * operations open a backend, walk its positions from 0 until it returns none, and close it again;
 * their overloads without a backend argument use the process-wide one. An automatic request walks
 * in GPU preference order where the backend has one, and the Vulkan backend reads that preference
 * from a per-user text file by the running program's path. Adapter handles refer to the opened
 * backend's device list, so a query on a handle must come before Close.
 */
#include "settings/gpu_adapters.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

namespace cvn {

namespace {

constexpr size_t kMaxPreferenceBytes = 512;
constexpr size_t kProgramPathBuffer = 1024;
// A preference file is a handful of lines; more than this is not one.
constexpr std::streamsize kMaxPreferenceFileBytes = 64 * 1024;

// Null selects the Vulkan backend. The pointer is not owned, so a replacement must stay alive
// until it is unset.
AdapterBackend* g_backend_override = nullptr;

// Opens the backend for one operation and closes it again, whatever the way out.
class OpenedBackend {
 public:
  explicit OpenedBackend(AdapterBackend& backend) : backend_(backend), open_(backend.Open()) {}
  ~OpenedBackend() {
    // Close follows only a successful Open, which keeps the scripted backend's two counters equal
    // after each operation.
    if (open_) backend_.Close();
  }
  // A copy would close the same backend a second time.
  OpenedBackend(const OpenedBackend&) = delete;
  OpenedBackend& operator=(const OpenedBackend&) = delete;
  bool ok() const { return open_; }

 private:
  AdapterBackend& backend_;
  bool open_;
};

// The test for the offered list. It is stricter than AnswersRequest, which lets an explicit index
// or a software request reach a software adapter.
bool IsUsable(const AdapterInfo& adapter) {
  return adapter.described && !adapter.software && adapter.feature_level_ok;
}

// Whether the adapter at position i answers the request; for an explicit index the caller
// stops once the position has passed it.
bool AnswersRequest(int32_t requested, uint32_t position, const AdapterInfo& adapter) {
  if (!adapter.feature_level_ok) return false;
  // Decided before the software flag is looked at, so an explicit index can pick a software
  // adapter that the list leaves out.
  if (requested >= 0) return position == static_cast<uint32_t>(requested);
  if (requested == kAdapterSoftware) return adapter.software;
  // Reached for the automatic value and for every other negative value that is not the software
  // one: the first hardware adapter in the walk wins.
  return !adapter.software;
}

// Sort key for OrderByGpuPreference, lowest first. The preference only swaps discrete and
// integrated devices; the other kinds keep their rank.
int PreferenceRank(AdapterKind kind, GpuPreference preference) {
  switch (kind) {
    case AdapterKind::Discrete:
      return preference == GpuPreference::HighPerformance ? 0 : 1;
    case AdapterKind::Integrated:
      return preference == GpuPreference::HighPerformance ? 1 : 0;
    case AdapterKind::Virtual:
      return 2;
    case AdapterKind::Other:
      return 3;
    case AdapterKind::Cpu:
      return 4;
  }
  // A value outside the enumerators ranks like Other.
  return 3;
}

}  // namespace

GpuPreference GpuPreferenceFromText(const std::optional<std::string>& text) {
  if (!text) return GpuPreference::HighPerformance;
  static constexpr std::string_view kMarker = "GpuPreference=";
  const size_t at = text->find(kMarker);
  if (at == std::string::npos) return GpuPreference::HighPerformance;
  // The number is read right behind the first marker and ends at the first character that is not a
  // digit, so "GpuPreference=1;" gives 1. A space before the digit or a number too large for int
  // is an error and falls back to high performance, as does any value but 1, such as 12.
  const char* first = text->data() + at + kMarker.size();
  const char* last = text->data() + text->size();
  int value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end == first) return GpuPreference::HighPerformance;
  return value == 1 ? GpuPreference::MinimumPower : GpuPreference::HighPerformance;
}

bool ResolveGraphicsAdapter(int32_t requested, AdapterBackend& backend, AdapterChoice& choice,
                            AdapterInfo* adapter_out) {
  // The preference is read only for an automatic request on a backend that can order by it; all
  // other requests walk the plain order, where an explicit index has its meaning.
  const bool by_preference = requested == kAdapterAutomatic && backend.HasPreferenceOrder();
  const GpuPreference preference =
      by_preference ? GpuPreferenceFromText(backend.ReadGpuPreference())
                    : GpuPreference::HighPerformance;
  for (uint32_t position = 0;; ++position) {
    // Needed when the adapter at the requested position has no description: the walk skips it and
    // would otherwise run on. With request 1 and an undescribed adapter at 1, the loop reaches
    // position 2 and ends here.
    if (requested >= 0 && position > static_cast<uint32_t>(requested)) return false;
    std::optional<AdapterInfo> adapter = by_preference
                                             ? backend.EnumAdapterByPreference(position, preference)
                                             : backend.EnumAdapter(position);
    if (!adapter) return false;
    if (!adapter->described) continue;
    if (!AnswersRequest(requested, position, *adapter)) {
      // An explicit index names one position: nothing later can match it.
      if (requested >= 0 && position == static_cast<uint32_t>(requested)) return false;
      continue;
    }
    // This position counts in the order that was walked. The adapter's handle is the backend's own
    // reference and is what later queries use.
    choice.index = static_cast<int32_t>(position);
    choice.name = adapter->name;
    choice.vendor_id = adapter->vendor_id;
    choice.device_id = adapter->device_id;
    choice.found = true;
    // Moved from last, after the choice has taken its copy of the name.
    if (adapter_out) *adapter_out = std::move(*adapter);
    return true;
  }
}

std::vector<GraphicsAdapter> ListGraphicsAdapters(AdapterBackend& backend) {
  std::vector<GraphicsAdapter> adapters;
  OpenedBackend opened(backend);
  if (!opened.ok()) return adapters;
  for (uint32_t position = 0;; ++position) {
    std::optional<AdapterInfo> adapter = backend.EnumAdapter(position);
    if (!adapter) break;
    // Stores the enumeration position, not the list position: with a software adapter at 1 of
    // three, the list holds indexes 0 and 2, and those values work as explicit requests.
    if (IsUsable(*adapter)) adapters.push_back({position, adapter->name});
  }
  return adapters;
}

// When the backend does not open or nothing matches, the result is the default choice with index
// -1 and found false.
AdapterChoice DescribeGraphicsAdapter(int32_t requested, AdapterBackend& backend) {
  AdapterChoice choice;
  OpenedBackend opened(backend);
  if (opened.ok()) ResolveGraphicsAdapter(requested, backend, choice, nullptr);
  return choice;
}

bool AdapterSupportsRasterizerOrderedViews(int32_t requested, AdapterBackend& backend) {
  OpenedBackend opened(backend);
  if (!opened.ok()) return false;
  AdapterChoice choice;
  AdapterInfo adapter;
  // Resolving and querying share one opening, because the handle in the adapter is only meaningful
  // while the backend stays open.
  if (!ResolveGraphicsAdapter(requested, backend, choice, &adapter)) return false;
  return backend.QueryRasterizerOrderedViews(adapter);
}

AdapterBackend& CurrentAdapterBackend() {
  if (g_backend_override) return *g_backend_override;
  // Built on the first call without a replacement and kept until the program ends. Construction
  // does not load Vulkan yet; Open does.
  static VulkanAdapterBackend vulkan;
  return vulkan;
}

void SetAdapterBackend(AdapterBackend* backend) { g_backend_override = backend; }

std::vector<GraphicsAdapter> ListGraphicsAdapters() {
  return ListGraphicsAdapters(CurrentAdapterBackend());
}

AdapterChoice DescribeGraphicsAdapter(int32_t requested) {
  return DescribeGraphicsAdapter(requested, CurrentAdapterBackend());
}

bool AdapterSupportsRasterizerOrderedViews(int32_t requested) {
  return AdapterSupportsRasterizerOrderedViews(requested, CurrentAdapterBackend());
}

std::vector<uint32_t> OrderByGpuPreference(const std::vector<AdapterKind>& kinds,
                                           GpuPreference preference) {
  std::vector<uint32_t> order(kinds.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts positions, not kinds. For integrated, CPU, discrete at 0, 1, 2, high performance ranks
  // them 1, 4, 0 and yields 2, 0, 1; minimum power ranks them 0, 4, 1 and yields 0, 2, 1. The
  // stable sort keeps equal kinds in plain order.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return PreferenceRank(kinds[a], preference) < PreferenceRank(kinds[b], preference);
  });
  return order;
}

// ---- Scripted backend ----

bool ScriptedAdapterBackend::Open() {
  // A failed opening is not counted.
  if (!library_present) return false;
  ++opened;
  return true;
}

void ScriptedAdapterBackend::Close() { ++closed; }

bool ScriptedAdapterBackend::HasPreferenceOrder() { return preference_order_present; }

std::optional<AdapterInfo> ScriptedAdapterBackend::EnumAdapter(uint32_t position) {
  if (position >= adapters.size()) return std::nullopt;
  AdapterInfo info = adapters[position].info;
  // Overwrites whatever handle the script gave, so QueryRasterizerOrderedViews can use it as an
  // index into the adapters.
  info.handle = position;
  return info;
}

std::optional<AdapterInfo> ScriptedAdapterBackend::EnumAdapterByPreference(
    uint32_t position, GpuPreference preference) {
  last_preference = preference;
  const std::vector<uint32_t>& order =
      preference == GpuPreference::MinimumPower ? minimum_power_order : high_performance_order;
  if (order.empty()) return EnumAdapter(position);
  // The order may name fewer adapters than exist; those left out are not reached by this walk. An
  // entry beyond the adapters yields none, which ends the walk early.
  if (position >= order.size()) return std::nullopt;
  return EnumAdapter(order[position]);
}

bool ScriptedAdapterBackend::QueryRasterizerOrderedViews(const AdapterInfo& adapter) {
  return adapter.handle < adapters.size() && adapters[adapter.handle].rov;
}

std::optional<std::string> ScriptedAdapterBackend::ReadGpuPreference() {
  ++preference_reads;
  return gpu_preference;
}

// ---- Vulkan backend ----

struct VulkanAdapterBackend::State {
  void* library = nullptr;
  VkInstance instance = VK_NULL_HANDLE;
  // These pointers lead into the loaded library and are dead once it is closed.
  PFN_vkDestroyInstance destroy_instance = nullptr;
  PFN_vkGetPhysicalDeviceProperties get_properties = nullptr;
  PFN_vkGetPhysicalDeviceQueueFamilyProperties get_queue_families = nullptr;
  // This pointer and get_features2 may stay null after a successful Open; then only the
  // rasterizer-ordered view query fails.
  PFN_vkEnumerateDeviceExtensionProperties enumerate_extensions = nullptr;
  PFN_vkGetPhysicalDeviceFeatures2 get_features2 = nullptr;
  // Devices and kinds run in parallel: the same index means the same device in both.
  std::vector<VkPhysicalDevice> devices;
  std::vector<AdapterKind> kinds;
};

namespace {

AdapterKind KindOf(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return AdapterKind::Discrete;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return AdapterKind::Integrated;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return AdapterKind::Virtual;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return AdapterKind::Cpu;
    default:
      return AdapterKind::Other;
  }
}

// Yields null for a command the loader does not know. With a null instance only global commands
// such as vkCreateInstance can be looked up.
template <typename Fn>
Fn InstanceProc(PFN_vkGetInstanceProcAddr get_proc, VkInstance instance, const char* name) {
  return reinterpret_cast<Fn>(get_proc(instance, name));
}

bool HasGraphicsQueue(PFN_vkGetPhysicalDeviceQueueFamilyProperties get_queue_families,
                      VkPhysicalDevice device) {
  uint32_t count = 0;
  get_queue_families(device, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  get_queue_families(device, &count, families.data());
  // The second call may report fewer families than the first, so the surplus entries are dropped.
  families.resize(count);
  return std::any_of(families.begin(), families.end(), [](const VkQueueFamilyProperties& f) {
    return (f.queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0;
  });
}

}  // namespace

VulkanAdapterBackend::VulkanAdapterBackend() : state_(std::make_unique<State>()) {}

VulkanAdapterBackend::~VulkanAdapterBackend() { Close(); }

bool VulkanAdapterBackend::Open() {
  // Opening again starts from an empty state; without this the old library and instance would leak
  // and kinds would grow out of step with devices.
  Close();
  // By name only: the loader comes from the system's library path, never the program folder.
  state_->library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!state_->library) return false;
  auto get_proc =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(state_->library, "vkGetInstanceProcAddr"));
  auto create_instance =
      get_proc ? InstanceProc<PFN_vkCreateInstance>(get_proc, VK_NULL_HANDLE, "vkCreateInstance")
               : nullptr;
  if (!create_instance) {
    Close();
    return false;
  }
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "corvane";
  // Version 1.1 makes vkGetPhysicalDeviceFeatures2 a core command, so no instance extension has to
  // be enabled for it.
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo create{};
  create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  create.pApplicationInfo = &app;
  if (create_instance(&create, nullptr, &state_->instance) != VK_SUCCESS) {
    state_->instance = VK_NULL_HANDLE;
    Close();
    return false;
  }
  VkInstance instance = state_->instance;
  state_->destroy_instance = InstanceProc<PFN_vkDestroyInstance>(get_proc, instance, "vkDestroyInstance");
  auto enumerate = InstanceProc<PFN_vkEnumeratePhysicalDevices>(get_proc, instance,
                                                                "vkEnumeratePhysicalDevices");
  state_->get_properties = InstanceProc<PFN_vkGetPhysicalDeviceProperties>(
      get_proc, instance, "vkGetPhysicalDeviceProperties");
  state_->get_queue_families = InstanceProc<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
      get_proc, instance, "vkGetPhysicalDeviceQueueFamilyProperties");
  state_->enumerate_extensions = InstanceProc<PFN_vkEnumerateDeviceExtensionProperties>(
      get_proc, instance, "vkEnumerateDeviceExtensionProperties");
  state_->get_features2 = InstanceProc<PFN_vkGetPhysicalDeviceFeatures2>(
      get_proc, instance, "vkGetPhysicalDeviceFeatures2");
  // Only what enumeration and cleanup need is required here.
  if (!state_->destroy_instance || !enumerate || !state_->get_properties ||
      !state_->get_queue_families) {
    Close();
    return false;
  }
  uint32_t count = 0;
  if (enumerate(instance, &count, nullptr) != VK_SUCCESS) count = 0;
  state_->devices.resize(count);
  // Errors are negative. VK_INCOMPLETE is positive and accepted: the devices that fit the array
  // are kept. Having no devices still counts as opened, with an empty enumeration.
  if (count && enumerate(instance, &count, state_->devices.data()) < VK_SUCCESS) count = 0;
  state_->devices.resize(count);
  for (VkPhysicalDevice device : state_->devices) {
    VkPhysicalDeviceProperties properties{};
    state_->get_properties(device, &properties);
    state_->kinds.push_back(KindOf(properties.deviceType));
  }
  return true;
}

void VulkanAdapterBackend::Close() {
  // The instance goes before the library, since destroy_instance is code inside it. The state is
  // then reset, so calling Close twice, or after a partly failed Open, does no harm.
  if (state_->instance != VK_NULL_HANDLE && state_->destroy_instance) {
    state_->destroy_instance(state_->instance, nullptr);
  }
  if (state_->library) dlclose(state_->library);
  *state_ = State{};
}

// True only while opened, so it has to be asked between Open and Close.
bool VulkanAdapterBackend::HasPreferenceOrder() { return state_->instance != VK_NULL_HANDLE; }

std::optional<AdapterInfo> VulkanAdapterBackend::EnumAdapter(uint32_t position) {
  if (position >= state_->devices.size()) return std::nullopt;
  VkPhysicalDevice device = state_->devices[position];
  VkPhysicalDeviceProperties properties{};
  state_->get_properties(device, &properties);
  AdapterInfo info;
  // The length is bounded by the array size, so a name without a terminator is not read past its
  // end.
  info.name.assign(properties.deviceName,
                   strnlen(properties.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE));
  info.vendor_id = properties.vendorID;
  info.device_id = properties.deviceID;
  info.software = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
  info.feature_level_ok = properties.apiVersion >= VK_API_VERSION_1_1 &&
                          HasGraphicsQueue(state_->get_queue_families, device);
  // The plain position, even when the call came through EnumAdapterByPreference, which translates
  // its position first.
  info.handle = position;
  return info;
}

std::optional<AdapterInfo> VulkanAdapterBackend::EnumAdapterByPreference(
    uint32_t position, GpuPreference preference) {
  // Rebuilt at each call, but kinds does not change while the backend is open, so successive
  // positions belong to one consistent order.
  const std::vector<uint32_t> order = OrderByGpuPreference(state_->kinds, preference);
  if (position >= order.size()) return std::nullopt;
  return EnumAdapter(order[position]);
}

// Answered from the physical device's extensions and features; no logical device is created.
bool VulkanAdapterBackend::QueryRasterizerOrderedViews(const AdapterInfo& adapter) {
  if (adapter.handle >= state_->devices.size() || !state_->enumerate_extensions ||
      !state_->get_features2) {
    return false;
  }
  VkPhysicalDevice device = state_->devices[adapter.handle];
  uint32_t count = 0;
  if (state_->enumerate_extensions(device, nullptr, &count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkExtensionProperties> extensions(count);
  if (state_->enumerate_extensions(device, nullptr, &count, extensions.data()) < VK_SUCCESS) {
    return false;
  }
  extensions.resize(count);
  const bool has_interlock =
      std::any_of(extensions.begin(), extensions.end(), [](const VkExtensionProperties& e) {
        return std::strcmp(e.extensionName, VK_EXT_FRAGMENT_SHADER_INTERLOCK_EXTENSION_NAME) == 0;
      });
  // The feature structure may only be chained for a device that has the extension, so this check
  // comes first.
  if (!has_interlock) return false;
  VkPhysicalDeviceFragmentShaderInterlockFeaturesEXT interlock{};
  interlock.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_INTERLOCK_FEATURES_EXT;
  VkPhysicalDeviceFeatures2 features{};
  features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  // The driver fills the interlock structure through this chain; it starts zeroed, so an
  // unanswered feature reads as unsupported.
  features.pNext = &interlock;
  state_->get_features2(device, &features);
  return interlock.fragmentShaderPixelInterlock == VK_TRUE;
}

std::optional<std::string> VulkanAdapterBackend::ReadGpuPreference() {
  const std::optional<std::string> program = RunningProgramPath();
  const std::filesystem::path file = GpuPreferenceFile();
  if (!program || file.empty()) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<size_t>(kMaxPreferenceFileBytes), '\0');
  in.read(text.data(), kMaxPreferenceFileBytes);
  // A file shorter than the limit ends the read early; gcount gives the bytes really read, and the
  // zero padding is cut off. Text past the limit is ignored.
  text.resize(static_cast<size_t>(in.gcount()));
  return FindGpuPreference(text, *program);
}

// ---- Preference file ----

std::filesystem::path GpuPreferenceFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute path is accepted; an unset, empty or relative value falls through to HOME. If
  // that is not absolute either, the result is an empty path, which ReadGpuPreference takes as no
  // preference.
  if (config && config[0] == '/') return std::filesystem::path(config) / "corvane" / "gpu_preferences";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') {
    return std::filesystem::path(home) / ".config" / "corvane" / "gpu_preferences";
  }
  return {};
}

std::optional<std::string> FindGpuPreference(std::string_view file_text,
                                             std::string_view program_path) {
  while (!file_text.empty()) {
    const size_t end = file_text.find('\n');
    std::string_view line = file_text.substr(0, end);
    // Advances before the line is examined, so every continue below makes progress. A last line
    // without a newline is still handled.
    file_text = end == std::string_view::npos ? std::string_view() : file_text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Splits at the last tab, so a program path may contain tabs but a value may not. The path
    // must match exactly, including case.
    const size_t tab = line.rfind('\t');
    if (tab == std::string_view::npos || line.substr(0, tab) != program_path) continue;
    const std::string_view value = line.substr(tab + 1);
    // The first line for the program decides: a value over the limit gives none instead of trying
    // a later line.
    if (value.size() > kMaxPreferenceBytes) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> RunningProgramPath() {
  char buffer[kProgramPathBuffer];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
  // readlink neither terminates the text nor reports truncation. A result that fills the buffer
  // may be cut off, so 1023 bytes is the longest path accepted.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace cvn
