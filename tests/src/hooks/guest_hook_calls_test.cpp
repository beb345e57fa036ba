#include "hooks/guest_hook_calls.h"

#include <gtest/gtest.h>

#include <vector>

#include "rex/testing/capture_sink.h"

namespace {

// Each function leaves its own mark in r3, so a call shows which one ran.
PPC_FUNC(CallsHookSwap) { ctx.r3 = 1; }
PPC_FUNC(CallsHookMemcpy) { ctx.r3 = 2; }
PPC_FUNC(CallsBodySwap) { ctx.r3 = 11; }
PPC_FUNC(CallsBodyText) { ctx.r3 = 13; }
PPC_FUNC(CallsHookText) { ctx.r3 = 3; }
PPC_FUNC(CallsOther) { ctx.r3 = 4; }

#if defined(CVN_TEST_SEAMS)
// A generated body, and a hook that hands the call to it when r4 asks.
PPC_FUNC_IMPL(__imp__CallsGeneratedMemcpy) { ctx.r3 = 21; }
// r4 picks the path: 0 does the work here, anything else hands the call to the generated body.
PPC_FUNC(CallsHookOrFallsBack) {
  if (ctx.r4 != 0) return __imp__CallsGeneratedMemcpy(ctx, base);
  ctx.r3 = 5;
}
// A hook that does its own work, then calls another row through the table, which falls back.
const std::vector<rex::PPCFuncMapping>* g_counted_table = nullptr;
// Goes through the bound table instead of calling the other hook directly, so the inner call
// passes its own counting thunk while this one is still running. The context is handed on as it
// is, so r4 = 1 makes the inner row fall back. g_counted_table must be set before this runs.
PPC_FUNC(CallsHookThenAnotherRow) {
  for (const rex::PPCFuncMapping& entry : *g_counted_table) {
    if (entry.guest == 0x82A616F0 && entry.host != nullptr) entry.host(ctx, base);
  }
}
#endif

// The position of a row is its counter's index: 0 for the swap, 1 for the memcpy.
constexpr cvn::GuestHookEntry kRows[] = {
    {"CVN_GUEST_SWAP", "sub_829C6A98", CallsHookSwap},
    {"CVN_GUEST_MEMCPY", "sub_82A616F0", CallsHookMemcpy},
};
// The text loader has a hook but no row; the memcpy row has no generated body (an import).
constexpr rex::PPCFuncMapping kTable[] = {
    {0x8239C3C8, CallsHookText}, {0x829C6A98, CallsHookSwap}, {0x82A00000, CallsOther},
    {0x82A616F0, CallsHookMemcpy}, {0, nullptr}};
// Listed in another order than kTable, so a body has to be matched by its address. 0x82A00000 has
// no body either, which is why it gives 4 in every case.
constexpr rex::PPCFuncMapping kBodies[] = {{0x829C6A98, CallsBodySwap}, {0x8239C3C8, CallsBodyText}, {0, nullptr}};

uint64_t CallAt(const std::vector<rex::PPCFuncMapping>& table, uint32_t address) {
  rex::PPCContext ctx;
  for (const rex::PPCFuncMapping& entry : table) {
    if (entry.guest == address && entry.host != nullptr) {
      entry.host(ctx, nullptr);
      return ctx.r3;
    }
  }
  return 0;
}

TEST(GuestHookCalls, BindsTheHooksTheGeneratedBodiesOrCountingThunksAsAsked) {
  struct Case {
    const char* name;
    cvn::GuestBindingChoice choice;
    uint64_t text, swap, other, memcpy;
    uint64_t swap_calls, memcpy_calls;
  };
  // The text loader turns to 13 without hooks although it has no row: bodies replace by table
  // entry, not by row. The memcpy keeps 2 for want of a body, yet its counter still reaches 1 in
  // the last case, because the thunk wraps whatever function was bound.
  const Case cases[] = {
      {"as the image has it", {false, false}, 3, 1, 4, 2, 0, 0},
      {"without hooks: every body there is, imports stay", {true, false}, 13, 11, 4, 2, 0, 0},
      {"counted: the hook rows go through their counters", {false, true}, 3, 1, 4, 2, 1, 1},
      {"counted without hooks: the bodies are counted", {true, true}, 13, 11, 4, 2, 1, 1},
  };
  for (const Case& c : cases) {
    cvn::ResetHookRowCalls();
    const std::vector<rex::PPCFuncMapping> table = cvn::BindGuestFunctions(kTable, kRows, kBodies, c.choice);
    ASSERT_EQ(table.size(), std::size(kTable)) << c.name;
    EXPECT_TRUE(table.back().guest == 0 && table.back().host == nullptr) << c.name;
    EXPECT_EQ(CallAt(table, 0x8239C3C8), c.text) << c.name;
    EXPECT_EQ(CallAt(table, 0x829C6A98), c.swap) << c.name;
    EXPECT_EQ(CallAt(table, 0x82A00000), c.other) << c.name;
    EXPECT_EQ(CallAt(table, 0x82A616F0), c.memcpy) << c.name;
    EXPECT_EQ(cvn::HookRowCalls(0), c.swap_calls) << c.name;
    EXPECT_EQ(cvn::HookRowCalls(1), c.memcpy_calls) << c.name;
  }
  cvn::ResetHookRowCalls();
}

TEST(GuestHookCalls, ReportsTheRowsNeverCalled) {
  cvn::ResetHookRowCalls();
  const auto table = cvn::BindGuestFunctions(kTable, kRows, kBodies, {false, true});
  EXPECT_EQ(cvn::CountHookCalls(kRows).called, 0u);
  EXPECT_EQ(cvn::CountHookCalls(kRows).never_called, "SWAP=829C6A98 MEMCPY=82A616F0");
  // Two calls to one row, still reported as 1 of 2: the summary counts rows, not calls.
  CallAt(table, 0x82A616F0);
  CallAt(table, 0x82A616F0);
  {
    rex::testing::ScopedCapture capture("core");
    cvn::LogHookCalls(kRows);
    EXPECT_TRUE(capture.contains("Guest hooks called: 1 of 2 rows"));
    EXPECT_TRUE(capture.contains("Guest hooks never called: SWAP=829C6A98"));
  }
  CallAt(table, 0x829C6A98);
  {
    rex::testing::ScopedCapture capture("core");
    cvn::LogHookCalls(kRows);
    EXPECT_TRUE(capture.contains("Guest hooks called: 2 of 2 rows"));
    EXPECT_FALSE(capture.contains("never called"));
  }
  cvn::ResetHookRowCalls();
}

#if defined(CVN_TEST_SEAMS)
TEST(GuestHookCalls, TellsCallsDoneNativelyFromCallsHandedToTheGeneratedBody) {
  const cvn::GuestHookEntry rows[] = {
      {"CVN_GUEST_SWAP", "sub_829C6A98", CallsHookThenAnotherRow},
      {"CVN_GUEST_MEMCPY", "sub_82A616F0", CallsHookOrFallsBack},
  };
  const rex::PPCFuncMapping table[] = {{0x829C6A98, CallsHookThenAnotherRow}, {0x82A616F0, CallsHookOrFallsBack}, {0, nullptr}};
  cvn::ResetHookRowCalls();
  const auto counted = cvn::BindGuestFunctions(table, rows, nullptr, {false, true});
  g_counted_table = &counted;
  rex::PPCContext ctx;
  ctx.r4 = 1;
  for (int i = 0; i < 3; ++i) CallAt(counted, 0x82A616F0);  // CallAt clears r4: natively
  for (const rex::PPCFuncMapping& entry : counted) {
    if (entry.guest == 0x82A616F0) entry.host(ctx, nullptr);  // handed to the generated body
  }
  EXPECT_EQ(cvn::HookRowCalls(1), 4u);
  EXPECT_EQ(cvn::HookRowNativeCalls(1), 3u);
  // The swap row's own work is native even though the row it calls falls back.
  ctx.r4 = 1;
  // The outer call adds a native call to row 0. The inner one falls back and is charged to row 1
  // alone, whose native count stays at 3.
  for (const rex::PPCFuncMapping& entry : counted) {
    if (entry.guest == 0x829C6A98) entry.host(ctx, nullptr);
  }
  EXPECT_EQ(cvn::HookRowNativeCalls(0), 1u);
  EXPECT_EQ(cvn::HookRowNativeCalls(1), 3u);
  {
    rex::testing::ScopedCapture capture("core");
    cvn::LogHookCalls(rows);
    EXPECT_TRUE(capture.contains("Guest hooks called: 2 of 2 rows, 2 natively"));
  }
  // A row whose every call fell back is named.
  cvn::ResetHookRowCalls();
  // Neither hook writes r4, so it is still 1 and this single call falls back. The swap row has had
  // no call since the reset, and never_native leaves it out.
  for (const rex::PPCFuncMapping& entry : counted) {
    if (entry.guest == 0x82A616F0) entry.host(ctx, nullptr);
  }
  EXPECT_EQ(cvn::CountHookCalls(rows).never_native, "MEMCPY=82A616F0");
  {
    rex::testing::ScopedCapture capture("core");
    cvn::LogHookCalls(rows);
    EXPECT_TRUE(capture.contains("Guest hooks called: 1 of 2 rows, 0 natively"));
    EXPECT_TRUE(capture.contains("Guest hooks always fell back: MEMCPY=82A616F0"));
  }
  // The table is a local of this test, so the pointer must not outlive it.
  g_counted_table = nullptr;
  cvn::ResetHookRowCalls();
}
#endif

TEST(GuestHookCalls, ARowSharingAnAddressCountsWithTheFirst) {
  const cvn::GuestHookEntry rows[] = {
      {"CVN_TABLE_D3D_SETTER", "sub_829C6A98", CallsHookSwap},
      {"CVN_TABLE_D3D_SETTER", "sub_829C6A98", CallsHookSwap},
  };
  cvn::ResetHookRowCalls();
  const auto table = cvn::BindGuestFunctions(kTable, rows, nullptr, {false, true});
  CallAt(table, 0x829C6A98);
  // One call through one table entry, but both rows count as called, since the second reads the
  // counter of the first row with its address.
  EXPECT_EQ(cvn::CountHookCalls(rows).called, 2u);
  cvn::ResetHookRowCalls();
}

}  // namespace
