// What both games' Direct3D state benchmarks share: recorded call sequences, their figures
// against the goals, the table-driven setters row by row, and the frame with the filters on
// against the same frame with them off.
#pragma once

#include <algorithm>
#include <chrono>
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

// What every call starts from: the stack pointer in r1 and the device in r3.
struct CallFrame {
  uint32_t stack;
  uint32_t device;
};

// Seconds of one pass, each call to its target. Hooked and reference passes run this same loop on
// targets picked before the clock starts: a loop that picked per call would be split by the
// compiler into one loop per side, placed apart, and the placement alone moved a row's figure by
// a tenth.
[[gnu::noinline]] inline double TimePass(rex::PPCContext& ctx, uint8_t* base, CallFrame frame,
                                         const std::vector<Call>& calls, const std::vector<rex::PPCFunc*>& targets) {
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    ctx.r1 = frame.stack;
    ctx.r3 = frame.device;
    ctx.r4 = call.r4;
    ctx.r5 = call.r5;
    ctx.r6 = call.r6;
    ctx.r7 = call.r7;
    targets[i](ctx, base);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Calls per second over `passes` passes, `restore` run before each one, off the clock.
inline double CallRate(uint8_t* base, CallFrame frame, const std::vector<Call>& calls, bool native, int passes,
                       const std::function<void()>& restore) {
  std::vector<rex::PPCFunc*> targets;
  targets.reserve(calls.size());
  for (const Call& call : calls) targets.push_back(native ? call.native : call.reference);
  rex::PPCContext ctx;
  double seconds = 0;
  for (int pass = 0; pass < passes; ++pass) {
    restore();
    seconds += TimePass(ctx, base, frame, calls, targets);
  }
  return double(calls.size()) * passes / seconds;
}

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

// The filter switches, put back as they were when it goes.
class FilterSwitches {
 public:
  FilterSwitches() {
    for (const char* name : kNames) kept_.push_back(rex::cvar::GetFlagByName(name));
  }
  ~FilterSwitches() { Set(true); }
  FilterSwitches(const FilterSwitches&) = delete;
  FilterSwitches& operator=(const FilterSwitches&) = delete;

  // On: as they were; off: every filter off.
  void Set(bool on) {
    for (size_t i = 0; i < std::size(kNames); ++i) rex::cvar::SetFlagByName(kNames[i], on ? kept_[i] : "false");
  }

 private:
  static constexpr const char* kNames[] = {
      "cvn_skip_redundant_vertex_declaration", "cvn_skip_redundant_vertex_shader",
      "cvn_skip_redundant_pixel_shader",       "cvn_skip_redundant_stream_source",
      "cvn_skip_redundant_render_state",       "cvn_skip_redundant_texture_state",
      "cvn_skip_redundant_shader_constants"};
  std::vector<std::string> kept_;
};

// A row's figures: the hooked row against its reference body with the filters off (the
// setter's own work) and on (its work and its filter's compare).
struct SetterRowFigures {
  double own = 0, filtered = 0;
  double filtered_hooked_ns = 0, filtered_reference_ns = 0;
};

inline void PrintRowSummary(std::string_view what, const std::vector<double>& ratios, bool judged) {
  if (ratios.empty()) return;
  const auto passing =
      std::count_if(ratios.begin(), ratios.end(), [](double ratio) { return ratio >= kSetterRowGoal; });
  fmt::print("  {}: {} of {} at {:.2f}x or more; min {:.3f}x, median {:.3f}x{}\n", what, passing, ratios.size(),
             kSetterRowGoal, *std::min_element(ratios.begin(), ratios.end()), Median(ratios),
             !judged ? "" : size_t(passing) == ratios.size() ? " PASS" : " MISS");
}

// Each row on 256 sets of its own, three in four repeating its last value (texture rows over
// fetch constants 0 to 15), per call against its reference body, each round the best of three
// runs. Every row's own work, with the filters off, has the goal: a native row then does the
// body's work itself and a wrapper row is the body. With its filter on a native row also
// compares, and has the goal as well; a wrapper row then runs the body and then its filter, so
// like the filters it is judged on the frame.
inline void PrintSetterRows(const std::vector<SetterRowBench>& rows, const RateOf& rate, int rounds) {
  fmt::print("\ntable-driven setters, each row on its own sets, hooked against reference (goal {:.2f}x):\n",
             kSetterRowGoal);
  fmt::print("  {:<24} {:<8} {:>9} {:>11} {:>11} {:>9}\n", "row", "form", "own work", "hooked", "reference",
             "filtered");
  FilterSwitches switches;
  std::mt19937 random(37);
  std::vector<double> own, native_filtered, wrapper_filtered;
  for (const SetterRowBench& row : rows) {
    std::vector<Call> calls;
    uint32_t last[16] = {};
    for (int i = 0; i < 256; ++i) {
      const uint32_t f = row.texture ? random() % 16 : 0;
      if (random() % 4 == 0) last[f] = random() % 4;
      calls.push_back(row.texture ? Call{row.native, row.reference, f, last[f], 0, 0}
                                  : Call{row.native, row.reference, last[f], 0, 0, 0});
    }
    const auto measure = [&](bool filters_on) {
      switches.Set(filters_on);
      return AlternateRates([&] { return rate(calls, true, 1000); }, [&] { return rate(calls, false, 1000); },
                            rounds, 3);
    };
    const PairedRates off = measure(false);
    const PairedRates on = measure(true);
    SetterRowFigures figures{MedianRatio(off), MedianRatio(on), 1e9 / Median(on.a), 1e9 / Median(on.b)};
    own.push_back(figures.own);
    (row.wrapper ? wrapper_filtered : native_filtered).push_back(figures.filtered);
    const bool pass = figures.own >= kSetterRowGoal && (row.wrapper || figures.filtered >= kSetterRowGoal);
    fmt::print("  {:<24} {:<8} {:>8.3f}x {:>8.2f} ns {:>8.2f} ns {:>8.3f}x {}{}\n", row.label,
               row.wrapper ? "wrapper" : "native", figures.own, figures.filtered_hooked_ns,
               figures.filtered_reference_ns, figures.filtered, pass ? "PASS" : "MISS",
               row.wrapper ? "  (filtered: body and filter, judged on the frame)" : "");
  }
  PrintRowSummary("every row's own work, filters off", own, true);
  PrintRowSummary("native rows with their filters on", native_filtered, true);
  PrintRowSummary("wrapper rows with their filters on (judged on the frame)", wrapper_filtered, false);
}

// The hooked frame with the filters as configured against the same frame with every filter off.
inline void PrintFilterSaving(const Family& frame, const RateOf& rate, int rounds) {
  FilterSwitches switches;
  const PairedRates rates = AlternateRates(
      [&] {
        switches.Set(true);
        return rate(frame.calls, true, 20);
      },
      [&] {
        switches.Set(false);
        return rate(frame.calls, true, 20);
      },
      rounds, 3);
  switches.Set(true);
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
