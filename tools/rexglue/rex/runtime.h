#pragma once

// The kit's runtime: guest memory, kernel state, virtual file system, input system, the
// guest function table and the guest main thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rex/function_table.h"
#include "rex/gpu_registers.h"
#include "rex/guest_loop.h"
#include "rex/input.h"
#include "rex/kernel.h"
#include "rex/memory.h"
#include "rex/vfs.h"

namespace rex {

// The build record of the generated code.
struct PPCImageInfo {
  uint32_t code_base = 0;
  uint32_t code_size = 0;
  uint32_t image_base = 0;
  uint32_t image_size = 0;
  const PPCFuncMapping* func_mappings = nullptr;
  uint64_t guest_crt_heap = 0;  // set: the kit sets up the guest C-runtime heap
  uint64_t reserved0 = 0;
  uint64_t reserved1 = 0;
};

using KernelInitializer = uint32_t (*)(system::KernelState& state);

struct RuntimeConfig {
  PPCImageInfo image;
  KernelInitializer kernel_initializer = &kernel::InitializeKernel;
  // Initialise the kernel and the achievement manager without starting the game: no input
  // system, and LaunchModule refuses.
  bool kernel_only = false;
};

// Status codes (success below 0x40000000).
inline constexpr uint32_t kStatusSuccess = 0x00000000u;
inline constexpr uint32_t kStatusUnsuccessful = 0xC0000001u;
inline constexpr uint32_t kStatusInvalidParameter = 0xC000000Du;
inline constexpr uint32_t kStatusNoSuchFile = 0xC000000Fu;
inline constexpr uint32_t kStatusNoMemory = 0xC0000017u;
inline constexpr uint32_t kStatusInvalidImageFormat = 0xC000007Bu;
inline constexpr bool IsSuccess(uint32_t status) { return status < 0x40000000u; }

// The fields of an XEX2 header the runtime reads. Every field is 0 when absent.
struct XexIdentity {
  uint32_t title_id = 0;
  uint32_t media_id = 0;
  uint32_t version = 0;
};
// Bounded parse of an XEX2 header; none when the bytes are not an XEX2 header.
std::optional<XexIdentity> ReadXexIdentity(std::span<const uint8_t> bytes);

class Runtime {
 public:
  // `game_data` and `user_data` are the roots; the three others are kept for the kit's
  // interface (update data, cache, metadata) and may be empty.
  Runtime(std::filesystem::path game_data, std::filesystem::path user_data,
          std::filesystem::path update_data = {}, std::filesystem::path cache = {},
          std::filesystem::path metadata = {});
  ~Runtime();  // stops and joins the guest thread, then tears everything down
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  uint32_t Setup(const RuntimeConfig& config);
  // Loads the game image at a virtual path ("game:\default.xex").
  uint32_t LoadXexImage(std::string_view path);

  // Starts the guest main thread. False (see LastError) before a successful image load, in a
  // kernel-only runtime, or when it already runs.
  bool LaunchModule(GuestLoopConfig config);
  void RequestGuestStop();
  void JoinGuest();
  bool guest_running() const;
  uint64_t guest_frames() const;
  GuestLoop& guest_loop() { return guest_loop_; }

  // The text of the last failure, empty when none.
  const std::string& LastError() const { return last_error_; }

  memory::Memory* memory() const { return memory_.get(); }
  system::KernelState* kernel_state() const { return kernel_state_.get(); }
  filesystem::VirtualFileSystem* file_system() const { return vfs_.get(); }
  input::InputSystem* input_system() const { return input_.get(); }
  const FunctionTable& function_table() const { return functions_; }
  const PPCImageInfo& image_info() const { return image_; }
  bool image_loaded() const { return image_loaded_; }
  const std::vector<uint8_t>& xex_bytes() const { return xex_bytes_; }

  const std::filesystem::path& game_data_root() const { return game_data_; }
  const std::filesystem::path& user_data_root() const { return user_data_; }

 private:
  uint32_t Fail(uint32_t status, std::string text);

  std::filesystem::path game_data_;
  std::filesystem::path user_data_;
  std::filesystem::path update_data_;
  std::filesystem::path cache_;
  std::filesystem::path metadata_;

  PPCImageInfo image_;
  bool set_up_ = false;
  bool kernel_only_ = false;
  bool image_loaded_ = false;
  std::string last_error_;
  std::vector<uint8_t> xex_bytes_;
  FunctionTable functions_;
  std::unique_ptr<memory::Memory> memory_;
  // Before the handler that maps it, so it outlives the handler.
  std::unique_ptr<runtime::GpuRegisterBlock> gpu_registers_;
  std::unique_ptr<runtime::MMIOHandler> mmio_;
  std::unique_ptr<filesystem::VirtualFileSystem> vfs_;
  std::unique_ptr<system::KernelState> kernel_state_;
  std::unique_ptr<input::InputSystem> input_;
  GuestLoop guest_loop_;  // last member: destroyed (joined) first
};

}  // namespace rex

namespace rex::perf {

// Adds `amount` to counter `id` (0..63; others are ignored).
void IncrementCounter(uint32_t id, int64_t amount);
int64_t GetCounter(uint32_t id);
void ResetCounters();

}  // namespace rex::perf
