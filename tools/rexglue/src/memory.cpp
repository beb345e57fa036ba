#include "rex/memory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

namespace rex::memory {
namespace {

std::string ErrnoText(const char* what) {
  return fmt::format("{} failed: {}", what, std::strerror(errno));
}

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Maps `length` file bytes from `file_offset` at exactly `at` inside a reservation.
bool MapFixed(int fd, uint8_t* at, uint64_t length, uint64_t file_offset) {
  void* p = mmap(at, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_NORESERVE, fd,
                 off_t(file_offset));
  return p == at;
}

// The file: the guest's own pages below the aliases, then physical memory.
constexpr uint64_t kPhysicalFileOffset = kPhysicalAliasStart;
constexpr uint64_t kFileSize = kPhysicalFileOffset + kPhysicalMemorySize;

struct ViewRange {
  uint64_t host_offset;
  uint64_t length;
  uint64_t file_offset;
};

// Guest 0xE0000000 + x is physical (x + 0x1000) mod 512 MiB and sits at host 0xE0001000 + x, so
// the upper alias is physical from 0x1000 up followed by its first page.
constexpr uint64_t kUpperAliasHost = uint64_t(kGuestUpperRegionStart) + kGuestUpperRegionShift;
constexpr ViewRange kVirtualViewRanges[] = {
    {0, kPhysicalAliasStart, 0},
    {0xA0000000u, kPhysicalMemorySize, kPhysicalFileOffset},
    {0xC0000000u, kPhysicalMemorySize, kPhysicalFileOffset},
    {kUpperAliasHost, kPhysicalMemorySize - kGuestUpperRegionShift, kPhysicalFileOffset + kGuestUpperRegionShift},
    {kUpperAliasHost + kPhysicalMemorySize - kGuestUpperRegionShift, kGuestUpperRegionShift, kPhysicalFileOffset},
};
static_assert(kUpperAliasHost + kPhysicalMemorySize == kVirtualViewSize);

}  // namespace

std::optional<std::string> AddressSpaceShortfall(uint64_t bytes) {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  void* probe = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe != MAP_FAILED) {
    munmap(probe, bytes);
    return std::nullopt;
  }
  return fmt::format("this process may use {} MiB of address space (ulimit -v) and {} MiB more are needed; "
                     "raise the limit or remove it",
                     uint64_t(limit.rlim_cur) >> 20, (bytes + (1u << 20) - 1) >> 20);
}

std::unique_ptr<Memory> Memory::Create(std::string* error) {
  std::unique_ptr<Memory> memory(new Memory());
  memory->fd_ = memfd_create("rex-guest-memory", MFD_CLOEXEC);
  if (memory->fd_ < 0) {
    SetError(error, ErrnoText("memfd_create"));
    return nullptr;
  }
  if (ftruncate(memory->fd_, off_t(kFileSize)) != 0) {
    SetError(error, ErrnoText("ftruncate of guest memory"));
    return nullptr;
  }

  // Reserve the whole virtual view first so every range lands at a fixed place inside it; the
  // page between the two halves of the address rule stays inaccessible.
  void* reservation = mmap(nullptr, kVirtualViewSize, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reservation == MAP_FAILED) {
    SetError(error, ErrnoText("reserving the virtual view"));
    return nullptr;
  }
  memory->virtual_base_ = static_cast<uint8_t*>(reservation);
  for (const ViewRange& range : kVirtualViewRanges) {
    if (!MapFixed(memory->fd_, memory->virtual_base_ + range.host_offset, range.length, range.file_offset)) {
      SetError(error, ErrnoText("mapping the virtual view"));
      return nullptr;
    }
  }

  void* physical = mmap(nullptr, kPhysicalMemorySize, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_NORESERVE, memory->fd_, off_t(kPhysicalFileOffset));
  if (physical == MAP_FAILED) {
    SetError(error, ErrnoText("mapping the physical view"));
    return nullptr;
  }
  memory->physical_base_ = static_cast<uint8_t*>(physical);
  return memory;
}

Memory::~Memory() {
  if (physical_base_) munmap(physical_base_, kPhysicalMemorySize);
  if (virtual_base_) munmap(virtual_base_, kVirtualViewSize);
  if (fd_ >= 0) close(fd_);
}

uint32_t Memory::SystemHeapAlloc(uint32_t size, uint32_t alignment, uint32_t /*flags*/) {
  if (alignment == 0) alignment = 0x10;
  if ((alignment & (alignment - 1)) != 0) return 0;
  std::lock_guard lock(heap_mutex_);
  const uint64_t start = (heap_next_ + alignment - 1) & ~uint64_t(alignment - 1);
  const uint64_t end = start + std::max<uint64_t>(size, 1);
  if (end > kSystemHeapEnd) return 0;
  heap_next_ = end;
  // Fresh pages of the memfd read as zero; nothing is ever handed out twice.
  return uint32_t(start);
}

}  // namespace rex::memory

namespace rex::runtime {

MMIOHandler::MMIOHandler() : pages_(new std::atomic<const MMIORange*>[kPageCount]) {
  for (uint32_t i = 0; i < kPageCount; ++i) pages_[i].store(nullptr, std::memory_order_relaxed);
}

MMIOHandler::~MMIOHandler() = default;

bool MMIOHandler::RegisterRange(const MMIORange& range) {
  if (range.size == 0) return false;
  std::lock_guard lock(mutex_);
  if (range_count_ >= kMaxRanges) return false;
  MMIORange& kept = ranges_[range_count_++];
  kept = range;
  const uint64_t last = std::min<uint64_t>(uint64_t(range.address) + range.size - 1, 0xFFFFFFFFu);
  for (uint64_t page = range.address >> kPageShift; page <= (last >> kPageShift); ++page) {
    // The first range registered on a page keeps it.
    const MMIORange* none = nullptr;
    pages_[page].compare_exchange_strong(none, &kept, std::memory_order_release);
  }
  return true;
}

}  // namespace rex::runtime
