// Reference-count hooks against their generated bodies, under several threads, and with guest
// routines that end in an exception.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cvn1_test_support.h"
#include "edition.h"
#include "hooks/cvn1/cvn1_build.h"
#include "rex/memory.h"

namespace {

using cvn::generated::kRoutines;
using cvn::testing::Entry;
using cvn::testing::kGold;
using cvn::testing::ExpectSameEffect;
using cvn::testing::ScopedSwitch;
namespace g = cvn::generated;

constexpr uint32_t kObject = 0x40001000;
constexpr uint32_t kOther = 0x40002000;
constexpr uint32_t kSlot = 0x40003000;
// A text pointer points past its header: the count is at -4 and the word handed to the free
// routine at -8, so the block starts at 0x40004008.
constexpr uint32_t kText = 0x40004010;
constexpr uint32_t kList = 0x40005000;
constexpr uint32_t kArray = 0x40005100;
constexpr uint32_t kResource = 0x40006000;
constexpr uint32_t kDependent = 0x40006100;
// Covers 0x40000000 to 0x40007FFF, which holds all the objects above, so a stray write next to one
// of them is compared too.
constexpr cvn::testing::Range kData{0x40000000, 0x8000};
constexpr cvn::testing::Range kStack{cvn::testing::kStackTop - 0x200, 0x200};

uint32_t Address(const g::GuestFunction& f) { return f.address; }

// One starting state for the slot and both counts. Both count words are stored in each case, even
// when the slot or r4 is 0, so a wrong touch of the uninvolved object is seen.
struct ObjectCase {
  const char* name;
  uint32_t slot_holds;      // 0, kObject or kOther
  uint32_t incoming;        // r4
  uint32_t object_word;     // at kObject + 4
  uint32_t other_word;      // at kOther + 4
};

TEST(Cvn1Refcount, ObjectHooksMatchTheirGeneratedBodies) {
  // Only the low 22 bits count. 0x40000001 less one is 0x40000000, whose low 22 bits are 0, so the
  // object is destroyed; 0x00400002 becomes 0x00400001 and lives.
  const ObjectCase cases[] = {
      {"old released, new added", kOther, kObject, 1, 2},
      {"old destroyed at 0 of the low 22 bits", kOther, kObject, 1, 0x40000001},
      {"old with upper bits survives", kOther, kObject, 1, 0x00400002},
      {"same object in its own slot", kObject, kObject, 1, 5},
      {"clear the slot", kOther, 0, 1, 1},
      {"empty slot", 0, kObject, 7, 1},
  };
  // The two hooks differ in the incoming count: the first adds a reference, the second takes over
  // the one the caller already holds. The same cases serve both, as the generated body gives the
  // expected result.
  for (const g::GuestFunction& function : {g::kAssignRef, g::kAssignAdoptedRef}) {
    for (const ObjectCase& c : cases) {
      auto setup = [&](uint8_t* base) {
        rex::StoreBE32(base, kSlot, c.slot_holds);
        rex::StoreBE32(base, kObject + 4, c.object_word);
        rex::StoreBE32(base, kOther + 4, c.other_word);
      };
      ExpectSameEffect(function, setup, Entry(kSlot, c.incoming), {kData, kStack}, c.name);
    }
  }
  // 1 and 0x40000001 reach zero on release, with and without upper bits. 0x003FFFFF has all low 22
  // bits set, so adding one shows whether both paths treat the carry into bit 22 alike.
  for (uint32_t word : {1u, 2u, 0x40000001u, 0x00400002u, 0x003FFFFFu}) {
    ExpectSameEffect(g::kRelease, [&](uint8_t* base) { rex::StoreBE32(base, kObject + 4, word); }, Entry(kObject),
                     {kData, kStack}, fmt::format("release {:08X}", word));
    ExpectSameEffect(g::kAddRef, [&](uint8_t* base) { rex::StoreBE32(base, kObject + 4, word); }, Entry(kObject),
                     {kData}, fmt::format("add {:08X}", word));
  }
}

// Checks fixed numbers rather than agreement with the body, so a mistake shared by both paths
// would still be found.
TEST(Cvn1Refcount, ReleaseAndAssignCountRulesOfTheFirstGame) {
  cvn::testing::GuestMemoryPair memory;
  uint8_t* base = memory.hook_base();
  rex::PPCContext ctx = Entry(kObject);
  rex::StoreBE32(base, kObject + 4, 0x40000001);
  // The call log outlives a single call, so it is emptied before a test that counts entries.
  g::ClearGuestCallLog();
  g::kRelease.host(ctx, base);
  EXPECT_EQ(rex::LoadBE32(base, kObject + 4), 0x40000000u);
  ASSERT_EQ(g::GuestCallLog().size(), 1u);
  EXPECT_EQ(g::GuestCallLog()[0].function, Address(g::kObjectDestroy));
  EXPECT_EQ(g::GuestCallLog()[0].r3, kObject);

  // Adopted: the new object's count is taken over, never changed.
  rex::StoreBE32(base, kSlot, 0);
  rex::StoreBE32(base, kOther + 4, 3);
  ctx = Entry(kSlot, kOther);
  g::kAssignAdoptedRef.host(ctx, base);
  EXPECT_EQ(rex::LoadBE32(base, kOther + 4), 3u);
  EXPECT_EQ(rex::LoadBE32(base, kSlot), kOther);
  EXPECT_EQ(ctx.r3, 0u) << "r3 is the old object";
}

TEST(Cvn1Refcount, StringResourceAndListHooksMatchTheirGeneratedBodies) {
  // With the switch off the hook would run the generated body, and the comparison would set the
  // body against itself.
  ScopedSwitch on("cvn_lockfree_string_and_resource_refs", "true");
  // The second step's result is what the assignment stores in the slot. It stays set for the
  // process until ClearRoutineResults at the end.
  g::SetRoutineResult(Address(g::kStringAssignSecond), 0x40004810);
  // A count of 1 is the last reference and leads to the free routine; 2 only drops to 1. The null
  // text covers a slot with nothing to release.
  for (uint32_t count : {1u, 2u}) {
    for (uint32_t slot_text : {0u, kText}) {
      auto setup = [&](uint8_t* base) {
        rex::StoreBE32(base, kSlot, slot_text);
        rex::StoreBE32(base, kText - 4, count);
        rex::StoreBE32(base, kText - 8, 0x40007777);
      };
      const std::string name = fmt::format("count {} text {:X}", count, slot_text);
      ExpectSameEffect(g::kReleaseString, setup, Entry(kSlot, 0x1234), {kData, kStack}, "release string " + name);
      ExpectSameEffect(g::kAssignString, setup, Entry(kSlot, 0x40009000), {kData, kStack}, "assign string " + name);
    }
  }
  for (uint32_t flags : {0x40000004u, 0x04000040u, 0x4000000Fu}) {
    for (uint32_t count : {1u, 3u}) {
      auto setup = [&](uint8_t* base) {
        rex::StoreBE32(base, kResource, flags);
        rex::StoreBE32(base, kResource + 4, count);
        // The dependent's pointer sits at offset 24, and its count of 1 means a single release
        // brings it to zero.
        rex::StoreBE32(base, kResource + 24, kDependent);
        rex::StoreBE32(base, kDependent + 4, 1);
      };
      ExpectSameEffect(g::kReleaseResource, setup, Entry(kResource), {kData, kStack},
                       fmt::format("resource flags {:08X} count {}", flags, count));
    }
  }
  // The list has its count at +8, capacity at +12 and array pointer at +16. A count of 3 fills the
  // last free place, while 4 equals the capacity and makes the list grow before it stores.
  for (int32_t count : {0, 3, 4}) {
    for (uint32_t object : {0u, kObject}) {
      auto setup = [&](uint8_t* base) {
        rex::StoreBE32(base, kList + 8, uint32_t(count));
        rex::StoreBE32(base, kList + 12, 4);
        rex::StoreBE32(base, kList + 16, kArray);
        rex::StoreBE32(base, kObject + 4, 1);
      };
      ExpectSameEffect(g::kAppendRef, setup, Entry(kList, object), {kData, kStack},
                       fmt::format("append count {} object {:X}", count, object));
    }
  }
  g::ClearRoutineResults();
}

// Both counts are 1, so each release ends in a guest call and the log shows the order: dependent,
// then resource. The second call must come from inside a 96-byte frame, with r1 and LR put back
// afterwards.
TEST(Cvn1Refcount, ResourceWithDependentReleasesItFirstAndReturnsZero) {
  ScopedSwitch on("cvn_lockfree_string_and_resource_refs", "true");
  cvn::testing::GuestMemoryPair memory;
  uint8_t* base = memory.hook_base();
  rex::StoreBE32(base, kResource, 0x40000004);
  rex::StoreBE32(base, kResource + 4, 1);
  rex::StoreBE32(base, kResource + 24, kDependent);
  rex::StoreBE32(base, kDependent + 4, 1);
  rex::PPCContext ctx = Entry(kResource);
  g::ClearGuestCallLog();
  g::kReleaseResource.host(ctx, base);
  // This is a copy of the log, so later guest calls cannot change it.
  const auto calls = g::GuestCallLog();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].r3, kDependent);
  EXPECT_EQ(calls[1].r3, kResource);
  EXPECT_EQ(calls[1].lr, kGold ? 0x82494900u : 0x8247BB78u);
  EXPECT_EQ(calls[1].r1, cvn::testing::kStackTop - 96);
  EXPECT_EQ(ctx.r3, 0u);
  EXPECT_EQ(ctx.r1, cvn::testing::kStackTop);
  EXPECT_EQ(ctx.lr, 0x82001234u);
}

// The assignment's steps are guest code that leaves r3 to r12 changed: the slot and the source
// string come from the hook's entry, not from the registers after the first step.
TEST(Cvn1Refcount, AssignStringKeepsTheEntrySlotAndSourceAcrossItsSteps) {
  ScopedSwitch on("cvn_lockfree_string_and_resource_refs", "true");
  cvn::testing::GuestMemoryPair memory;
  uint8_t* base = memory.hook_base();
  rex::StoreBE32(base, kSlot, kText);
  // A count of 1 makes the old text's release the last one, which adds the free routine as the
  // third call.
  rex::StoreBE32(base, kText - 4, 1);
  rex::StoreBE32(base, kText - 8, 0x40007777);
  // The first step leaves a wrong address in r3. A hook that took the slot from there would store
  // at 0x40000BAD and the check on kSlot would fail.
  g::SetRoutineResult(Address(g::kStringAssignFirst), 0x40000BAD);
  g::SetRoutineResult(Address(g::kStringAssignSecond), 0x40004810);
  rex::PPCContext ctx = Entry(kSlot, 0x40009000);
  g::ClearGuestCallLog();
  g::kAssignString.host(ctx, base);
  const auto calls = g::GuestCallLog();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].lr, g::kConstants.string_assign_first_link);
  EXPECT_EQ(calls[0].r1, cvn::testing::kStackTop - 112);
  EXPECT_EQ(calls[1].r4, 0x40009000u) << "the source string, not what the first step left";
  EXPECT_EQ(calls[1].lr, g::kConstants.string_assign_second_link);
  EXPECT_EQ(calls[2].function, Address(g::kStringFree));
  // The free routine gets the word at -8 in r3 and the start of the block in r4, not the text
  // pointer.
  EXPECT_EQ(calls[2].r3, 0x40007777u);
  EXPECT_EQ(calls[2].r4, kText - 8);
  EXPECT_EQ(rex::LoadBE32(base, kSlot), 0x40004810u);
  EXPECT_EQ(ctx.r3, kSlot);
  EXPECT_EQ(ctx.r1, cvn::testing::kStackTop);
  g::ClearRoutineResults();
}

TEST(Cvn1Refcount, SwitchOffRunsTheGeneratedBodyUnderTheGlobalLock) {
  // Off by default: the string hooks run the generated bodies.
  cvn::testing::GuestMemoryPair memory;
  uint8_t* base = memory.hook_base();
  rex::StoreBE32(base, kSlot, kText);
  // From 2 the release leaves 1, so nothing is freed and the count alone shows that the body ran.
  rex::StoreBE32(base, kText - 4, 2);
  rex::PPCContext ctx = Entry(kSlot);
  g::kReleaseString.host(ctx, base);
  EXPECT_EQ(rex::LoadBE32(base, kText - 4), 1u);
  // This second switch covers the object hooks; with it off, a release must still count from 2 to
  // 1.
  ScopedSwitch off("cvn_lockfree_refcount", "false");
  rex::StoreBE32(base, kObject + 4, 2);
  ctx = Entry(kObject);
  g::kRelease.host(ctx, base);
  EXPECT_EQ(rex::LoadBE32(base, kObject + 4), 1u);
}

// Guest routines that end in an exception still leave r1 and LR as they came in.
TEST(Cvn1Refcount, FrameIsTakenDownWhenAGuestRoutineThrows) {
  ScopedSwitch on("cvn_lockfree_string_and_resource_refs", "true");
  cvn::testing::GuestMemoryPair memory;
  uint8_t* base = memory.hook_base();
  static rex::PPCFunc* const throwing = [](rex::PPCContext&, uint8_t*) { throw std::runtime_error("guest fault"); };
  // A copy is changed, so kBuild keeps its real routines for the other tests. The hooks are called
  // directly because g::kAssignString.host takes no build argument.
  cvn::cvn1::RefcountBuild build = cvn::cvn1::kBuild.refcount;
  build.string_assign_first.function = throwing;
  build.list_grow.function = throwing;
  rex::PPCContext ctx = Entry(kSlot, 0x40009000);
  EXPECT_THROW(cvn::cvn1::AssignStringHook(ctx, base, build, g::kAssignString.body), std::runtime_error);
  EXPECT_EQ(ctx.r1, cvn::testing::kStackTop);
  EXPECT_EQ(ctx.lr, 0x82001234u);
  // The frame's memory outlives the exception: the word at its bottom still holds the caller's r1,
  // which shows that the frame was really set up before the throw.
  EXPECT_EQ(rex::LoadBE32(base, cvn::testing::kStackTop - 112), cvn::testing::kStackTop) << "back chain";
  // Count and capacity are both 4, so the append has to call the growing routine, the one that
  // throws.
  rex::StoreBE32(base, kList + 8, 4);
  rex::StoreBE32(base, kList + 12, 4);
  ctx = Entry(kList, 0);
  EXPECT_THROW(cvn::cvn1::AppendRefHook(ctx, base, build, g::kAppendRef.body), std::runtime_error);
  EXPECT_EQ(ctx.r1, cvn::testing::kStackTop);
  EXPECT_EQ(ctx.lr, 0x82001234u);
}

// Six threads add and release references to shared objects, through the hooks and the locked
// generated bodies at once: no update is lost.
TEST(Cvn1Refcount, ConcurrentAddAndReleaseKeepExactCounts) {
  // Each round adds, releases and adds again, a net gain of one. A thread releases only after its
  // own add, so no count falls below its starting 1 and the destroy routine must never run.
  ScopedSwitch on("cvn_lockfree_string_and_resource_refs", "true");
  auto memory = rex::memory::Memory::Create();
  ASSERT_NE(memory, nullptr);
  uint8_t* base = memory->virtual_membase();
  constexpr int kThreads = 6;
  constexpr int kRounds = 20000;
  constexpr uint32_t kObjects = 4;
  // The low 22 bits start at 1 and bit 22 is set, so a lost or stray carry would disturb the upper
  // bits.
  for (uint32_t i = 0; i < kObjects; ++i) rex::StoreBE32(base, kObject + 16 * i + 4, 0x00400001);
  rex::StoreBE32(base, kText - 4, 1);
  g::ClearGuestCallLog();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      rex::PPCContext ctx;
      for (int i = 0; i < kRounds; ++i) {
        // Adding t makes the threads start on different objects and then move through all four, so
        // they keep meeting on the same words.
        const uint32_t object = kObject + 16 * uint32_t((i + t) % kObjects);
        // r3 is loaded again before each call because the call may change it. By thread number, 0
        // mixes hook add with body release, 1 and 5 the reverse, 2 and 4 use hooks for both, and 3
        // uses bodies for both.
        ctx.r3 = object;
        (t % 2 == 0 ? g::kAddRef.host : g::kAddRef.body)(ctx, base);
        ctx.r3 = object;
        (t % 3 == 0 ? g::kRelease.body : g::kRelease.host)(ctx, base);
        ctx.r3 = object;
        g::kAddRef.host(ctx, base);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  uint32_t total = 0;
  for (uint32_t i = 0; i < kObjects; ++i) {
    const uint32_t word = rex::LoadBE32(base, kObject + 16 * i + 4);
    EXPECT_EQ(word & 0xFFC00000u, 0x00400000u) << "upper bits kept";
    // Takes off the starting 1. Six threads of 20000 rounds give 120000 in all, or 30000 per
    // object, far below what 22 bits hold.
    total += (word & 0x3FFFFF) - 1;
  }
  EXPECT_EQ(total, uint32_t(kThreads * kRounds));
  for (const auto& call : g::GuestCallLog()) EXPECT_NE(call.function, Address(g::kObjectDestroy));
}

}  // namespace
