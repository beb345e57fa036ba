#include "rex/memory.h"

#include <sys/mman.h>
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

}  // namespace

std::unique_ptr<Memory> Memory::Create(std::string* error) {
  std::unique_ptr<Memory> memory(new Memory());
  memory->fd_ = memfd_create("rex-guest-memory", MFD_CLOEXEC);
  if (memory->fd_ < 0) {
    SetError(error, ErrnoText("memfd_create"));
    return nullptr;
  }
  if (ftruncate(memory->fd_, off_t(kGuestMemorySize)) != 0) {
    SetError(error, ErrnoText("ftruncate of guest memory"));
    return nullptr;
  }

  // Reserve the whole virtual view first so both halves land at fixed places inside it; the
  // page between them stays inaccessible.
  void* reservation = mmap(nullptr, kVirtualViewSize, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reservation == MAP_FAILED) {
    SetError(error, ErrnoText("reserving the virtual view"));
    return nullptr;
  }
  memory->virtual_base_ = static_cast<uint8_t*>(reservation);
  uint8_t* base = memory->virtual_base_;
  const uint64_t lower = kGuestUpperRegionStart;
  const uint64_t upper = kGuestMemorySize - kGuestUpperRegionStart;
  if (!MapFixed(memory->fd_, base, lower, 0) ||
      !MapFixed(memory->fd_, base + lower + kGuestUpperRegionShift, upper, lower)) {
    SetError(error, ErrnoText("mapping the virtual view"));
    return nullptr;
  }

  void* physical = mmap(nullptr, kGuestMemorySize, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_NORESERVE, memory->fd_, 0);
  if (physical == MAP_FAILED) {
    SetError(error, ErrnoText("mapping the physical view"));
    return nullptr;
  }
  memory->physical_base_ = static_cast<uint8_t*>(physical);
  return memory;
}

Memory::~Memory() {
  if (physical_base_) munmap(physical_base_, kGuestMemorySize);
  if (virtual_base_) munmap(virtual_base_, kVirtualViewSize);
  if (fd_ >= 0) close(fd_);
}

uint32_t Memory::SystemHeapAlloc(uint32_t size, uint32_t alignment, uint32_t flags) {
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
