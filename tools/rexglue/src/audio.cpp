#include "rex/audio.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "rex/logging.h"

namespace rex::audio {
namespace {

// Unprivileged processes get a real-time slot only up to RLIMIT_RTPRIO.
bool TryRealTime() {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) return false;
  sched_param param{};
  param.sched_priority = int(std::min<rlim_t>(limit.rlim_cur, rlim_t(sched_get_priority_min(SCHED_RR) + 9)));
  return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}

// A thread's nice value may go below the process's only as far as RLIMIT_NICE allows.
bool TryLowerNice() {
  const pid_t tid = pid_t(syscall(SYS_gettid));
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, id_t(tid));
  if (errno != 0) return false;
  for (int step = 10; step > 0; step /= 2) {
    if (setpriority(PRIO_PROCESS, id_t(tid), current - step) == 0) {
      REXLOG_INFO("apu", "Audio thread priority: nice {} -> {}", current, current - step);
      return true;
    }
  }
  return false;
}

}  // namespace

bool RaiseAudioThreadPriority() {
  if (TryRealTime()) {
    REXLOG_INFO("apu", "Audio thread priority: real-time round-robin");
    return true;
  }
  if (TryLowerNice()) return true;
  REXLOG_INFO("apu", "Audio thread priority: not granted (no real-time or nice allowance for this user)");
  return false;
}

}  // namespace rex::audio
