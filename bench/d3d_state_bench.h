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
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench_rounds.h"
#include "hooks/hook_switch.h"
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

// Rates of two sides, a round each.
struct PairedRates {
  std::vector<double> a, b;
};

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

inline std::vector<rex::PPCFunc*> Targets(const std::vector<Call>& calls, bool native) {
  std::vector<rex::PPCFunc*> targets;
  targets.reserve(calls.size());
  for (const Call& call : calls) targets.push_back(native ? call.native : call.reference);
  return targets;
}

// Runs recorded calls on a bench's guest memory; `restore` puts its device back before every
// pass, off the clock.
struct CallTimer {
  uint8_t* base;
  CallFrame frame;
  std::function<void()> restore;

  // Calls per second over `passes` passes, native or reference.
  double Rate(const std::vector<Call>& calls, bool native, int passes) const {
    const std::vector<rex::PPCFunc*> targets = Targets(calls, native);
    rex::PPCContext ctx;
    double seconds = 0;
    for (int pass = 0; pass < passes; ++pass) {
      restore();
      seconds += TimePass(ctx, base, frame, calls, targets);
    }
    return double(calls.size()) * passes / seconds;
  }

  // Native (a) and reference (b) rates per round, `passes` passes of each a round, the two taking
  // turns pass by pass, so that both meet the same machine; a round keeps each side's fastest
  // pass, the one least disturbed by the machine's other work. A warm-up round runs first. Both
  // sides read their targets from the same memory, refilled before each pass: two arrays would
  // lie at different addresses, and where an array lies against the device's and the context's
  // stores moved single rows by a tenth.
  PairedRates Interleaved(const std::vector<Call>& calls, int rounds, int passes) const {
    const std::vector<rex::PPCFunc*> sides[2] = {Targets(calls, true), Targets(calls, false)};
    std::vector<rex::PPCFunc*> targets(calls.size());
    rex::PPCContext ctx;
    PairedRates rates;
    for (int round = -1; round < rounds; ++round) {
      double fastest[2] = {1e9, 1e9};
      for (int pass = 0; pass < 2 * passes; ++pass) {
        const int side = (pass + round) & 1;
        std::copy(sides[side].begin(), sides[side].end(), targets.begin());
        restore();
        fastest[side] = std::min(fastest[side], TimePass(ctx, base, frame, calls, targets));
      }
      if (round < 0) continue;
      rates.a.push_back(double(calls.size()) / fastest[0]);
      rates.b.push_back(double(calls.size()) / fastest[1]);
    }
    return rates;
  }
};

// Rates of a and b, `rounds` of each, the order turning every round; a warm-up round of each runs
// first and is not kept. With `best_of` above 1 a round runs each that many times, in turn, and
// keeps each one's best rate, so that one preemption on a shared machine does not decide it.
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

// Counts the goal for the exit status too.
inline const char* Verdict(double figure, double goal) { return Record(figure >= goal) ? "PASS" : "MISS"; }

// A filter's row: its hook against the plain setter on the same sets. A filter adds its compare
// to every set and saves its upload only later, so a row may cost a little: at most a tenth.
inline constexpr double kFilterRowGoal = 0.90;

// The texture sets of `textures` with a draw's end before each (`clear_mask`, which empties the
// texture dirty bits, the same call on both sides): every set may take its bit back, so that every
// rebind of the bound texture copies and compares the fetch constant, as the first set of a
// sampler after a draw does in the game. In the texture family alone the bits stay raised after a
// sampler's first set, and the filter has nothing to compare.
inline Family TextureAfterDrawFamily(const Family& textures, rex::PPCFunc* clear_mask) {
  Family after_draw{textures.name + " after a draw", {}, kFilterRowGoal};
  for (const Call& call : textures.calls) {
    after_draw.calls.push_back({clear_mask, clear_mask, 0, 0, 0, 0});
    after_draw.calls.push_back(call);
  }
  return after_draw;
}

// Picks from a pool, repeating the last pick with the given share.
inline uint32_t Pick(std::mt19937& random, uint32_t& last, uint32_t pool, double repeat) {
  if (std::uniform_real_distribution<double>(0, 1)(random) >= repeat) last = random() % pool;
  return last;
}

inline void PrintFamilies(const std::vector<Family>& families, const CallTimer& timer, int rounds,
                          std::string_view only) {
  fmt::print("{:<28} {:>8} {:>14} {:>14} {:>8} {:>6}\n", "family", "calls", "native /s", "reference /s", "ratio",
             "goal");
  for (const Family& family : families) {
    if (!only.empty() && family.name.find(only) == std::string::npos) continue;
    // The two sides take turns pass by pass and a round keeps each side's fastest pass: on a
    // loaded machine a preemption inside a pass would otherwise decide a row.
    const PairedRates rates = timer.Interleaved(family.calls, rounds, 50);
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

// The filter switches (the Direct3D switches that skip redundant work), put back as they were
// when it goes.
class FilterSwitches {
 public:
  FilterSwitches() {
    for (const hooks::HookSwitchDefinition& definition : hooks::kD3dHookSwitches) {
      const std::string_view name = definition.name;
      if (name.starts_with("cvn_skip_redundant_")) kept_.emplace_back(name, rex::cvar::GetFlagByName(name));
    }
  }
  ~FilterSwitches() { Set(true); }
  FilterSwitches(const FilterSwitches&) = delete;
  FilterSwitches& operator=(const FilterSwitches&) = delete;

  // On: as they were; off: every filter off.
  void Set(bool on) {
    for (const auto& [name, value] : kept_) rex::cvar::SetFlagByName(name, on ? value : "false");
  }

 private:
  std::vector<std::pair<std::string, std::string>> kept_;  // name, value
};

inline void PrintRowSummary(std::string_view what, const std::vector<double>& ratios, bool judged) {
  if (ratios.empty()) return;
  const auto passing =
      std::count_if(ratios.begin(), ratios.end(), [](double ratio) { return ratio >= kSetterRowGoal; });
  fmt::print("  {}: {} of {} at {:.2f}x or more; min {:.3f}x, median {:.3f}x{}\n", what, passing, ratios.size(),
             kSetterRowGoal, *std::min_element(ratios.begin(), ratios.end()), Median(ratios),
             !judged ? "" : Record(size_t(passing) == ratios.size()) ? " PASS" : " MISS");
}

// Each row on 256 sets of its own, three in four repeating its last value (texture rows over
// fetch constants 0 to 15), per call against its reference body (CallTimer::Interleaved), with
// the filters off and on. A native row does the body's work itself and has the goal both ways:
// off it does that work alone, on it also compares. A wrapper row has no work of its own: off,
// it is the body reached through the hook (the switch's test and one jump), which is printed;
// on, it runs the body and then its filter, so like the filters it is judged on the frame.
inline void PrintSetterRows(const std::vector<SetterRowBench>& rows, const CallTimer& timer, int rounds) {
  fmt::print("\ntable-driven setters, each row on its own sets, hooked against reference "
             "(native rows: goal {:.2f}x filters off and on):\n",
             kSetterRowGoal);
  fmt::print("  {:<24} {:<8} {:>11} {:>11} {:>11} {:>11} {:>11} {:>11}\n", "row", "form", "filters off", "hooked",
             "reference", "filters on", "hooked", "reference");
  FilterSwitches switches;
  std::mt19937 random(37);
  std::vector<double> native_off, native_on, wrapper_off, wrapper_on;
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
      return timer.Interleaved(calls, rounds, 1000);
    };
    const PairedRates off = measure(false);
    const PairedRates on = measure(true);
    const double off_ratio = MedianRatio(off), on_ratio = MedianRatio(on);
    (row.wrapper ? wrapper_off : native_off).push_back(off_ratio);
    (row.wrapper ? wrapper_on : native_on).push_back(on_ratio);
    const std::string verdict =
        row.wrapper ? "-  (off: the body through the hook; on: body and filter, judged on the frame)"
                    : Verdict(std::min(off_ratio, on_ratio), kSetterRowGoal);
    fmt::print("  {:<24} {:<8} {:>10.3f}x {:>8.2f} ns {:>8.2f} ns {:>10.3f}x {:>8.2f} ns {:>8.2f} ns {}\n", row.label,
               row.wrapper ? "wrapper" : "native", off_ratio, 1e9 / Median(off.a), 1e9 / Median(off.b), on_ratio,
               1e9 / Median(on.a), 1e9 / Median(on.b), verdict);
  }
  PrintRowSummary("native rows, filters off", native_off, true);
  PrintRowSummary("native rows, filters on", native_on, true);
  PrintRowSummary("wrapper rows, filters off (the body through the hook)", wrapper_off, false);
  PrintRowSummary("wrapper rows, filters on (judged on the frame)", wrapper_on, false);
}

// The hooked frame with the filters as configured against the same frame with every filter off.
inline void PrintFilterSaving(const Family& frame, const CallTimer& timer, int rounds) {
  FilterSwitches switches;
  const PairedRates rates = AlternateRates(
      [&] {
        switches.Set(true);
        return timer.Rate(frame.calls, true, 20);
      },
      [&] {
        switches.Set(false);
        return timer.Rate(frame.calls, true, 20);
      },
      rounds, 3);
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
// the last family). `only` keeps the figures whose name holds it. Returns the bench's exit
// status (ExitStatus: 0 only when every figure judged met its goal).
inline int PrintAll(std::string_view edition, const std::vector<Family>& families,
                    const std::vector<SetterRowBench>& rows, const CallTimer& timer, int rounds,
                    std::string_view only) {
  fmt::print("edition: {}\n", edition);
  PrintFamilies(families, timer, rounds, only);
  const auto wanted = [&](std::string_view name) { return only.empty() || name.find(only) != std::string_view::npos; };
  if (wanted("setter rows")) PrintSetterRows(rows, timer, rounds);
  if (wanted("frame")) PrintFilterSaving(families.back(), timer, rounds);
  std::fflush(stdout);
  return ExitStatus();
}

}  // namespace cvn::bench
