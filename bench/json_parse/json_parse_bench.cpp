// Parses a 10 MiB release-like document with the update client's JSON reader and with
// Python's json.loads (the fastest JSON reader on this machine; jq is slower) on the same bytes,
// in the same run. Each figure is the median of the repetitions after a first run that is not
// counted. Goals: the reader, and the release record read on top of it, take no longer than
// json.loads.
// Usage: bench_json_parse [MiB] [repetitions]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_rounds.h"
#include "fixtures/release_json.h"
#include "qlx/update/json.h"
#include "qlx/update/release.h"

// Times two in-process parsers and a Python child process on one generated document and compares
// their median times as ratios. The document is built once in memory and parsed there by the C++
// readers, then written to a temporary file because the Python script takes its input by path. The
// C++ figures are printed before Python is started, so they still appear when that comparison
// cannot be made. A step that fails ends the run early through CannotMeasure and ExitStatus.
extern char** environ;

namespace {

// The file is read before the clock starts, so only json.loads is timed. The loop runs one extra
// time and times[1:] drops that first run before sorting. An even count averages the two middle
// values: with 4 runs, those at indexes 1 and 2.
constexpr const char* kPythonTimer = R"(
import json, sys, time
data = open(sys.argv[1], 'rb').read()
times = []
for _ in range(int(sys.argv[2]) + 1):
    start = time.perf_counter()
    json.loads(data)
    times.append(time.perf_counter() - start)
times = sorted(times[1:])
n = len(times)
print(times[n // 2] if n % 2 else (times[n // 2 - 1] + times[n // 2]) / 2)
)";

// mkstemp creates the file and fills in the X's of `path`; the stream then reopens it by that
// name. On success the caller owns the file and must remove it.
std::optional<std::string> WriteTemporaryFile(const std::string& bytes) {
  char path[] = "/tmp/bench_json_parse_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  close(fd);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return std::nullopt;
  return std::string(path);
}

// Runs python3 without a shell and reads the median time it prints.
std::optional<double> PythonMedianSeconds(const std::string& path, int repetitions) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  const std::string count = std::to_string(repetitions);
  // With -c, Python sees the path as sys.argv[1] and the count as sys.argv[2]. The array holds
  // bare pointers, so `count` has to be a named string that outlives the spawn call.
  std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>("-c"),
                             const_cast<char*>(kPythonTimer), const_cast<char*>(path.c_str()),
                             const_cast<char*>(count.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before reading: while it stays open, read would never
  // report end of file and the loop below would hang.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string output;
  char buffer[256];
  ssize_t n = 0;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A missing python3 may show up as a failed spawn or as a child exiting with a non-zero status;
  // both give nullopt.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  char* end = nullptr;
  const double seconds = std::strtod(output.c_str(), &end);
  // Rejects output with no leading number, and zero or less, since the caller divides by this
  // value.
  if (end == output.c_str() || seconds <= 0) return std::nullopt;
  return seconds;
}

// 10485760 bytes in 0.05 s is 10 MiB / 0.05 s = 200 MiB/s.
double MiBPerSecond(std::size_t bytes, double seconds) { return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds; }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
  // A size of 0, which strtoul also returns for text that is not a number, is raised to 1 MiB.
  const std::string document = cvn::fixtures::MakeLargeReleaseJson(std::max<std::size_t>(mib, 1) * 1024 * 1024);

  std::string error;
  // One untimed parse first, so that the timed runs, which discard their result, do not measure an
  // early exit on a bad document.
  if (!qlx::update::json::Parse(document, &error)) {
    cvn::bench::CannotMeasure("json::Parse", "the benchmark document does not parse: " + error);
    return cvn::bench::ExitStatus();
  }
  const double ours =
      cvn::bench::MedianSecondsAfterWarmUp(repetitions, [&] { (void)qlx::update::json::Parse(document); });
  const double release =
      cvn::bench::MedianSecondsAfterWarmUp(repetitions, [&] { (void)qlx::update::ParseRelease(document, error); });
  fmt::print("document: {} bytes\n", document.size());
  fmt::print("qlx::update::json::Parse:    {:8.2f} ms  {:8.1f} MiB/s\n", ours * 1e3, MiBPerSecond(document.size(), ours));
  fmt::print("qlx::update::ParseRelease:   {:8.2f} ms  {:8.1f} MiB/s\n", release * 1e3,
             MiBPerSecond(document.size(), release));

  const auto path = WriteTemporaryFile(document);
  if (!path) {
    cvn::bench::CannotMeasure("json::Parse / json.loads", "could not write the document for Python");
    return cvn::bench::ExitStatus();
  }
  const auto python = PythonMedianSeconds(*path, repetitions);
  // Removed before the result is checked, so the file goes whether or not Python succeeded.
  std::remove(path->c_str());
  if (!python) {
    cvn::bench::CannotMeasure("json::Parse / json.loads", "python3 is not on this machine or failed");
    return cvn::bench::ExitStatus();
  }
  fmt::print("python3 json.loads:          {:8.2f} ms  {:8.1f} MiB/s\n", *python * 1e3,
             MiBPerSecond(document.size(), *python));
  // Both medians are in seconds, so the ratio has no unit: 0.04 s against 0.05 s gives 0.8, within
  // the goal of 1.0.
  cvn::bench::Judge("json::Parse / json.loads", ours / *python, 1.0, "x");
  cvn::bench::Judge("ParseRelease / json.loads", release / *python, 1.0, "x");
  return cvn::bench::ExitStatus();
}
