#pragma once

// Guest memory: one 4 GiB memfd seen through two views. The virtual view follows the guest
// address rule (addresses at and above 0xE0000000 sit 4 KiB higher); the physical view maps the
// whole file again at a base of its own. Both views share the same pages, so a word written
// through one is seen through the other. Pages are only allocated when touched.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "rex/ppc.h"

namespace rex::memory {

inline constexpr uint64_t kGuestMemorySize = 1ull << 32;
// The virtual view reserves one more page: the gap between the two halves of the address rule.
inline constexpr uint64_t kVirtualViewSize = kGuestMemorySize + kGuestUpperRegionShift;

// The guest system heap of the stand-in: a bump allocator over this range.
inline constexpr uint32_t kSystemHeapBase = 0x40000000u;
inline constexpr uint32_t kSystemHeapEnd = 0x50000000u;

class Memory {
 public:
  // Null, with the reason in `error`, when the file or a view cannot be created.
  static std::unique_ptr<Memory> Create(std::string* error = nullptr);
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  uint8_t* virtual_membase() const { return virtual_base_; }
  uint8_t* physical_membase() const { return physical_base_; }

  uint8_t* TranslateVirtual(uint32_t address) const { return GuestToHost(virtual_base_, address); }
  // The physical view has no address rule; read it with ReadBE/WriteBE, not LoadBE*/StoreBE*.
  uint8_t* TranslatePhysical(uint32_t address) const { return physical_base_ + address; }

  // A guest address of `size` bytes aligned to `alignment` (a power of two; 0 means 16), zeroed,
  // or 0 when the heap is exhausted. `flags` is accepted for the kit's interface and unused.
  uint32_t SystemHeapAlloc(uint32_t size, uint32_t alignment = 0x10, uint32_t flags = 0);
  // The stand-in never reuses heap memory.
  void SystemHeapFree(uint32_t address) {}

 private:
  Memory() = default;
  int fd_ = -1;
  uint8_t* virtual_base_ = nullptr;
  uint8_t* physical_base_ = nullptr;
  std::mutex heap_mutex_;
  uint64_t heap_next_ = kSystemHeapBase;
};

}  // namespace rex::memory

namespace rex::runtime {

// A memory-mapped I/O range of the guest (GPU registers and the like).
struct MMIORange {
  uint32_t address = 0;
  uint32_t mask = 0;
  uint32_t size = 0;
};

class MMIOHandler {
 public:
  static constexpr uint32_t kPageShift = 16;
  static constexpr uint32_t kPageCount = 1u << (32 - kPageShift);

  MMIOHandler();
  ~MMIOHandler();
  MMIOHandler(const MMIOHandler&) = delete;
  MMIOHandler& operator=(const MMIOHandler&) = delete;

  // The process's handler, or null before a runtime has guest memory.
  static MMIOHandler* global_handler() { return global_.load(std::memory_order_acquire); }

  // The range covering the 64 KiB page that starts at `page_address`, or null. Lock-free: the
  // memory hooks ask once per page they touch. The stand-in maps no I/O ranges unless a test
  // registers one.
  const MMIORange* LookupRange(uint32_t page_address) const {
    return pages_[page_address >> kPageShift].load(std::memory_order_acquire);
  }
  // Marks every page the range touches; false when the handler holds its maximum of ranges or
  // the range is empty.
  bool RegisterRange(const MMIORange& range);

  // Installed by the runtime for the life of its memory.
  static void SetGlobalHandler(MMIOHandler* handler) { global_.store(handler, std::memory_order_release); }

 private:
  static inline std::atomic<MMIOHandler*> global_{nullptr};
  static constexpr int kMaxRanges = 16;
  std::mutex mutex_;  // serialises registration only
  MMIORange ranges_[kMaxRanges] = {};
  int range_count_ = 0;
  std::unique_ptr<std::atomic<const MMIORange*>[]> pages_;
};

}  // namespace rex::runtime
