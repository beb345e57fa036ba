#include "qlx/file_read.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

namespace qlx {
namespace {

#ifdef CVN_TEST_SEAMS
std::atomic<unsigned> g_reads_before_failure{0};

// True for the read the test asked to fail.
bool TakeFailingRead() {
  unsigned left = g_reads_before_failure.load();
  while (left != 0 && !g_reads_before_failure.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}
#else
constexpr bool TakeFailingRead() { return false; }
#endif

ssize_t ReadOnce(int fd, unsigned char* into, std::size_t size, std::int64_t offset) {
  if (TakeFailingRead()) {
    errno = EIO;
    return -1;
  }
  return offset >= 0 ? ::pread(fd, into, size, off_t(offset)) : ::read(fd, into, size);
}

std::size_t PageSize() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? std::size_t(size) : 4096;
}

}  // namespace

#ifdef CVN_TEST_SEAMS
void testing::FailNthRead(unsigned nth) { g_reads_before_failure.store(nth); }
#endif

ClosingDescriptor::~ClosingDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

AlignedBytes PageAlignedBytes(std::size_t size) {
  const std::size_t page = PageSize();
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

}  // namespace qlx
