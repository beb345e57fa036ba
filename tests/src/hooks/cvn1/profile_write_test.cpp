// The edition's profile-settings write: the hook re-creates the guest routine (register save
// routine, XamUserGetXUID, XamUserWriteProfileSettings, register restore routine, each with the
// build's link value) and must leave what the generated body leaves.
#include <gtest/gtest.h>

#include <string>

#include "cvn1_test_support.h"
#include "edition.h"
#include "hooks/cvn1/cvn1_build.h"
#include "rex/kernel_exports.h"
#include "rex/testing/capture_sink.h"

namespace {

using cvn::testing::Entry;
using cvn::testing::kGold;
using cvn::testing::kStackTop;
namespace g = cvn::generated;

// The case's settings pointer; the word at offset 16 is the one the failure log prints as the
// first setting.
constexpr uint32_t kSettings = 0x40200000;

// The three inputs go into the entry registers through WriteEntry; `status` is what r3 must hold
// on return. `settings` false passes a null pointer.
struct Case {
  uint32_t user, count;
  bool settings;
  uint32_t status;
};
// Users 0 to 3 exist and 4 upwards do not. The two rows ending in 87 name existing users, so that
// status can only come from the zero count or the null pointer.
const Case kCases[] = {
    {0, 2, true, 0},       {3, 1, true, 0},        // written
    {4, 1, true, 1317},    {7, 3, true, 1317},     // no such user
    {1, 0, true, 87},      {2, 1, false, 87},      // nothing to write
};

// r29 to r31 each get a different value, so a register that is not restored, or is restored from
// another one's slot, shows up in the comparisons.
rex::PPCContext WriteEntry(const Case& c) {
  rex::PPCContext ctx = Entry(c.user, c.count, c.settings ? kSettings : 0);
  ctx.r12 = 0x1212;
  ctx.r29 = 0x2929;
  ctx.r30 = 0x3030;
  ctx.r31 = 0x3131;
  return ctx;
}

// The hook does not run the body: the body's own mark is the only call it has more.
TEST(Cvn1ProfileWrite, TheReCreatedRoutineLeavesWhatTheGeneratedBodyLeaves) {
  for (const Case& c : kCases) {
    cvn::testing::GuestMemoryPair memory;
    ASSERT_TRUE(memory.ok());
    // Both memories start with the same setting word, because the settings block is compared
    // between them at the end.
    for (uint8_t* base : {memory.hook_base(), memory.generated_base()}) rex::StoreBE32(base, kSettings + 16, 0x10040003);
    const cvn::testing::RunResult hook = cvn::testing::RunOn(g::kProfileWrite.host, memory.hook_base(), WriteEntry(c));
    // WriteEntry is called again so that the body starts from the entry registers and not from
    // what the hook left.
    cvn::testing::RunResult body = cvn::testing::RunOn(g::kProfileWrite.body, memory.generated_base(), WriteEntry(c));
    const std::string where = fmt::format("user {} settings {}", c.user, c.count);
    // This has to stop the test, since front() and begin() below need at least one call.
    ASSERT_FALSE(body.calls.empty()) << where;
    EXPECT_EQ(body.calls.front().function, g::kProfileWriteBody) << where;
    body.calls.erase(body.calls.begin());
    EXPECT_EQ(cvn::testing::CompareCalls(hook.calls, body.calls), "") << where;
    EXPECT_EQ(cvn::testing::CompareContexts(hook.ctx, body.ctx), "") << where;
    // The range starts 0x100 bytes below the stack top and ends 0x10 above it, so it takes in the
    // frame and the first bytes of the caller's.
    EXPECT_EQ(memory.Compare(kStackTop - 0x100, 0x110), "") << where;
    EXPECT_EQ(memory.Compare(kSettings, 0x40), "") << where;
  }
}

TEST(Cvn1ProfileWrite, StatusRegistersAndLinksOfTheBuild) {
  // The struct has no name, so decltype supplies one for the two braced values; naming the
  // variable in its own initializer is fine there because decltype does not evaluate it.
  const struct {
    uint32_t save, restore, save_link, xuid_link, write_link;
  } expected = kGold ? decltype(expected){0x82855D68, 0x82855DB8, 0x824CB888, 0x824CB8A8, 0x824CB8C0}
                     : decltype(expected){0x828269A8, 0x828269F8, 0x824B2638, 0x824B2658, 0x824B2670};
  const auto& routine = cvn::cvn1::kBuild.profile_write;
  EXPECT_EQ(routine.save_registers.link, expected.save_link);
  EXPECT_EQ(routine.xuid_link, expected.xuid_link);
  EXPECT_EQ(routine.write_link, expected.write_link);
  cvn::testing::GuestMemoryPair memory;
  ASSERT_TRUE(memory.ok());
  // The rows share one memory. Each row with a user below 4 expects a different XUID, so one left
  // in the stack by an earlier row cannot pass.
  for (const Case& c : kCases) {
    const cvn::testing::RunResult run = cvn::testing::RunOn(g::kProfileWrite.host, memory.hook_base(), WriteEntry(c));
    const std::string where = fmt::format("user {} settings {}", c.user, c.count);
    EXPECT_EQ(uint32_t(run.ctx.r3), c.status) << where;
    EXPECT_EQ(run.ctx.r1, kStackTop) << where;
    EXPECT_EQ(run.ctx.lr, 0x82001234u) << where << ": back to the caller";
    EXPECT_EQ(run.ctx.r29, 0x2929u) << where;
    EXPECT_EQ(run.ctx.r30, 0x3030u) << where;
    EXPECT_EQ(run.ctx.r31, 0x3131u) << where;
    // Only the save and restore routines show up as guest calls; the two kernel calls do not.
    // Stopping here protects the indexing below.
    ASSERT_EQ(run.calls.size(), 2u) << where;
    EXPECT_EQ(run.calls[0].function, expected.save) << where;
    EXPECT_EQ(run.calls[0].lr, expected.save_link) << where;
    EXPECT_EQ(run.calls[1].function, expected.restore) << where;
    // User 1 with a count of 0 ends in 87 and still needs its XUID in the frame, so the lookup
    // must come before the arguments are refused. The bytes stay readable below r1 after the
    // return.
    if (c.user < 4) {
      EXPECT_EQ(rex::LoadBE64(memory.hook_base(), kStackTop - cvn::hooks::kProfileWriteFrame +
                                                      cvn::hooks::kProfileWriteXuidSlot),
                rex::kernel::kStandInXuidBase + c.user)
          << where << ": the XUID in the frame";
    }
  }
}

TEST(Cvn1ProfileWrite, AFailedWriteIsLoggedWithTheFirstSetting) {
  cvn::testing::GuestMemoryPair memory;
  ASSERT_TRUE(memory.ok());
  rex::StoreBE32(memory.hook_base(), kSettings + 16, 0x10040003);
  rex::testing::ScopedCapture capture("core");
  rex::PPCContext ctx = WriteEntry({5, 1, true, 1317});
  g::kProfileWrite.host(ctx, memory.hook_base());
  // The second call succeeds under the same capture, so the single record must belong to user 5.
  ctx = WriteEntry({0, 1, true, 0});
  g::kProfileWrite.host(ctx, memory.hook_base());
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u) << "a write that succeeds logs nothing";
  EXPECT_EQ(records[0].text, "Profile settings write failed: user=5 settings=1 first=10040003 status=1317");
}

}  // namespace
