// Comparing programs fairly in one run: each round runs every contender once, the order turning
// by one each round, so no contender always runs second (after another's writes, with the page
// cache as the first one left it). Figures are medians, with the ratio of each round.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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
  const bool pass = at_most ? value <= limit : value >= limit;
  const std::string space = unit.empty() ? "" : " ";
  std::printf("  %s: %.3f%s%s (goal %s %.3f%s%s) %s\n", figure.c_str(), value, space.c_str(), unit.c_str(),
              at_most ? "<=" : ">=", limit, space.c_str(), unit.c_str(), pass ? "PASS" : "MISS");
  return pass;
}

}  // namespace cvn::bench
