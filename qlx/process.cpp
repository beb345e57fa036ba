/*
 * Starts child programs and measures timing. The starters share Spawn and differ in who collects
 * the child: a detached thread for SpawnDetached and SpawnWatched, the call itself for
 * RunAndCapture, and the caller for SpawnWithOutput, who also gets the pipe's read end to close.
 * The timing half measures short sleeps around a timer request and sums up frame times one window
 * at a time.
 */
#include "qlx/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <thread>

#include "rex/thread_start.h"

extern char** environ;

namespace qlx {
namespace {

#ifdef CVN_TEST_SEAMS
// Guards both overrides below; an empty one lets the real call go ahead.
std::mutex g_seam_lock;
std::optional<bool> g_timer_result;
std::optional<bool> g_throttle_result;
#endif

// The pointers borrow the strings' storage, so `argv` must stay alive and unchanged while they are
// used. The closing null is how the spawned program's argument list ends.
std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Spawns with the given stdout file action (or none); the pid, or -1 (with the error in
// `error` when given).
pid_t Spawn(const std::vector<std::string>& argv, int stdout_fd, int* error = nullptr) {
  if (argv.empty() || argv[0].empty()) {
    if (error != nullptr) *error = ENOENT;
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int devnull_in = 0;
  posix_spawn_file_actions_addopen(&actions, devnull_in, "/dev/null", O_RDONLY, 0);
  // Must come before the close from 3 upwards, which would shut the pipe end too. The copy on
  // descriptor 1 does not inherit close-on-exec, so it survives into the program; with a negative
  // `stdout_fd` the child keeps our standard output.
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  // Nothing of ours beyond the standard three reaches the program (a detached helper such as
  // xdg-open would otherwise hold our logs and sockets open after we end).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> args = ArgvPointers(argv);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number instead of setting errno.
  if (error != nullptr) *error = rc;
  return rc == 0 ? pid : -1;
}

// Blocks until the child ends, and collects it. A signal that interrupts the wait only restarts
// it; a child killed by a signal gives -1, as does a failed wait.
int WaitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool AskForFineTimerSlack() {
#ifdef CVN_TEST_SEAMS
  {
    std::lock_guard<std::mutex> guard(g_seam_lock);
    if (g_timer_result) return *g_timer_result;
  }
#endif
  // The slack belongs to the calling thread, the same one whose sleeps RaiseTimerResolution
  // measures before and after.
  return ::prctl(PR_SET_TIMERSLACK, 1000UL /* ns */, 0, 0, 0) == 0;
}

bool SwitchPowerThrottlingOff() {
#ifdef CVN_TEST_SEAMS
  {
    std::lock_guard<std::mutex> guard(g_seam_lock);
    if (g_throttle_result) return *g_throttle_result;
  }
#endif
  return false;
}

}  // namespace

#ifdef CVN_TEST_SEAMS
namespace testing {
void SetTimerSetupResults(std::optional<bool> timer_raised, std::optional<bool> throttling_off) {
  std::lock_guard<std::mutex> guard(g_seam_lock);
  g_timer_result = timer_raised;
  g_throttle_result = throttling_off;
}
}  // namespace testing
#endif

int SpawnWatched(const std::vector<std::string>& argv, std::function<void(int exit_code)> on_exit) {
  int error = 0;
  const pid_t pid = Spawn(argv, -1, &error);
  if (pid < 0) return error != 0 ? error : ENOENT;
  // The thread owns the callback and outlives this call, so whatever `on_exit` refers to must stay
  // valid until the program ends.
  rex::threading::StartThread("ChildWatcher", [pid, on_exit = std::move(on_exit)] {
    const int code = WaitForExit(pid);
    if (on_exit) on_exit(code);
  }).detach();
  return 0;
}

bool SpawnDetached(const std::vector<std::string>& argv) {
  const pid_t pid = Spawn(argv, -1);
  if (pid < 0) return false;
  // The child may outlive the call; a small reaper keeps it from lingering as a zombie.
  rex::threading::StartThread("ChildReaper", [pid] { WaitForExit(pid); }).detach();
  return true;
}

SpawnedProgram SpawnWithOutput(const std::vector<std::string>& argv) {
  SpawnedProgram program;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    program.error = errno;
    return program;
  }
  // Our copy of the write end is closed right after this, or the reader would never see the end of
  // the output.
  const pid_t pid = Spawn(argv, fds[1], &program.error);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return program;
  }
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  program.pid = pid;
  // Only the read end was made non-blocking; the child's writes still block when the pipe is full.
  program.output_fd = fds[0];
  return program;
}

ProcessOutput RunAndCapture(const std::vector<std::string>& argv, std::size_t max_output) {
  ProcessOutput result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  const pid_t pid = Spawn(argv, fds[1]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return result;
  }
  result.started = true;
  char chunk[4096];
  // Reads to the end before waiting: a child blocked on a full pipe would never exit, and both
  // sides would hang.
  for (;;) {
    const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Output past the limit is still read but dropped, so the child can finish. With a limit of
    // 65536 and 65000 bytes kept, a 4096-byte read adds 536, and later ones add nothing.
    const std::size_t room = max_output - std::min(max_output, result.out.size());
    result.out.append(chunk, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
  }
  ::close(fds[0]);
  result.exit_code = WaitForExit(pid);
  return result;
}

double MeasureSleep() {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Nanoseconds to milliseconds, then per sleep: 10.6 ms in total gives 1.06.
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e6 / 10.0;
}

std::string FormatSchedulingLine(double before_ms, double after_ms, bool timer_raised,
                                 bool throttling_off) {
  char line[160];
  std::snprintf(line, sizeof line, "1 ms sleep took %.1f ms, now %.1f ms (timer %s, power throttling off %s)",
                before_ms, after_ms, timer_raised ? "1 ms" : "unchanged", throttling_off ? "yes" : "no");
  return line;
}

std::string RaiseTimerResolution() {
  const double before = MeasureSleep();
  const bool timer_raised = AskForFineTimerSlack();
  const bool throttling_off = SwitchPowerThrottlingOff();
  const double after = MeasureSleep();
  return FormatSchedulingLine(before, after, timer_raised, throttling_off);
}

std::optional<std::string> FrameTimeStats::AddFrame(double ms) {
  frame_ms.push_back(ms);
  elapsed_ms += ms;
  if (elapsed_ms < window_seconds * 1000.0) return std::nullopt;
  // Ascending order puts the slowest frames at the tail, where the 1% low and the worst frame are
  // taken from. Arrival order is lost, which is harmless as the window is cleared below.
  std::sort(frame_ms.begin(), frame_ms.end());
  const std::size_t n = frame_ms.size();
  // The slowest hundredth, at least one frame: 600 frames give 6, and 50 give 1. If those 6 took
  // 300 ms together, the 1% low is 6 * 1000 / 300 = 20 FPS.
  const std::size_t k = std::max<std::size_t>(1, n / 100);
  const double sum = std::accumulate(frame_ms.begin(), frame_ms.end(), 0.0);
  const double worst_sum = std::accumulate(frame_ms.end() - static_cast<std::ptrdiff_t>(k), frame_ms.end(), 0.0);
  // Strictly over, so a 50 ms frame is not counted, while a 120 ms frame counts under both limits.
  const auto over = [&](double limit) {
    return static_cast<std::size_t>(std::count_if(frame_ms.begin(), frame_ms.end(), [&](double f) { return f > limit; }));
  };
  char line[200];
  std::snprintf(line, sizeof line,
                "Frame times: %.1f FPS average, %.1f FPS 1%% low, worst %.0f ms, %zu over 50 ms, %zu over 100 ms",
                static_cast<double>(n) * 1000.0 / sum, static_cast<double>(k) * 1000.0 / worst_sum, frame_ms.back(),
                over(50.0), over(100.0));
  frame_ms.clear();
  elapsed_ms = 0.0;
  return std::string(line);
}

}  // namespace qlx
