// What both games' Direct3D state benchmarks share: recorded call sequences, their figures
// against the goals, the table-driven setters row by row, and the frame with the filters on
// against the same frame with them off.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_rounds.h"
#include "rex/cvar.h"
#include "rex/ppc.h"

namespace cvn::bench {

struct Call {
  rex::PPCFunc* native;
  rex::PPCFunc* reference;
  uint64_t r4, r5, r6, r7;
};

struct Family {
  std::string name;
  std::vector<Call> calls;
  double goal;  // native against reference, at least; 0: none of its own
  std::string judged_by = "judged on the frame";  // where a family without a goal is judged
};

// Calls per second of `passes` passes over the calls, native or reference; the bench restores
// its device before every pass.
using RateOf = std::function<double(const std::vector<Call>& calls, bool native, int passes)>;

// Rates of a and b, `rounds` of each, the order turning every round; a warm-up round of each runs
// first and is not kept. With `best_of` above 1 a round runs each that many times, in turn, and
// keeps each one's best rate, so that one preemption on a shared machine does not decide it.
struct PairedRates {
  std::vector<double> a, b;
};
inline PairedRates AlternateRates(const std::function<double()>& a, const std::function<double()>& b, int rounds,
                                  int best_of = 1) {
  a();
  b();
  PairedRates rates;
  for (int round = 0; round < rounds; ++round) {
    double best_a = 0, best_b = 0;
    for (int run = 0; run < best_of; ++run) {
      if ((round + run) % 2 == 0) {
        best_a = std::max(best_a, a());
        best_b = std::max(best_b, b());
      } else {
        best_b = std::max(best_b, b());
        best_a = std::max(best_a, a());
      }
    }
    rates.a.push_back(best_a);
    rates.b.push_back(best_b);
  }
  return rates;
}

// The median over the rounds of a's rate divided by b's in the same round.
inline double MedianRatio(const PairedRates& rates) {
  std::vector<double> ratios;
  for (size_t i = 0; i < rates.a.size() && i < rates.b.size(); ++i) ratios.push_back(rates.a[i] / rates.b[i]);
  return Median(ratios);
}

inline const char* Verdict(double figure, double goal) { return figure >= goal ? "PASS" : "MISS"; }

// Picks from a pool, repeating the last pick with the given share.
inline uint32_t Pick(std::mt19937& random, uint32_t& last, uint32_t pool, double repeat) {
  if (std::uniform_real_distribution<double>(0, 1)(random) >= repeat) last = random() % pool;
  return last;
}

inline void PrintFamilies(const std::vector<Family>& families, const RateOf& rate, int rounds,
                          std::string_view only) {
  fmt::print("{:<28} {:>8} {:>14} {:>14} {:>8} {:>6}\n", "family", "calls", "native /s", "reference /s", "ratio",
             "goal");
  for (const Family& family : families) {
    if (!only.empty() && family.name.find(only) == std::string::npos) continue;
    const PairedRates rates = AlternateRates([&] { return rate(family.calls, true, 20); },
                                             [&] { return rate(family.calls, false, 20); }, rounds);
    const double ratio = MedianRatio(rates);
    const std::string verdict = family.goal > 0 ? fmt::format("{:>5.2f}x {}", family.goal, Verdict(ratio, family.goal))
                                                : fmt::format("    -  ({})", family.judged_by);
    fmt::print("{:<28} {:>8} {:>14.0f} {:>14.0f} {:>7.2f}x {}\n", family.name, family.calls.size(), Median(rates.a),
               Median(rates.b), ratio, verdict);
  }
}

// One table-driven setter, benchmarked on its own sets.
struct SetterRowBench {
  std::string label;  // row and symbol
  rex::PPCFunc* native;
  rex::PPCFunc* reference;
  bool texture;
  bool wrapper;
};

inline constexpr double kSetterRowGoal = 0.95;

// Each row on 256 sets of its own, three in four repeating its last value (texture rows over
// fetch constants 0 to 15): the hooked row against its reference body per call, each round the
// best of three runs. A native row
// does the body's work itself and has the goal; a wrapper row runs the body and then its filter,
// so it cannot be as fast: like the filters, it is judged on the frame.
inline void PrintSetterRows(const std::vector<SetterRowBench>& rows, const RateOf& rate, int rounds) {
  fmt::print("\ntable-driven setters, each row on its own sets (native rows: goal {:.2f}x)\n", kSetterRowGoal);
  std::mt19937 random(37);
  std::vector<double> native_ratios, wrapper_ratios;
  for (const SetterRowBench& row : rows) {
    std::vector<Call> calls;
    uint32_t last[16] = {};
    for (int i = 0; i < 256; ++i) {
      const uint32_t f = row.texture ? random() % 16 : 0;
      if (random() % 4 == 0) last[f] = random() % 4;
      calls.push_back(row.texture ? Call{row.native, row.reference, f, last[f], 0, 0}
                                  : Call{row.native, row.reference, last[f], 0, 0, 0});
    }
    const PairedRates rates =
        AlternateRates([&] { return rate(calls, true, 1000); }, [&] { return rate(calls, false, 1000); }, rounds, 3);
    const double ratio = MedianRatio(rates);
    (row.wrapper ? wrapper_ratios : native_ratios).push_back(ratio);
    fmt::print("  {:<24} {:<8} {:>6.3f}x {}\n", row.label, row.wrapper ? "wrapper" : "native", ratio,
               row.wrapper ? "-  (body and filter: judged on the frame)" : Verdict(ratio, kSetterRowGoal));
  }
  const auto passing = std::count_if(native_ratios.begin(), native_ratios.end(),
                                     [](double ratio) { return ratio >= kSetterRowGoal; });
  fmt::print("native setter rows: {} of {} at {:.2f}x or more; min {:.3f}x, median {:.3f}x {}\n", passing,
             native_ratios.size(), kSetterRowGoal, *std::min_element(native_ratios.begin(), native_ratios.end()),
             Median(native_ratios), size_t(passing) == native_ratios.size() ? "PASS" : "MISS");
  if (!wrapper_ratios.empty()) {
    fmt::print("wrapper setter rows: {}; min {:.2f}x, median {:.2f}x\n", wrapper_ratios.size(),
               *std::min_element(wrapper_ratios.begin(), wrapper_ratios.end()), Median(wrapper_ratios));
  }
}

// The hooked frame with the filters as configured against the same frame with every filter off.
inline void PrintFilterSaving(const Family& frame, const RateOf& rate, int rounds) {
  static constexpr const char* kFilterSwitches[] = {
      "cvn_skip_redundant_vertex_declaration", "cvn_skip_redundant_vertex_shader",
      "cvn_skip_redundant_pixel_shader",       "cvn_skip_redundant_stream_source",
      "cvn_skip_redundant_render_state",       "cvn_skip_redundant_texture_state",
      "cvn_skip_redundant_shader_constants"};
  std::vector<std::string> kept;
  for (const char* name : kFilterSwitches) kept.push_back(rex::cvar::GetFlagByName(name));
  const auto filters = [&](bool on) {
    for (size_t i = 0; i < std::size(kFilterSwitches); ++i) {
      rex::cvar::SetFlagByName(kFilterSwitches[i], on ? kept[i] : "false");
    }
  };
  const PairedRates rates = AlternateRates(
      [&] {
        filters(true);
        return rate(frame.calls, true, 20);
      },
      [&] {
        filters(false);
        return rate(frame.calls, true, 20);
      },
      rounds, 3);
  filters(true);
  // Rates are calls per second; a frame is all of the family's calls. The time with the filters
  // on follows from the round-by-round ratio, so that the saving and the verdict agree.
  const double ratio = MedianRatio(rates);
  const double frame_off_us = 1e6 * double(frame.calls.size()) / Median(rates.b);
  const double frame_on_us = frame_off_us / ratio;
  fmt::print("\nfilters over the whole frame ({} calls, hooked):\n", frame.calls.size());
  fmt::print("  filters on  {:>9.1f} us per frame\n  filters off {:>9.1f} us per frame\n", frame_on_us,
             frame_off_us);
  fmt::print("  saving {:.1f} us per frame ({:.0f} %), on against off {:.2f}x (goal 1.00x) {}\n",
             frame_off_us - frame_on_us, 100.0 * (1.0 - frame_on_us / frame_off_us), ratio, Verdict(ratio, 1.0));
}

// Every figure: the families, the setter rows, the frame with the filters off (the frame is
// the last family). `only` keeps the figures whose name holds it.
inline void PrintAll(const std::vector<Family>& families, const std::vector<SetterRowBench>& rows, const RateOf& rate,
                     int rounds, std::string_view only) {
  PrintFamilies(families, rate, rounds, only);
  const auto wanted = [&](std::string_view name) { return only.empty() || name.find(only) != std::string_view::npos; };
  if (wanted("setter rows")) PrintSetterRows(rows, rate, rounds);
  if (wanted("frame")) PrintFilterSaving(families.back(), rate, rounds);
}

}  // namespace cvn::bench
