/*
 * Implements reference-counted kernel objects, the table that maps guest handles to them, and the
 * process-wide pointer to the current kernel state. The table owns one reference per entry, and a
 * lookup adds another for its caller.
 */
#include "rex/kernel.h"

#include <atomic>

#include "rex/logging.h"
#include "rex/runtime.h"

namespace rex::system {
namespace {
std::atomic<KernelState*> g_kernel_state{nullptr};
}

void XObject::Retain() { references_.fetch_add(1, std::memory_order_relaxed); }

void XObject::Release() {
  // fetch_sub returns the old count, so 1 means this was the last reference. Acquire-release makes
  // other threads' earlier writes visible before the delete.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

namespace util {

ObjectTable::~ObjectTable() {
  for (auto& entry : objects_) entry.second->Release();
}

// Takes over the caller's reference without a Retain. Handles advance by 4 and a removed one is
// not handed out again.
uint32_t ObjectTable::AddHandle(XObject* object) {
  std::lock_guard lock(mutex_);
  const uint32_t handle = next_handle_;
  next_handle_ += 4;
  objects_.emplace_back(handle, object);
  return handle;
}

// The caller must Release the result. Pass already_locked only while holding mutex_, which is not
// recursive.
XObject* ObjectTable::LookupObject(uint32_t handle, bool already_locked) {
  std::unique_lock lock(mutex_, std::defer_lock);
  if (!already_locked) lock.lock();
  for (auto& entry : objects_) {
    if (entry.first == handle) {
      entry.second->Retain();
      return entry.second;
    }
  }
  return nullptr;
}

bool ObjectTable::RemoveHandle(uint32_t handle) {
  XObject* object = nullptr;
  {
    std::lock_guard lock(mutex_);
    for (auto it = objects_.begin(); it != objects_.end(); ++it) {
      if (it->first == handle) {
        object = it->second;
        objects_.erase(it);
        break;
      }
    }
  }
  if (!object) return false;
  // Released outside the lock, since this may run the object's destructor.
  object->Release();
  return true;
}

}  // namespace util

KernelState::KernelState(memory::Memory* memory, std::filesystem::path user_data_root)
    : memory_(memory), user_data_root_(std::move(user_data_root)) {}

KernelState::~KernelState() {
  KernelState* self = this;
  // Clears the global only if it still points here, so a newer state stays registered.
  g_kernel_state.compare_exchange_strong(self, nullptr);
}

std::string KernelState::SetTitle(uint32_t title_id) {
  title_id_ = title_id;
  if (user_data_root_.empty()) return {};
  return achievements_.Load(user_data_root_ / "achievements", title_id);
}

std::string KernelState::SetTitle(uint32_t title_id, std::vector<AchievementInfo> definitions) {
  title_id_ = title_id;
  if (user_data_root_.empty()) return {};
  return achievements_.LoadWithDefinitions(user_data_root_ / "achievements", title_id, std::move(definitions));
}

KernelState* kernel_state() { return g_kernel_state.load(std::memory_order_acquire); }

void SetKernelState(KernelState* state) { g_kernel_state.store(state, std::memory_order_release); }

}  // namespace rex::system

namespace rex::kernel {

uint32_t InitializeKernel(system::KernelState& state) {
  state.set_kernel_initialized(true);
  return kStatusSuccess;
}

}  // namespace rex::kernel
