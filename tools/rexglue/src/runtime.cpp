/*
 * Builds the guest's memory, register page, file system, kernel state and function table into one
 * object, loads a game image for its identity and achievements, and runs the guest thread. The
 * order is fixed: LoadXexImage refuses until Setup has succeeded, and LaunchModule refuses until
 * an image is loaded; a refusal leaves its reason in last_error_. Guest functions come from the
 * table given to Setup, while the image bytes are parsed and kept. The destructor ends the guest
 * thread before freeing what that thread uses. The performance counters at the end are
 * process-wide and independent of any runtime.
 */
#include "rex/runtime.h"

#include <array>
#include <atomic>

#include <fmt/format.h>

#include "rex/kernel_exports.h"
#include "rex/logging.h"
#include "rex/ppc.h"

namespace rex {
namespace {

constexpr uint32_t kXexMagic = 0x58455832;            // "XEX2"
constexpr uint32_t kXexExecutionInfoKey = 0x00040006;  // optional header: execution info
constexpr size_t kXexHeaderFixedSize = 0x18;
constexpr size_t kXexExecutionInfoSize = 0x18;
// A larger count is rejected before the table is walked; 4096 entries of 8 bytes take 32 KiB.
constexpr uint32_t kMaxXexHeaderCount = 4096;
constexpr uint64_t kMaxXexBytes = 512ull * 1024 * 1024;

// The file part of a guest path, for messages ("game:\default.xex" gives "default.xex").
std::string_view GuestFileName(std::string_view path) {
  // The colon counts as a separator, so "game:default.xex" also gives "default.xex"; a path ending
  // in a separator gives an empty name.
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

// Every field is big-endian. A wrong magic, an excessive count or a truncated table gives nullopt,
// but a well-formed header without execution info still gives a default-constructed identity.
std::optional<XexIdentity> ReadXexIdentity(std::span<const uint8_t> bytes) {
  if (bytes.size() < kXexHeaderFixedSize || ReadBE<uint32_t>(bytes.data()) != kXexMagic) {
    return std::nullopt;
  }
  XexIdentity identity;
  const uint32_t count = ReadBE<uint32_t>(bytes.data() + 0x14);
  if (count > kMaxXexHeaderCount) return std::nullopt;
  for (uint32_t i = 0; i < count; ++i) {
    // Entry 2 starts at 0x18 + 16 = 0x28, so the file must reach at least 0x30.
    const uint64_t at = kXexHeaderFixedSize + uint64_t(i) * 8;
    if (at + 8 > bytes.size()) return std::nullopt;
    const uint32_t key = ReadBE<uint32_t>(bytes.data() + at);
    const uint32_t value = ReadBE<uint32_t>(bytes.data() + at + 4);
    // The walk continues after a match, so a repeated key overwrites the earlier values and a
    // table cut short later on still fails the read.
    if (key != kXexExecutionInfoKey) continue;
    // For this key the value is a file offset. The sum is 64-bit because 0xFFFFFFF0 + 0x18 would
    // wrap to 8 in 32 bits and pass the check.
    if (uint64_t(value) + kXexExecutionInfoSize > bytes.size()) return std::nullopt;
    const uint8_t* info = bytes.data() + value;
    identity.media_id = ReadBE<uint32_t>(info + 0);
    identity.version = ReadBE<uint32_t>(info + 4);
    identity.title_id = ReadBE<uint32_t>(info + 12);
  }
  return identity;
}

Runtime::Runtime(std::filesystem::path game_data, std::filesystem::path user_data,
                 std::filesystem::path update_data, std::filesystem::path cache,
                 std::filesystem::path metadata)
    : game_data_(std::move(game_data)),
      user_data_(std::move(user_data)),
      update_data_(std::move(update_data)),
      cache_(std::move(cache)),
      metadata_(std::move(metadata)) {}

Runtime::~Runtime() {
  // Guest spin loops end at their next check of the stop flag.
  if (kernel_state_) kernel_state_->set_stop_requested(true);
  guest_loop_.RequestStop();
  // The join must come before the resets below, since the guest thread runs on the memory handed
  // to it at launch.
  guest_loop_.Join();
  if (input_) input_->Shutdown();
  // Globals are cleared only while they still point at this runtime's objects, so one installed
  // later by another runtime stays in place.
  if (runtime::InstalledFunctionTable() == &functions_) runtime::InstallFunctionTable(nullptr);
  if (runtime::MMIOHandler::global_handler() == mmio_.get()) runtime::MMIOHandler::SetGlobalHandler(nullptr);
  if (set_up_) kernel::SetTerminateTitleHandler(nullptr);
  input_.reset();
  // The kernel state holds raw pointers to the file system and guest memory, so it goes before
  // both.
  kernel_state_.reset();
  vfs_.reset();
  mmio_.reset();
  memory_.reset();
}

uint32_t Runtime::Fail(uint32_t status, std::string text) {
  last_error_ = std::move(text);
  return status;
}

uint32_t Runtime::Setup(const RuntimeConfig& config) {
  if (set_up_) return Fail(kStatusUnsuccessful, "The runtime is already set up.");
  // The table is checked before anything is allocated, so a bad one leaves no partial set-up
  // behind.
  if (const std::string problem = CheckFuncMappings(config.image.func_mappings); !problem.empty()) {
    return Fail(kStatusInvalidImageFormat, fmt::format("The guest function table is not sorted: {}", problem));
  }
  std::string error;
  memory_ = memory::Memory::Create(&error);
  if (!memory_) return Fail(kStatusNoMemory, fmt::format("Guest memory could not be created: {}", error));
  mmio_ = std::make_unique<runtime::MMIOHandler>();
  // The console's GPU registers are an I/O page that guest code reaches only through the page's
  // callbacks.
  gpu_registers_ = std::make_unique<runtime::GpuRegisterBlock>();
  // The register page is mapped before the handler becomes global, so nobody finds the handler
  // without it.
  gpu_registers_->MapInto(*mmio_);
  runtime::MMIOHandler::SetGlobalHandler(mmio_.get());

  vfs_ = std::make_unique<filesystem::VirtualFileSystem>();
  if (!game_data_.empty()) vfs_->MountGameFolder(game_data_);

  kernel_state_ = std::make_unique<system::KernelState>(memory_.get(), user_data_);
  kernel_state_->set_file_system(vfs_.get());
  system::SetKernelState(kernel_state_.get());
  // The initializer runs with the kernel state already published and its file system attached; a
  // failure passes its own status on to the caller.
  if (config.kernel_initializer) {
    const uint32_t status = config.kernel_initializer(*kernel_state_);
    if (!IsSuccess(status)) {
      return Fail(status, fmt::format("The guest kernel could not be initialised (status {:08X}).", status));
    }
  }

  kernel_only_ = config.kernel_only;
  if (!kernel_only_) input_ = std::make_unique<input::InputSystem>();

  // The guest's title exit ends the guest thread, as the window closing does.
  kernel::SetTerminateTitleHandler([this] { RequestGuestStop(); });

  image_ = config.image;
  functions_ = FunctionTable(image_.func_mappings);
  if (!functions_.empty()) runtime::InstallFunctionTable(&functions_);
  // Set last, after every failure return: a failed Setup keeps LoadXexImage refusing, and the
  // destructor leaves the terminate handler alone.
  set_up_ = true;
  last_error_.clear();
  return kStatusSuccess;
}

uint32_t Runtime::LoadXexImage(std::string_view path) {
  if (!set_up_) return Fail(kStatusUnsuccessful, "The runtime is not set up.");
  // The application may have been given a folder and refused it; say only what is true here.
  if (game_data_.empty()) return Fail(kStatusInvalidParameter, "The runtime was given no game folder to load from.");
  const std::string_view file_name = GuestFileName(path);
  std::error_code ec;
  // The error_code overload does not throw; a folder that cannot be examined counts as missing.
  if (!std::filesystem::is_directory(game_data_, ec)) {
    return Fail(kStatusNoSuchFile, fmt::format("The game folder {} does not exist, so {} cannot be loaded.",
                                               game_data_.string(), file_name));
  }
  filesystem::Entry* entry = vfs_->ResolvePath(path);
  if (!entry || entry->is_directory()) {
    return Fail(kStatusNoSuchFile,
                fmt::format("{} was not found in the game folder {}.", file_name, game_data_.string()));
  }
  // The size is tested before the read, so an oversized file is not pulled into memory.
  if (entry->size_ > kMaxXexBytes) {
    return Fail(kStatusInvalidImageFormat,
                fmt::format("{} in {} is too large ({} bytes).", file_name, game_data_.string(), entry->size_));
  }
  std::vector<uint8_t> bytes;
  if (std::string read_error = vfs_->ReadWholeFile(path, &bytes); !read_error.empty()) {
    return Fail(kStatusNoSuchFile, fmt::format("{} could not be read: {}", file_name, read_error));
  }
  if (bytes.empty()) {
    return Fail(kStatusInvalidImageFormat,
                fmt::format("{} in the game folder {} is empty.", file_name, game_data_.string()));
  }

  // An unreadable identity is not fatal: loading goes on with title id 0.
  const std::optional<XexIdentity> identity = ReadXexIdentity(bytes);
  const uint32_t title_id = identity ? identity->title_id : 0;
  if (!identity) REXLOG_WARN("krnl", "{} has no XEX2 header; title id 00000000", file_name);
  if (kernel_state_) {
    std::string table_error;
    std::optional<std::vector<system::AchievementInfo>> table = system::ReadXexAchievementTable(bytes, &table_error);
    if (!table_error.empty()) REXLOG_WARN("krnl", "{}: {}", file_name, table_error);
    // Without an achievement table the title is set by id alone. Store errors are only logged, so
    // the game can still start.
    const std::string store_error =
        table ? kernel_state_->SetTitle(title_id, std::move(*table)) : kernel_state_->SetTitle(title_id);
    if (!store_error.empty()) REXLOG_WARN("krnl", "Achievement store: {}", store_error);
  }
  xex_bytes_ = std::move(bytes);
  image_loaded_ = true;
  last_error_.clear();
  // The size comes from xex_bytes_ because bytes has just been moved from.
  REXLOG_INFO("krnl", "Loaded {} ({} bytes, title {:08X})", path, xex_bytes_.size(), title_id);
  return kStatusSuccess;
}

bool Runtime::LaunchModule(GuestLoopConfig config) {
  if (!image_loaded_) {
    last_error_ = "No game image is loaded.";
    return false;
  }
  if (kernel_only_) {
    last_error_ = "This runtime was set up without the game and cannot launch it.";
    return false;
  }
  // A config that already asks for a stall or a hang keeps its settings; otherwise the test
  // environment may fill them in.
  if (!config.stall_ms && !config.hang_after_frames) ApplyGuestLoopTestEnvironment(config);
  if (!guest_loop_.Start(std::move(config), memory_.get())) {
    last_error_ = "The guest main thread is already running.";
    return false;
  }
  return true;
}

void Runtime::RequestGuestStop() { guest_loop_.RequestStop(); }
void Runtime::JoinGuest() { guest_loop_.Join(); }
bool Runtime::guest_running() const { return guest_loop_.running(); }
uint64_t Runtime::guest_frames() const { return guest_loop_.frames_presented(); }

}  // namespace rex

namespace rex::perf {
namespace {
constexpr uint32_t kCounterCount = 64;
// A function-local static is built on first use, so counters also work during another file's
// static initialisation.
std::array<std::atomic<int64_t>, kCounterCount>& Counters() {
  static std::array<std::atomic<int64_t>, kCounterCount> counters{};
  return counters;
}
}  // namespace

// Ids of 64 and above are ignored. Relaxed adds lose no counts between threads but order no other
// memory.
void IncrementCounter(uint32_t id, int64_t amount) {
  if (id < kCounterCount) Counters()[id].fetch_add(amount, std::memory_order_relaxed);
}

int64_t GetCounter(uint32_t id) {
  return id < kCounterCount ? Counters()[id].load(std::memory_order_relaxed) : 0;
}

// Counters are cleared one by one, so an increment made meanwhile may survive the reset.
void ResetCounters() {
  for (auto& counter : Counters()) counter.store(0, std::memory_order_relaxed);
}

}  // namespace rex::perf
