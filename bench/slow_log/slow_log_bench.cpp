// A slow disk under the session log: corvane_cvn2 at 60 fps under its own X server (xvfb-run),
// once with every write to its log file taking 60 ms (a test build's CVN_TEST_LOG_WRITE_DELAY_MS)
// and once with a normal log, taking turns round by round. Each run ends itself after about
// 11.5 s of frames (CVN_STAND_IN_EXIT_FRAME), or is ended at a time limit; the figure is the
// presented frames per second that the program's own "Frame pacing" line gives for its first
// 10 s window. Goal: the slow log's rate within 10 % of the normal one's (ratio of the medians
// at least 0.9). Prints PASS or MISS and exits non-zero on a MISS or when the program did not run.
// Usage: bench_slow_log [rounds] [ms per write of the slow log, 60 by default]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_rounds.h"
#include "program_spawn.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 60;
constexpr int kFrames = 690;                  // 11.5 s at 60 fps: one whole 10 s window
constexpr auto kTimeLimit = std::chrono::seconds(150);  // a program held by its log gets this long

struct RunFigures {
  double fps = 0;           // the first window's average
  int hitch_lines = 0;
  int dropped_notes = 0;
  double seconds = 0;
};

std::optional<RunFigures> ReadFigures(const fs::path& log) {
  std::ifstream in(log);
  std::optional<RunFigures> figures;
  RunFigures f;
  for (std::string line; std::getline(in, line);) {
    if (line.find("Hitch: ") != std::string::npos) ++f.hitch_lines;
    if (line.find("log record(s) dropped") != std::string::npos) ++f.dropped_notes;
    const size_t at = line.find("Frame pacing: ");
    double average = 0;
    if (!figures && at != std::string::npos && std::sscanf(line.c_str() + at, "Frame pacing: %lf fps average", &average) == 1) {
      f.fps = average;
      figures = f;
    }
  }
  if (figures) {
    figures->hitch_lines = f.hitch_lines;
    figures->dropped_notes = f.dropped_notes;
  }
  return figures;
}

std::optional<RunFigures> RunProgram(const fs::path& folder, const fs::path& game, int write_delay_ms, int run) {
  const fs::path log = folder / fmt::format("cvn2_{}ms_{}.log", write_delay_ms, run);
  std::vector<std::string> args = {"xvfb-run", "-a", (folder / "corvane_cvn2").string(), "--log_file=" + log.string(),
                                   "--user_data_root=" + (folder / "user").string(),
                                   "--game_data_root=" + game.string(), "--cvn_frame_rate=" + std::to_string(kRate)};
  const auto start = Clock::now();
  const pid_t pid = cvn::bench::SpawnInOwnGroup(
      args,
      cvn::bench::EnvironmentWith({"CVN_STAND_IN_EXIT_FRAME=" + std::to_string(kFrames),
                                   "CVN_TEST_LOG_WRITE_DELAY_MS=" + std::to_string(write_delay_ms),
                                   "XDG_DATA_HOME=" + (folder / "xdg").string()}),
      (folder / "stderr.txt").string());
  if (pid < 0) return std::nullopt;
  if (!cvn::bench::WaitOrKillGroup(pid, kTimeLimit)) {
    fmt::print("  the program with {} ms per write did not end within {} s\n", write_delay_ms, kTimeLimit.count());
    // With a normal log only a build without the test seams runs on: it does not end itself.
    if (write_delay_ms == 0) return std::nullopt;
  }
  std::optional<RunFigures> figures = ReadFigures(log);
  if (figures) figures->seconds = cvn::bench::SecondsSince(start);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  const int slow_write_ms = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
  const fs::path folder = fs::temp_directory_path() / fmt::format("bench_slow_log_{}", getpid());
  const std::optional<fs::path> prepared = cvn::bench::PrepareSecondGameFolder(folder);
  if (!prepared) {
    fs::remove_all(folder);
    return 1;
  }
  const fs::path game = *prepared;
  fmt::print("corvane_cvn2 at {} fps: presented frames per second of its first 10 s window\n", kRate);
  std::vector<double> normal, slow;
  int status = 0;
  for (int round = 0; round < rounds && status == 0; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool slow_turn = (turn + round) % 2 == 0;
      const int delay = slow_turn ? slow_write_ms : 0;
      const std::optional<RunFigures> f = RunProgram(folder, game, delay, round + 1);
      if (!f) {
        fmt::print("  corvane_cvn2 with {} ms per log write left no frame pacing line (a test build is needed); see {}\n",
                   delay, (folder / "stderr.txt").string());
        status = 1;
        break;
      }
      fmt::print("  round {}: {:>2} ms per write: {:.1f} fps, {} hitch line(s), {} drop note(s), {:.1f} s\n", round + 1,
                 delay, f->fps, f->hitch_lines, f->dropped_notes, f->seconds);
      std::fflush(stdout);
      (slow_turn ? slow : normal).push_back(f->fps);
    }
  }
  if (status == 0) {
    const double normal_fps = cvn::bench::Median(normal), slow_fps = cvn::bench::Median(slow);
    fmt::print("normal log {:.1f} fps, {} ms per write {:.1f} fps (medians of {} rounds)\n", normal_fps, slow_write_ms,
               slow_fps, rounds);
    const double ratio = normal_fps > 0 ? slow_fps / normal_fps : 0.0;
    if (!cvn::bench::Judge("slow log / normal log, presented frames per second", ratio, 0.9, "x", false)) status = 1;
  }
  fs::remove_all(folder);
  return status;
}
