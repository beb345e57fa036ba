// Differential runs of a first-game hook against its stand-in generated body on two guest
// memories with the same bytes and registers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../cvn2/guest_memory_pair.h"
#include "generated_functions.h"
#include "rex/cvar.h"

namespace cvn::testing {

inline constexpr uint32_t kStackTop = 0x70010000;

// Sets a switch for the scope and puts its default back afterwards.
class ScopedSwitch {
 public:
  ScopedSwitch(const char* name, const char* value) : name_(name) { EXPECT_TRUE(rex::cvar::SetFlagByName(name, value)); }
  ~ScopedSwitch() { rex::cvar::ResetToDefault(name_); }
  ScopedSwitch(const ScopedSwitch&) = delete;
  ScopedSwitch& operator=(const ScopedSwitch&) = delete;

 private:
  const char* name_;
};

struct RunResult {
  rex::PPCContext ctx;
  std::vector<cvn::generated::GuestCall> calls;
};

inline RunResult RunOn(rex::PPCFunc* function, uint8_t* base, rex::PPCContext ctx) {
  cvn::generated::ClearGuestCallLog();
  function(ctx, base);
  return {ctx, cvn::generated::GuestCallLog()};
}

inline std::string CompareCalls(const std::vector<cvn::generated::GuestCall>& hook,
                                const std::vector<cvn::generated::GuestCall>& generated) {
  if (hook.size() != generated.size()) return fmt::format("calls: hook {}, generated {}", hook.size(), generated.size());
  for (size_t i = 0; i < hook.size(); ++i) {
    const auto& a = hook[i];
    const auto& b = generated[i];
    if (a.function != b.function || a.r1 != b.r1 || a.lr != b.lr || a.r3 != b.r3 || a.r4 != b.r4 || a.r5 != b.r5) {
      return fmt::format("call {}: hook {:08X} r1={:X} lr={:X} r3={:X} r4={:X} r5={:X}, generated {:08X} r1={:X} lr={:X} "
                         "r3={:X} r4={:X} r5={:X}",
                         i, a.function, a.r1, a.lr, a.r3, a.r4, a.r5, b.function, b.r1, b.lr, b.r3, b.r4, b.r5);
    }
  }
  return {};
}

// Runs the hook on one memory and the body on the other from the same set-up and registers,
// and checks memory over `ranges`, the registers and the guest calls made. Volatile registers
// the guest routines leave changed are compared too: the hook must leave them as the body does.
struct Range {
  uint32_t start, length;
};
inline void ExpectSameEffect(const cvn::generated::GuestFunction& function,
                             const std::function<void(uint8_t* base)>& setup, const rex::PPCContext& entry,
                             std::initializer_list<Range> ranges, const std::string& name) {
  GuestMemoryPair memory;
  ASSERT_TRUE(memory.ok());
  setup(memory.hook_base());
  setup(memory.generated_base());
  const RunResult hook = RunOn(function.host, memory.hook_base(), entry);
  const RunResult body = RunOn(function.body, memory.generated_base(), entry);
  for (const Range& range : ranges) EXPECT_EQ(memory.Compare(range.start, range.length), "") << name;
  EXPECT_EQ(CompareContexts(hook.ctx, body.ctx), "") << name;
  EXPECT_EQ(CompareCalls(hook.calls, body.calls), "") << name;
}

inline rex::PPCContext Entry(uint64_t r3, uint64_t r4 = 0, uint64_t r5 = 0) {
  rex::PPCContext ctx;
  ctx.r1 = kStackTop;
  ctx.lr = 0x82001234;
  ctx.r3 = r3;
  ctx.r4 = r4;
  ctx.r5 = r5;
  return ctx;
}

}  // namespace cvn::testing
