// The graphics adapters that can run the game, and how a requested d3d12_adapter value resolves
// to one of them. The enumeration goes through an AdapterBackend; on Linux the default backend
// enumerates the Vulkan physical devices in place of DXGI and Direct3D 12.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvn {

// One usable adapter. The index is its enumeration position, counting unusable adapters too,
// so a list may have gaps.
struct GraphicsAdapter {
  uint32_t index = 0;
  std::string name;
};

// The result of resolving a requested adapter value.
struct AdapterChoice {
  int32_t index = -1;
  std::string name;
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  bool found = false;
};

// Requested values of d3d12_adapter.
inline constexpr int32_t kAdapterAutomatic = -1;
inline constexpr int32_t kAdapterSoftware = -2;

enum class GpuPreference { HighPerformance, MinimumPower };

// What the platform tells about the adapter at one enumeration position.
struct AdapterInfo {
  bool described = true;        // its description could be read
  std::string name;             // UTF-8
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  bool software = false;
  bool feature_level_ok = false;  // a device at the required feature level can be created
  uint64_t handle = 0;            // backend's own reference to the adapter
};

class AdapterBackend {
 public:
  virtual ~AdapterBackend() = default;
  // Loads the graphics library and creates the enumeration; false when any of it is missing.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  // Whether adapters can be enumerated in the order of a GPU preference.
  virtual bool HasPreferenceOrder() = 0;
  // The adapter at a position of the plain order; none past the last one.
  virtual std::optional<AdapterInfo> EnumAdapter(uint32_t position) = 0;
  virtual std::optional<AdapterInfo> EnumAdapterByPreference(uint32_t position,
                                                             GpuPreference preference) = 0;
  // Creates a device on the adapter and asks for rasterizer-ordered views; false on any failure.
  virtual bool QueryRasterizerOrderedViews(const AdapterInfo& adapter) = 0;
  // The user's GPU preference text for this program; none when there is none to read.
  virtual std::optional<std::string> ReadGpuPreference() = 0;
};

// "GpuPreference=1" selects minimum power; every other text, and no text, high performance.
GpuPreference GpuPreferenceFromText(const std::optional<std::string>& text);

// Operations on a given backend.
std::vector<GraphicsAdapter> ListGraphicsAdapters(AdapterBackend& backend);
AdapterChoice DescribeGraphicsAdapter(int32_t requested, AdapterBackend& backend);
bool AdapterSupportsRasterizerOrderedViews(int32_t requested, AdapterBackend& backend);
// Expects an opened backend. On success fills the choice and the adapter and returns true;
// otherwise leaves both as they were.
bool ResolveGraphicsAdapter(int32_t requested, AdapterBackend& backend, AdapterChoice& choice,
                            AdapterInfo* adapter);

// The same on the process's backend (the Vulkan backend unless replaced).
std::vector<GraphicsAdapter> ListGraphicsAdapters();
AdapterChoice DescribeGraphicsAdapter(int32_t requested);
bool AdapterSupportsRasterizerOrderedViews(int32_t requested);

AdapterBackend& CurrentAdapterBackend();
// Replaces the process's backend (null restores the default); the caller keeps ownership.
void SetAdapterBackend(AdapterBackend* backend);

// A backend that reports a fixed machine: for tests, and for machines configured by a file.
class ScriptedAdapterBackend : public AdapterBackend {
 public:
  struct Adapter {
    AdapterInfo info;
    bool rov = false;
  };

  bool library_present = true;
  bool preference_order_present = true;
  std::vector<Adapter> adapters;  // plain enumeration order
  // Positions into `adapters`, per preference; empty means the plain order.
  std::vector<uint32_t> high_performance_order;
  std::vector<uint32_t> minimum_power_order;
  std::optional<std::string> gpu_preference;

  // Counters a test can look at.
  int opened = 0;
  int closed = 0;
  int preference_reads = 0;
  std::optional<GpuPreference> last_preference;

  bool Open() override;
  void Close() override;
  bool HasPreferenceOrder() override;
  std::optional<AdapterInfo> EnumAdapter(uint32_t position) override;
  std::optional<AdapterInfo> EnumAdapterByPreference(uint32_t position,
                                                     GpuPreference preference) override;
  bool QueryRasterizerOrderedViews(const AdapterInfo& adapter) override;
  std::optional<std::string> ReadGpuPreference() override;
};

// The Linux backend: Vulkan through the system's loader, opened by name at each operation.
// Physical devices of the CPU type count as software adapters. The GPU preference comes from
// the per-user file GpuPreferenceFile(), lines of "<program path>\t<value>".
class VulkanAdapterBackend : public AdapterBackend {
 public:
  VulkanAdapterBackend();
  ~VulkanAdapterBackend() override;
  bool Open() override;
  void Close() override;
  bool HasPreferenceOrder() override;
  std::optional<AdapterInfo> EnumAdapter(uint32_t position) override;
  std::optional<AdapterInfo> EnumAdapterByPreference(uint32_t position,
                                                     GpuPreference preference) override;
  bool QueryRasterizerOrderedViews(const AdapterInfo& adapter) override;
  std::optional<std::string> ReadGpuPreference() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// How a device presents itself, for ordering by a GPU preference.
enum class AdapterKind { Discrete, Integrated, Virtual, Other, Cpu };

// Enumeration positions ordered by preference: high performance puts discrete devices first,
// minimum power integrated ones; CPU devices come last; ties keep the plain order.
std::vector<uint32_t> OrderByGpuPreference(const std::vector<AdapterKind>& kinds,
                                           GpuPreference preference);

// $XDG_CONFIG_HOME/corvane/gpu_preferences (or ~/.config/corvane/gpu_preferences).
std::filesystem::path GpuPreferenceFile();

// The value stored for a program in a preference file's text; none when the program has no
// line or its value is longer than 512 bytes.
std::optional<std::string> FindGpuPreference(std::string_view file_text,
                                             std::string_view program_path);

// The running program's full path; none when it cannot be read or does not fit 1024 bytes.
std::optional<std::string> RunningProgramPath();

}  // namespace cvn
