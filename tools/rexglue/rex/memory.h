#pragma once

// Guest memory: one memfd seen through two views. The file holds the guest's own virtual pages
// below 0xA0000000 and, after them, the console's 512 MiB of physical memory. The virtual view
// follows the guest address rule (addresses at and above 0xE0000000 sit 4 KiB higher) and shows
// the physical memory three times, as the console does: 0xA0000000 and 0xC0000000 start at
// physical 0, 0xE0000000 at physical 0x1000 (its last page wraps to physical 0). The physical
// view maps the physical part once at a base of its own. Aliases share the same pages, so a word
// written through one is seen through the others. Pages are only allocated when touched.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "rex/ppc.h"

namespace rex::memory {

inline constexpr uint64_t kGuestMemorySize = 1ull << 32;
// The virtual view reserves one more page: the gap between the two halves of the address rule.
inline constexpr uint64_t kVirtualViewSize = kGuestMemorySize + kGuestUpperRegionShift;

// Guest addresses from here up are aliases of physical memory.
inline constexpr uint32_t kPhysicalAliasStart = 0xA0000000u;
inline constexpr uint32_t kPhysicalMemorySize = 0x20000000u;
inline constexpr uint32_t kPhysicalAddressMask = kPhysicalMemorySize - 1;

// The physical address an aliased guest address shows; meaningful from kPhysicalAliasStart up.
constexpr uint32_t GuestToPhysical(uint32_t address) {
  return uint32_t(GuestToHostOffset(address)) & kPhysicalAddressMask;
}

// What the guest memory takes of the process's address space: both views.
inline constexpr uint64_t kGuestMemoryReservation = kVirtualViewSize + kPhysicalMemorySize;
// What a window takes with the software GL driver here (its worker threads, their stacks and
// heaps, its code generator), measured at about 2.6 GiB in all on a 15-core machine.
inline constexpr uint64_t kWindowAddressSpace = 2560ull << 20;

// None when `bytes` of address space can still be reserved; otherwise why not, naming the
// process's address-space limit (ulimit -v) and what is asked. Only a process with a limit is
// probed; the probe reserves nothing it keeps.
std::optional<std::string> AddressSpaceShortfall(uint64_t bytes);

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
  // Addresses wrap at the size of physical memory.
  uint8_t* TranslatePhysical(uint32_t address) const { return physical_base_ + (address & kPhysicalAddressMask); }

  // A guest address of `size` bytes aligned to `alignment` (a power of two; 0 means 16), zeroed,
  // or 0 when the heap is exhausted. `flags` is accepted for the kit's interface and unused.
  uint32_t SystemHeapAlloc(uint32_t size, uint32_t alignment = 0x10, uint32_t flags = 0);
  // The stand-in never reuses heap memory.
  void SystemHeapFree(uint32_t /*address*/) {}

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

// A memory-mapped I/O range of the guest (GPU registers and the like). Guest code reaches it only
// through its callbacks: the kit's generated code traps each access to a page of the range and
// calls them with the access's guest address and size in bytes; a value is what the guest's
// big-endian load sees, in the low bits.
using MMIOReadCallback = uint32_t (*)(void* context, uint32_t address, uint32_t size);
using MMIOWriteCallback = void (*)(void* context, uint32_t address, uint32_t value, uint32_t size);
struct MMIORange {
  uint32_t address = 0;
  uint32_t mask = 0;
  uint32_t size = 0;
  void* context = nullptr;
  MMIOReadCallback read = nullptr;
  MMIOWriteCallback write = nullptr;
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
  // memory hooks ask once per page they touch. The runtime maps the GPU's register block
  // (rex/gpu_registers.h); a test may register more.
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

// A guest byte load or store as the kit's generated code makes it: on a page with an I/O range
// the range's callback, as the real kit's access trap calls it; anywhere else plain memory.
inline const MMIORange* TrappedRange(uint32_t address) {
  const MMIOHandler* handler = MMIOHandler::global_handler();
  return handler != nullptr ? handler->LookupRange(address & ~((1u << MMIOHandler::kPageShift) - 1)) : nullptr;
}
inline uint8_t LoadGuestByte(uint8_t* base, uint32_t address) {
  const MMIORange* range = TrappedRange(address);
  if (range != nullptr && range->read != nullptr) return uint8_t(range->read(range->context, address, 1));
  return LoadBE8(base, address);
}
inline void StoreGuestByte(uint8_t* base, uint32_t address, uint8_t value) {
  const MMIORange* range = TrappedRange(address);
  if (range != nullptr && range->write != nullptr) return range->write(range->context, address, value, 1);
  StoreBE8(base, address, value);
}

}  // namespace rex::runtime
