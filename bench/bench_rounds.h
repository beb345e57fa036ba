// Comparing programs fairly in one run: each round runs every contender once, the order turning
// by one each round, so no contender always runs second (after another's writes, with the page
// cache as the first one left it). Figures are medians, with the ratio of each round.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace cvn::bench {

struct Contender {
  std::string name;
  // Seconds taken; below 0 when it failed.
  std::function<double()> run;
};

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// The times of each contender, round by round; empty when one failed. `before_each` runs before
// every single run (removing outputs, settling the page cache).
inline std::vector<std::vector<double>> RunRounds(const std::vector<Contender>& contenders, int rounds,
                                                  const std::function<void()>& before_each) {
  std::vector<std::vector<double>> times(contenders.size());
  for (int round = 0; round < rounds; ++round) {
    std::string order;
    for (size_t i = 0; i < contenders.size(); ++i) {
      const size_t which = (i + static_cast<size_t>(round)) % contenders.size();
      if (before_each) before_each();
      const double seconds = contenders[which].run();
      if (seconds < 0) {
        std::fprintf(stderr, "%s failed\n", contenders[which].name.c_str());
        return {};
      }
      times[which].push_back(seconds);
      order += (i == 0 ? "" : ", ") + contenders[which].name + " " + std::to_string(seconds).substr(0, 6) + " s";
    }
    std::printf("  round %d: %s\n", round + 1, order.c_str());
  }
  return times;
}

// "a/b" per round, its median, and the ratio of the medians.
inline double PrintRatio(const std::string& label, const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  std::string rounds;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    ratios.push_back(b[i] > 0 ? a[i] / b[i] : 0.0);
    char text[32];
    std::snprintf(text, sizeof(text), "%s%.2f", i == 0 ? "" : " ", ratios.back());
    rounds += text;
  }
  const double median = Median(ratios);
  std::printf("  ratio %s: per round %s; median %.2f (of medians %.2f)\n", label.c_str(), rounds.c_str(), median,
              Median(b) > 0 ? Median(a) / Median(b) : 0.0);
  return median;
}

// The first round warms the page cache, the allocator and the server: its figures are run
// but not counted. Call after RunRounds of one round more than counted.
inline void DropWarmUpRound(std::vector<std::vector<double>>& per_contender) {
  for (std::vector<double>& values : per_contender) {
    if (!values.empty()) values.erase(values.begin());
  }
}

// Every goal judged in this process, so that the exit status can tell a missed one.
struct VerdictCount {
  int judged = 0;
  int missed = 0;
};
inline VerdictCount& Verdicts() {
  static VerdictCount count;
  return count;
}

// Counts one goal's verdict; returns it.
inline bool Record(bool pass) {
  ++Verdicts().judged;
  if (!pass) ++Verdicts().missed;
  return pass;
}

// A goal the bench could not measure (a peer missing, a run that failed): it counts as missed.
inline void CannotMeasure(const std::string& figure, const std::string& why) {
  std::printf("  %s: cannot measure (%s) MISS\n", figure.c_str(), why.c_str());
  std::fflush(stdout);
  Record(false);
}

// The bench's last line and exit status: 0 only when it judged at least one goal and every goal
// passed (a bench that judged nothing measured nothing), 1 otherwise or when `status` is not 0.
inline int ExitStatus(int status = 0) {
  const VerdictCount& count = Verdicts();
  if (count.judged == 0) {
    std::printf("verdict: MISS, no goal could be measured\n");
    return 1;
  }
  const bool pass = count.missed == 0 && status == 0;
  std::printf("verdict: %s, %d of %d goals missed%s\n", pass ? "PASS" : "MISS", count.missed, count.judged,
              status != 0 && count.missed == 0 ? " (but a part of the bench failed)" : "");
  return pass ? 0 : 1;
}

// Prints the figure beside its goal (at most `limit`) with PASS or MISS; true on PASS.
inline bool PrintVerdict(const std::string& figure, double value, double limit) {
  const bool pass = Record(value <= limit);
  std::printf("  %-52s %7.2f   goal <= %.2f   %s\n", figure.c_str(), value, limit, pass ? "PASS" : "MISS");
  return pass;
}

inline double CpuSeconds(const rusage& usage) {
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Processor time this process has taken so far, every thread's, ended ones included.
inline double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return CpuSeconds(usage);
}

// This process's peak resident memory since the last ResetPeakResident, in MiB.
inline double PeakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

inline void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The program `name` as the shell would find it on PATH; empty when it is not there.
inline std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Runs a program (argument vector, no shell, output to /dev/null); false when it could not
// start or failed. Its peak resident memory in MiB, when asked for, goes to `peak_mib`, and the
// processor time it took (user and system) to `cpu_seconds`.
inline bool RunProgram(std::vector<std::string> args, double* peak_mib = nullptr, double* cpu_seconds = nullptr) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The child starts in this process's memory until it runs the program, and the kernel counts
  // that memory's peak as the child's: only what is resident now may count.
  ResetPeakResident();
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "%s could not be started\n", argv[0]);
    return false;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  if (peak_mib != nullptr) *peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (cpu_seconds != nullptr) *cpu_seconds = CpuSeconds(usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace cvn::bench

namespace cvn::bench {

// RunRounds after one round more that is left out of the figures: the first round fills the
// page cache, faults in fresh pages and wakes the processor, which later rounds do not pay.
inline std::vector<std::vector<double>> RunRoundsAfterWarmUp(const std::vector<Contender>& contenders, int rounds,
                                                             const std::function<void()>& before_each) {
  std::printf("  warm-up, not counted:\n");
  if (RunRounds(contenders, 1, before_each).empty()) return {};
  return RunRounds(contenders, rounds, before_each);
}

// The median time of `rounds` runs after a first run that is not counted.
template <typename F>
double MedianSecondsAfterWarmUp(int rounds, F&& run) {
  std::vector<double> times;
  for (int i = 0; i <= rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    if (i > 0) times.push_back(SecondsSince(start));
  }
  return Median(times);
}

// One figure against its goal: "figure: value unit (goal <= limit unit) PASS" or "... MISS".
// `at_most` false: the figure must reach the limit. Returns whether the goal holds.
inline bool Judge(const std::string& figure, double value, double limit, const std::string& unit = "",
                  bool at_most = true) {
  const bool pass = Record(at_most ? value <= limit : value >= limit);
  const std::string space = unit.empty() ? "" : " ";
  std::printf("  %s: %.3f%s%s (goal %s %.3f%s%s) %s\n", figure.c_str(), value, space.c_str(), unit.c_str(),
              at_most ? "<=" : ">=", limit, space.c_str(), unit.c_str(), pass ? "PASS" : "MISS");
  return pass;
}

}  // namespace cvn::bench
