#pragma once

// The guest kernel state of the stand-in: the guest memory, the title's identity and the
// achievement manager. The real kernel's objects and exports are not modelled.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rex/achievements.h"

namespace rex::filesystem {
class VirtualFileSystem;
}  // namespace rex::filesystem

namespace rex::memory {
class Memory;
}

namespace rex::system {

class XObject {
 public:
  // Values of type().
  static constexpr uint32_t kTypeEnumerator = 1;

  explicit XObject(uint32_t type) : type_(type) {}
  virtual ~XObject() = default;
  uint32_t type() const { return type_; }
  void Retain();
  // Drops one reference; the object is deleted with the last one.
  void Release();

 private:
  uint32_t type_;
  std::atomic<int32_t> references_{1};
};

// A content enumerator: the items a content enumeration found.
class XEnumerator : public XObject {
 public:
  explicit XEnumerator(uint32_t item_count) : XObject(kTypeEnumerator), item_count_(item_count) {}
  uint32_t item_count() const { return item_count_; }

 private:
  uint32_t item_count_;
};

namespace util {
class ObjectTable {
 public:
  ~ObjectTable();
  // Adds an object (taking over one reference) and returns its handle.
  uint32_t AddHandle(XObject* object);
  // The object of `handle` with one reference added for the caller, or null.
  XObject* LookupObject(uint32_t handle, bool already_locked);
  bool RemoveHandle(uint32_t handle);

 private:
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, XObject*>> objects_;
  uint32_t next_handle_ = 0xF8000000u;
};
}  // namespace util

class KernelState {
 public:
  KernelState(memory::Memory* memory, std::filesystem::path user_data_root);
  ~KernelState();

  memory::Memory* memory() const { return memory_; }
  AchievementManager* achievement_manager() { return &achievements_; }
  util::ObjectTable* object_table() { return &objects_; }
  // The runtime's virtual file system, through which guest code opens the game's files; null
  // before the runtime mounts one.
  filesystem::VirtualFileSystem* file_system() const { return file_system_; }
  void set_file_system(filesystem::VirtualFileSystem* file_system) { file_system_ = file_system; }
  const std::filesystem::path& user_data_root() const { return user_data_root_; }

  uint32_t title_id() const { return title_id_; }
  // Sets the running title and reads its achievement store from
  // <user data>/achievements/{:08X}.toml. Empty text, or the store's error.
  std::string SetTitle(uint32_t title_id);
  // The same with the executable's own achievement list (the store gives the unlocked states).
  std::string SetTitle(uint32_t title_id, std::vector<AchievementInfo> definitions);

  bool kernel_initialized() const { return kernel_initialized_; }
  void set_kernel_initialized(bool value) { kernel_initialized_ = value; }

  // Set when the kit stops the guest; generated spin loops test it, unlocked, to end.
  bool stop_requested() const { return stop_requested_.load(std::memory_order_relaxed); }
  void set_stop_requested(bool value) { stop_requested_.store(value, std::memory_order_relaxed); }

 private:
  memory::Memory* memory_;
  filesystem::VirtualFileSystem* file_system_ = nullptr;
  std::filesystem::path user_data_root_;
  uint32_t title_id_ = 0;
  bool kernel_initialized_ = false;
  std::atomic<bool> stop_requested_{false};
  AchievementManager achievements_;
  util::ObjectTable objects_;
};

// The process's kernel state: the most recently set-up runtime's, null before the first and
// after that runtime is destroyed.
KernelState* kernel_state();
void SetKernelState(KernelState* state);

}  // namespace rex::system

namespace rex::kernel {

// The kit's kernel initialiser: prepares the kernel state's modules. Returns a status
// (success below 0x40000000).
uint32_t InitializeKernel(system::KernelState& state);

}  // namespace rex::kernel
