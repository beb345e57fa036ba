/*
 * Reads files in a loop that hides short and interrupted reads, and builds the whole-file read on
 * it: ReadWholeFile refills the calling thread's buffer through ReadFull and passes each piece on.
 * The system calls sit in ReadOnce, where a build with test seams can put a fault in their place.
 */
#include "qlx/file_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

namespace qlx {
namespace {

#ifdef CVN_TEST_SEAMS
std::atomic<unsigned> g_reads_before_fault{0};
std::atomic<testing::ReadFault> g_fault{testing::ReadFault::kError};

// True for the read the test asked to meet its fault.
bool TakeFaultyRead() {
  unsigned left = g_reads_before_fault.load();
  // A failed exchange reloads `left`, so threads reading at once each take their own count; the
  // one that moves it from 1 to 0 gets the fault.
  while (left != 0 && !g_reads_before_fault.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}

ssize_t FaultyRead() {
  if (g_fault.load() == testing::ReadFault::kEnd) return 0;
  errno = EIO;
  return -1;
}
#else
constexpr bool TakeFaultyRead() { return false; }
constexpr ssize_t FaultyRead() { return -1; }
#endif

ssize_t ReadOnce(int fd, unsigned char* into, std::size_t size, std::int64_t offset) {
  if (TakeFaultyRead()) return FaultyRead();
  return offset >= 0 ? ::pread(fd, into, size, off_t(offset)) : ::read(fd, into, size);
}

std::size_t PageSize() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? std::size_t(size) : 4096;
}

}  // namespace

#ifdef CVN_TEST_SEAMS
void testing::FailNthRead(unsigned nth, ReadFault fault) {
  // The fault is stored first because the count arms it: a read that sees the new count must find
  // the new fault.
  g_fault.store(fault);
  g_reads_before_fault.store(nth);
}
#endif

AlignedBytes PageAlignedBytes(std::size_t size) {
  const std::size_t page = PageSize();
  // aligned_alloc wants a multiple of the alignment: with 4096-byte pages, 5000 becomes 8192.
  void* bytes = std::aligned_alloc(page, (size + page - 1) / page * page);
  if (bytes == nullptr) throw std::bad_alloc();
  return AlignedBytes(static_cast<unsigned char*>(bytes));
}

std::span<unsigned char> ThreadReadBuffer() {
  thread_local const AlignedBytes buffer = PageAlignedBytes(kThreadReadBufferSize);
  return {buffer.get(), kThreadReadBufferSize};
}

ssize_t ReadFull(int fd, std::span<unsigned char> buffer, std::int64_t offset) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const std::int64_t at = offset >= 0 ? offset + std::int64_t(got) : -1;
    const ssize_t n = ReadOnce(fd, buffer.data() + got, buffer.size() - got, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += std::size_t(n);
  }
  return ssize_t(got);
}

WholeFileRead ReadWholeFile(int fd, const std::function<void(const unsigned char*, std::size_t)>& take) {
  struct stat opened {};
  // The size check at the end needs the start position, so a descriptor that cannot seek, such as
  // a pipe, fails here.
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (::fstat(fd, &opened) != 0 || position < 0) return WholeFileRead::kFailed;
  const std::span<unsigned char> buffer = ThreadReadBuffer();
  std::uint64_t got = 0;
  for (;;) {
    const ssize_t n = ReadFull(fd, buffer);
    if (n < 0) return WholeFileRead::kFailed;
    if (n > 0) take(buffer.data(), std::size_t(n));
    got += std::uint64_t(n);
    // A file that fills the buffer exactly takes one more round, which reads 0 bytes and skips
    // `take`.
    if (std::size_t(n) < buffer.size()) break;  // the end of the file
  }
  // From position 40 of a 100-byte file, 60 bytes must have come. `take` has already had the
  // pieces by now, so on kSizeChanged the caller must drop what it made of them.
  return got == std::uint64_t(opened.st_size - position) ? WholeFileRead::kRead : WholeFileRead::kSizeChanged;
}

}  // namespace qlx
