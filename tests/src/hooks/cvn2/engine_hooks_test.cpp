// The second game's reference-count hooks and matrix compare against the generated bodies.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "generated/cvn2/generated_functions.h"
#include "guest_memory_pair.h"
#include "rex/cvar.h"
#include "rex/thread_state.h"

namespace {

using cvn::generated::GuestCall;
using cvn::testing::CompareContexts;
using cvn::testing::GuestMemoryPair;

// The gate is a word the release worker reads when a flagged count falls to 1; any guest calls at
// that point depend on it. The tolerance is the float the matrix compare reads.
constexpr uint32_t kGate = 0x8336CBF4;
constexpr uint32_t kTolerance = 0x8213BE64;
constexpr uint32_t kStack = 0x7F000000;
constexpr uint32_t kObjectA = 0x40001000;
constexpr uint32_t kObjectB = 0x40002000;
constexpr uint32_t kSlot = 0x40003000;

// Stack pointer, link and arguments are compared as well as the function, so a hook must make its
// guest calls from the same frame and with the same return address as the body.
bool SameCalls(const std::vector<GuestCall>& a, const std::vector<GuestCall>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].function != b[i].function || a[i].r1 != b[i].r1 || a[i].lr != b[i].lr || a[i].r3 != b[i].r3 ||
        a[i].r4 != b[i].r4 || a[i].r5 != b[i].r5) {
      return false;
    }
  }
  return true;
}

// Tests change the switches, which are shared by the process, so TearDown restores the defaults
// even after a failed check.
class Cvn2EngineHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory_.ok());
    cvn::generated::ClearGuestCallLog();
  }
  void TearDown() override {
    rex::cvar::ResetToDefault("cvn_lockfree_refcount");
    rex::cvar::ResetToDefault("cvn_native_engine_helpers");
  }

  rex::PPCContext Context(uint32_t r3, uint32_t r4) const {
    rex::PPCContext ctx;
    ctx.r1 = kStack;
    ctx.lr = 0x82100000;
    ctx.r3 = r3;
    ctx.r4 = r4;
    ctx.r5 = 0x5555;
    return ctx;
  }

  // Runs both paths from the same state; returns the hook's guest calls.
  std::vector<GuestCall> ExpectSameEffect(rex::PPCFunc* hook, rex::PPCFunc* generated, rex::PPCContext ctx,
                                          const char* what) {
    // The entry registers are copied before the hook changes them, so both runs start alike. The
    // caller must have put both memories into the same state.
    rex::PPCContext generated_ctx = ctx;
    cvn::generated::ClearGuestCallLog();
    hook(ctx, memory_.hook_base());
    const std::vector<GuestCall> hook_calls = cvn::generated::GuestCallLog();
    cvn::generated::ClearGuestCallLog();
    generated(generated_ctx, memory_.generated_base());
    const std::vector<GuestCall> generated_calls = cvn::generated::GuestCallLog();
    EXPECT_TRUE(SameCalls(hook_calls, generated_calls)) << what << ": " << hook_calls.size() << " vs "
                                                        << generated_calls.size() << " guest calls";
    EXPECT_EQ(CompareContexts(ctx, generated_ctx), "") << what;
    // Each range is 128 bytes; the one below kStack covers the 112-byte frame of the release
    // worker.
    for (uint32_t address : {kObjectA, kObjectB, kSlot, kStack - 128}) {
      EXPECT_EQ(memory_.Compare(address, 128), "") << what;
    }
    return hook_calls;
  }

  GuestMemoryPair memory_;
};

struct RefCase {
  const char* what;
  // Only the low 19 bits count: 0x00280001 less one is 0x00280000, whose low 19 bits are 0, so the
  // object is destroyed. Bit 21 is the flag: 0x00200002 falls to a flagged count of 1, which calls
  // guest code only when the gate is not 0.
  uint32_t word_a, word_b, gate, slot;
  // The guest calls expected when one reference to object A is released; read only for rows whose
  // slot holds A.
  size_t guest_calls;
};

// Counts that reach each branch of the release worker.
constexpr RefCase kRefCases[] = {
    {"plain counts", 5, 3, 0, kObjectA, 0},
    {"last reference: destroyed", 1, 1, 0, kObjectA, 1},
    {"only the low 19 bits decide", 0x00280001, 0x00080001, 0, kObjectA, 1},
    {"count to 1, flagged, gate closed", 0x00200002, 2, 0, kObjectA, 0},
    {"count to 1, flagged, gate open", 0x00200002, 2, 1, kObjectA, 2},
    {"count to 1, not flagged, gate open", 0x00000002, 2, 1, kObjectA, 0},
    {"empty slot", 4, 4, 1, 0, 0},
    {"slot already holds the new object", 1, 1, 0, kObjectB, 0},
};

TEST_F(Cvn2EngineHooksTest, ReferenceHooksMatchTheGeneratedBodies) {
  // With the switch off the hook hands over to the generated body, and that route must give the
  // same result.
  for (const char* switch_text : {"true", "false"}) {
    rex::cvar::SetFlagByName("cvn_lockfree_refcount", switch_text);
    for (const RefCase& c : kRefCases) {
      // The calls change the counts and the slot, so each case is set up again before the next
      // comparison.
      const auto reset = [&] {
        memory_.Store32(kObjectA + 4, c.word_a);
        memory_.Store32(kObjectB + 4, c.word_b);
        memory_.Store32(kGate, c.gate);
        memory_.Store32(kSlot, c.slot);
      };
      reset();
      ExpectSameEffect(sub_8228F700, __imp__sub_8228F700, Context(kObjectA, 0), c.what);
      reset();
      ExpectSameEffect(sub_8228F728, __imp__sub_8228F728, Context(kObjectA, 0), c.what);
      // No reset is needed before the null object: the memories were just found equal, and they
      // only have to stay equal.
      ExpectSameEffect(sub_8228F728, __imp__sub_8228F728, Context(0, 0), c.what);
      reset();
      ExpectSameEffect(sub_8228F638, __imp__sub_8228F638, Context(kObjectA, 0), c.what);
      reset();
      ExpectSameEffect(sub_822163E8, __imp__sub_822163E8, Context(kSlot, kObjectB), c.what);
      reset();
      ExpectSameEffect(sub_822163E8, __imp__sub_822163E8, Context(kSlot, 0), c.what);
      reset();
      // Takes the object to release in r3 and the one to add to in r4; the next call leaves r3
      // empty.
      ExpectSameEffect(sub_822911E0, __imp__sub_822911E0, Context(kObjectA, kObjectB), c.what);
      reset();
      ExpectSameEffect(sub_822911E0, __imp__sub_822911E0, Context(0, kObjectB), c.what);
    }
  }
}

TEST_F(Cvn2EngineHooksTest, ReleaseBranches) {
  for (const RefCase& c : kRefCases) {
    // Rows with another slot describe assignments. The one holding object B has a count of 1 and
    // expects no guest call, but releasing A directly would destroy it.
    if (c.slot != kObjectA) continue;
    memory_.Store32(kObjectA + 4, c.word_a);
    memory_.Store32(kGate, c.gate);
    rex::PPCContext ctx = Context(kObjectA, 0);
    cvn::generated::ClearGuestCallLog();
    sub_8228F638(ctx, memory_.hook_base());
    const auto calls = cvn::generated::GuestCallLog();
    ASSERT_EQ(calls.size(), c.guest_calls) << c.what;
    // The whole word drops by exactly one, so the flag and other upper bits survive on each
    // branch.
    EXPECT_EQ(rex::LoadBE32(memory_.hook_base(), kObjectA + 4), c.word_a - 1) << c.what;
    EXPECT_EQ(ctx.r1, kStack) << c.what;
    EXPECT_EQ(ctx.lr, 0x82100000u) << c.what;
    // A single call means the count reached zero, and the object itself goes to the destroy
    // routine.
    if (c.guest_calls == 1) {
      EXPECT_EQ(calls[0].function, 0x8228F440u) << c.what;
      EXPECT_EQ(calls[0].r3, kObjectA) << c.what;
    }
    if (c.guest_calls == 2) {
      EXPECT_EQ(calls[0].function, 0x82261A00u);
      EXPECT_EQ(calls[0].lr, 0x8228F6CCu);
      EXPECT_EQ(calls[0].r1, kStack - 112);
      EXPECT_EQ(calls[0].r3, kObjectA);
      EXPECT_EQ(calls[1].function, 0x82286D78u);
      EXPECT_EQ(calls[1].lr, 0x8228F6DCu);
      EXPECT_EQ(calls[1].r1, kStack - 112);
      // The second routine gets a buffer inside the frame, 80 bytes up, which is kStack - 32, and
      // takes the first routine's result in r4.
      EXPECT_EQ(calls[1].r3, kStack - 112 + 80);
      EXPECT_EQ(calls[1].r4, cvn::generated::LastReferenceFirstResult(kObjectA));
      EXPECT_EQ(calls[1].r5, kObjectA);
      EXPECT_EQ(rex::LoadBE32(memory_.hook_base(), kStack - 112), kStack) << "back chain";
    }
  }
}

// The release step runs guest code, which leaves r4 as it likes: the slot must get the object
// the caller passed, not what r4 holds afterwards.
TEST_F(Cvn2EngineHooksTest, AssignStoresTheEntryObjectWhateverTheReleaseLeavesInR4) {
  // A count of 1 calls guest code with either gate; 0x00200002 does so only with gate 1. The r4
  // check is therefore tied to whether a call was logged, while the slot check holds for all four.
  for (uint32_t gate : {0u, 1u}) {
    for (uint32_t old_word : {1u, 0x00200002u}) {
      memory_.Store32(kGate, gate);
      memory_.Store32(kObjectA + 4, old_word);
      memory_.Store32(kObjectB + 4, 1);
      memory_.Store32(kSlot, kObjectA);
      rex::PPCContext ctx = Context(kSlot, kObjectB);
      cvn::generated::ClearGuestCallLog();
      sub_822163E8(ctx, memory_.hook_base());
      const bool released_through_guest_code = !cvn::generated::GuestCallLog().empty();
      if (released_through_guest_code) {
        EXPECT_EQ(ctx.r4, cvn::generated::kClobberedRegister);
      }
      EXPECT_EQ(rex::LoadBE32(memory_.hook_base(), kSlot), kObjectB) << std::hex << old_word << " gate " << gate;
      EXPECT_EQ(ctx.r3, kSlot);
      EXPECT_EQ(rex::LoadBE32(memory_.hook_base(), kObjectB + 4), 2u);
    }
  }
}

// The count goes from 1 to 2 and back to 1. Releasing first would take it to 0 and destroy the
// object that the slot is about to hold again.
TEST_F(Cvn2EngineHooksTest, SelfAssignAddsBeforeItReleases) {
  memory_.Store32(kObjectA + 4, 1);
  memory_.Store32(kSlot, kObjectA);
  rex::PPCContext ctx = Context(kSlot, kObjectA);
  sub_822163E8(ctx, memory_.hook_base());
  EXPECT_TRUE(cvn::generated::GuestCallLog().empty()) << "the object survives";
  EXPECT_EQ(rex::LoadBE32(memory_.hook_base(), kObjectA + 4), 1u);
  EXPECT_EQ(rex::LoadBE32(memory_.hook_base(), kSlot), kObjectA);
}

// On, the hooks never wait for the global critical region; off, they are the generated bodies,
// which take it.
TEST_F(Cvn2EngineHooksTest, OnlyTheGeneratedPathTakesTheGlobalLock) {
  memory_.Store32(kObjectA + 4, 10);
  std::unique_lock held(rex::thread::global_critical_region::mutex());
  const auto run = [&] {
    // The launch policy forces a separate thread; a deferred task would not run during wait_for
    // and would prove nothing about the lock.
    return std::async(std::launch::async, [&] {
      rex::PPCContext ctx = Context(kObjectA, 0);
      sub_8228F700(ctx, memory_.hook_base());
    });
  };
  auto lock_free = run();
  // The hook must finish while this thread still holds the lock. The limit is long so that a slow
  // machine does not fail the test.
  EXPECT_EQ(lock_free.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  rex::cvar::SetFlagByName("cvn_lockfree_refcount", "false");
  auto locked = run();
  EXPECT_EQ(locked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // The lock has to be released before waiting, or the second task would never finish.
  held.unlock();
  locked.wait();
  // 10 plus one add from each path, so the delayed one was not lost.
  EXPECT_EQ(rex::LoadBE32(memory_.hook_base(), kObjectA + 4), 12u);
}

// Hook paths and the generated path on the same count words from several threads, with the
// switch changing under them: every add is matched by a release, so the counts end as they began.
TEST_F(Cvn2EngineHooksTest, CountsStayExactUnderConcurrentHookAndGeneratedUpdates) {
  constexpr uint32_t kWords = 3;
  constexpr uint32_t kStart = 0x00201000;  // flagged, far from 1: no guest step runs
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  uint8_t* base = memory_.hook_base();
  for (uint32_t i = 0; i < kWords; ++i) rex::StoreBE32(base, kObjectA + 0x100 * i + 4, kStart);
  std::atomic<bool> stop{false};
  // Flips the switch until all workers are done, so single updates of the same word go through
  // both paths in changing order.
  std::thread flipper([&] {
    for (int i = 0; !stop.load(); ++i) {
      rex::cvar::SetFlagByName("cvn_lockfree_refcount", i % 2 ? "true" : "false");
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      rex::PPCContext ctx = Context(0, 0);
      for (int round = 0; round < kRounds; ++round) {
        const uint32_t object = kObjectA + 0x100 * ((round + t) % kWords);
        // Both registers name the same object, as the last kind of round takes one to add to and
        // one to release.
        ctx.r3 = object;
        ctx.r4 = object;
        // The pairs are hook with hook, body add with hook release, hook add with body release,
        // and a single call doing both. Each thread has at most one unmatched update, so the eight
        // together stay close to the starting count of 4096.
        switch ((round + t) % 4) {
          case 0:
            sub_8228F700(ctx, base);
            ctx.r3 = object;
            sub_8228F638(ctx, base);
            break;
          case 1:
            __imp__sub_8228F728(ctx, base);
            ctx.r3 = object;
            sub_8228F638(ctx, base);
            break;
          case 2:
            sub_8228F728(ctx, base);
            ctx.r3 = object;
            __imp__sub_8228F638(ctx, base);
            break;
          default:
            sub_822911E0(ctx, base);  // adds to r4 and releases r3: the same object
            break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Set only after the workers have joined, so the switch keeps changing through their whole run.
  stop = true;
  flipper.join();
  for (uint32_t i = 0; i < kWords; ++i) EXPECT_EQ(rex::LoadBE32(base, kObjectA + 0x100 * i + 4), kStart) << i;
  EXPECT_TRUE(cvn::generated::GuestCallLog().empty());
}

// ---- Matrix compare ----------------------------------------------------------------------------

constexpr uint32_t kMatrixA = 0x40010000;
// Sixteen floats take 0x40 bytes, so the second matrix starts right where the first ends.
constexpr uint32_t kMatrixB = 0x40010040;

// One differing element at most; `equal` is the value the compare must return in r3.
struct MatrixCase {
  const char* what;
  float tolerance;
  int element;  // the element that differs, -1 none
  float a, b;
  uint64_t equal;
};

TEST_F(Cvn2EngineHooksTest, MatrixCompareMatchesTheGeneratedBody) {
  // The difference must be strictly below the tolerance: 1.0 against 1.25 with 0.25 is unequal,
  // and identical matrices with tolerance 0 are too. NaN fails such a comparison however large the
  // tolerance.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The smallest denormal is below twice itself, but if denormals were treated as zero, both sides
  // would be 0 and the matrices would count as unequal. This row thus depends on the
  // floating-point mode.
  const float denormal = std::numeric_limits<float>::denorm_min();
  const MatrixCase cases[] = {
      {"identical", 0.001f, -1, 0, 0, 1},
      {"identical, tolerance 0", 0.0f, -1, 0, 0, 0},
      {"within the tolerance", 0.25f, 7, 1.0f, 1.125f, 1},
      {"exactly the tolerance", 0.25f, 3, 1.0f, 1.25f, 0},
      {"beyond it", 0.25f, 15, 1.0f, 2.0f, 0},
      {"NaN in a", 1e30f, 0, nan, 1.0f, 0},
      {"NaN in b", 1e30f, 12, 1.0f, nan, 0},
      {"negative difference", 0.25f, 5, 2.0f, 1.875f, 1},
      {"denormal difference, tolerance denormal", denormal * 2, 9, 0.0f, denormal, 1},
  };
  for (const char* switch_text : {"true", "false"}) {
    rex::cvar::SetFlagByName("cvn_native_engine_helpers", switch_text);
    for (const MatrixCase& c : cases) {
      // All elements are written again, because the previous case left one of them changed.
      for (int i = 0; i < 16; ++i) {
        memory_.StoreFloat(kMatrixA + 4 * i, float(i) * 0.5f);
        memory_.StoreFloat(kMatrixB + 4 * i, float(i) * 0.5f);
      }
      if (c.element >= 0) {
        memory_.StoreFloat(kMatrixA + 4 * c.element, c.a);
        memory_.StoreFloat(kMatrixB + 4 * c.element, c.b);
      }
      memory_.StoreFloat(kTolerance, c.tolerance);
      // 0x1F80 is the x86 default. 0x9FC0 adds bit 15, flush-to-zero, and bit 6,
      // denormals-are-zero, so the second pass starts in the mode that the compare has to leave.
      for (uint32_t control : {0x1F80u, 0x9FC0u}) {
        const uint32_t saved = _mm_getcsr();
        rex::PPCContext ctx = Context(kMatrixA, kMatrixB);
        ctx.fpscr = control;
        rex::PPCContext hook_ctx = ctx;
        sub_82282660(hook_ctx, memory_.hook_base());
        // The control register is read straight after the hook and then restored, so that the
        // checks and later cases run in the host's own mode.
        const uint32_t hook_csr = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(hook_ctx.r3, c.equal) << c.what << " " << switch_text;
        EXPECT_EQ(hook_ctx.fpscr, 0x1F80u) << "flush-to-zero and denormals-are-zero cleared";
        if (control == 0x9FC0u) {
          // The mask drops bits 0 to 5, the sticky exception flags, which the arithmetic itself
          // may set.
          EXPECT_EQ(hook_csr & 0xFFC0u, 0x1F80u);
        }
        ExpectSameEffect(sub_82282660, __imp__sub_82282660, ctx, c.what);
        // The two runs may change the mode again, so it is restored once more before the next
        // pass.
        _mm_setcsr(saved);
      }
    }
  }
}

}  // namespace
