#include "qlx/process_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <optional>
#include <thread>

namespace qlx {
namespace {

using Clock = std::chrono::steady_clock;

// Where the kernel cannot hand out a process descriptor: how often to look again.
constexpr std::chrono::milliseconds kLookAgainEvery{20};

std::chrono::milliseconds Left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

bool Exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// A process that has exited but is not yet collected still answers kill(0): this way it only
// counts as ended once collected.
bool LookUntilGone(pid_t pid, Clock::time_point deadline) {
  while (Exists(pid)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::min(kLookAgainEvery, Left(deadline)));
  }
  return true;
}

// The process descriptor becomes readable the moment the process exits. Empty when poll fails.
std::optional<bool> WaitReadable(int pidfd, Clock::time_point deadline) {
  pollfd entry{pidfd, POLLIN, 0};
  for (;;) {
    const long long left = Left(deadline).count();
    const int rc = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return std::nullopt;
  }
}

}  // namespace

bool WaitForProcessEnd(std::int64_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0 || pid > INT_MAX || pid == ::getpid()) return true;
  const Clock::time_point deadline = Clock::now() + limit;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (pidfd < 0 && errno == ESRCH) return true;
  if (pidfd >= 0) {
    const std::optional<bool> ended = WaitReadable(pidfd, deadline);
    ::close(pidfd);
    if (ended) return *ended;
  }
  return LookUntilGone(static_cast<pid_t>(pid), deadline);
}

}  // namespace qlx
