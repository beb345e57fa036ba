#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlx {

// ---- Started programs -------------------------------------------------------------------
// Programs are started from an argument vector through posix_spawnp, never through a shell.

// Starts `argv` without waiting for it; the child is reaped in the background. False when it
// could not be started.
bool SpawnDetached(const std::vector<std::string>& argv);
// As SpawnDetached, and `on_exit` is called on the reaping thread with the program's exit code
// (-1 when it did not end normally). Returns 0, or the spawn's errno when it could not be
// started (then `on_exit` is never called).
int SpawnWatched(const std::vector<std::string>& argv, std::function<void(int exit_code)> on_exit);

struct ProcessOutput {
  bool started = false;
  int exit_code = -1;       // -1 when the program did not end normally
  std::string out;          // its standard output
};
// Runs `argv` to its end and collects its standard output (at most `max_output` bytes kept).
ProcessOutput RunAndCapture(const std::vector<std::string>& argv, std::size_t max_output = 1 << 16);

// A started program whose standard output the caller reads through `output_fd` (non-blocking,
// close-on-exec); the child's other standard streams are /dev/null. `error` is the spawn's
// errno (ENOENT: not installed) when it could not be started.
struct SpawnedProgram {
  int pid = -1;
  int output_fd = -1;
  int error = 0;
};
SpawnedProgram SpawnWithOutput(const std::vector<std::string>& argv);

// ---- Timer resolution -------------------------------------------------------------------
// Average length in milliseconds of ten 1 ms sleeps.
double MeasureSleep();
// "1 ms sleep took %.1f ms, now %.1f ms (timer %s, power throttling off %s)".
std::string FormatSchedulingLine(double before_ms, double after_ms, bool timer_raised,
                                 bool throttling_off);
// Asks for 1 ms timer precision (the timer slack of this process on Linux) and reports the
// measured sleep before and after. Linux has no per-process power throttling to switch off,
// so that part reads "no".
std::string RaiseTimerResolution();

// ---- Frame-time statistics --------------------------------------------------------------
struct FrameTimeStats {
  double window_seconds = 10.0;
  double elapsed_ms = 0.0;
  std::vector<double> frame_ms;

  // A report line once the window is full, which then starts a new window.
  std::optional<std::string> AddFrame(double ms);
};

#ifdef CVN_TEST_SEAMS
namespace testing {
// The outcome the timer and throttling calls report instead of asking the system.
void SetTimerSetupResults(std::optional<bool> timer_raised, std::optional<bool> throttling_off);
}  // namespace testing
#endif

}  // namespace qlx
