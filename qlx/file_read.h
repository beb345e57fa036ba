// Reading files in large pieces, as the hashing readers (the game-files check, the update's
// digest, the disc extraction's read-back) do. Built into the update library, so the updater has
// it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <utility>

namespace qlx {

// Where the kernel copies file bytes into, the destination's place within a cache line decides
// what the copy costs: a buffer starting 16 bytes past a page, as the allocator hands out every
// block it maps on its own (1 MiB is such a block in a fresh process), took the kernel four times
// the system time of a page-aligned one for the same reads. Read buffers are page-aligned.
struct FreeBytes {
  void operator()(unsigned char* bytes) const { std::free(bytes); }
};
using AlignedBytes = std::unique_ptr<unsigned char[], FreeBytes>;

// `size` bytes starting on a page boundary; throws std::bad_alloc when there is no memory.
AlignedBytes PageAlignedBytes(std::size_t size);

// Closes the descriptor it holds (below 0: none) when it goes; `error` says why there is none.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1, int error = 0) : fd_(fd), error_(error) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}
  int get() const { return fd_; }
  int error() const { return error_; }
  bool Close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
  }

 private:
  int fd_;
  int error_;
};

inline constexpr std::size_t kThreadReadBufferSize = std::size_t(1) << 20;

// The calling thread's read buffer of kThreadReadBufferSize bytes, page-aligned, allocated at
// the thread's first call and kept for the thread's life, so that hashing file after file
// neither maps nor faults in a buffer each time.
std::span<unsigned char> ThreadReadBuffer();

// Reads until `buffer` is full or the file ends, going on after short and interrupted reads:
// from the file position, or at `offset` (pread) when it is 0 or more. The bytes read, or -1 on
// a read error (errno tells which).
ssize_t ReadFull(int fd, std::span<unsigned char> buffer, std::int64_t offset = -1);

enum class WholeFileRead {
  kRead,
  kFailed,      // a read failed (errno tells which)
  kSizeChanged  // the file ended before, or went on past, the size it had when the read began
};

// Reads an open file from its position to its end through the thread's read buffer, handing each
// piece to `take` in order. A file that changes its size meanwhile was read as no version of it.
WholeFileRead ReadWholeFile(int fd, const std::function<void(const unsigned char*, std::size_t)>& take);

#ifdef CVN_TEST_SEAMS
namespace testing {
enum class ReadFault {
  kError,  // the read fails with EIO
  kEnd,    // the read finds the end of the file, as in a file cut short while it is read
};
// The `nth` read of ReadFull from now (1: the next one, in any thread) meets `fault`, once; 0
// turns it off. Each read system call counts, so a file read in pieces meets it midway.
void FailNthRead(unsigned nth, ReadFault fault = ReadFault::kError);
}  // namespace testing
#endif

}  // namespace qlx
