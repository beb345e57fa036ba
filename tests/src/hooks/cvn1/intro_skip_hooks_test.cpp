// Intro skip: the state machine through its four hooks, the start step's call script per build,
// and the state shared by several guest threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cvn1_test_support.h"
#include "hooks/cvn1/cvn1_build.h"
#include "settings/settings.h"

namespace {

using cvn::cvn1::IntroSkipState;
using cvn::testing::Entry;
namespace g = cvn::generated;

// Guest address of the intro object. The tests use three of its fields: a big-endian float at +36,
// and flag bytes at +40 and +48.
constexpr uint32_t kIntro = 0x40060000;
// Far enough above kIntro that the thread test's six objects, 0x100 bytes apart, do not reach the
// command text.
constexpr uint32_t kText = 0x40061000;

// Gives each test new guest memory and a state machine in state 0. The state, the setting, the
// call log and the routine results live outside the fixture, so they have to be reset by hand.
class IntroSkipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cvn::cvn1::ResetIntroSkipForTest();
    g::ClearGuestCallLog();
    g::ClearRoutineResults();
    memory_ = rex::memory::Memory::Create();
    // A fatal failure in SetUp keeps the test body from running, so no test works with a null
    // base_.
    ASSERT_NE(memory_, nullptr);
    base_ = memory_->virtual_membase();
    cvn::flags::cvn_skip_intro = true;
  }
  // Leaves the setting off and the state reset, so tests outside this fixture do not run with the
  // intro skip active.
  void TearDown() override {
    cvn::flags::cvn_skip_intro = false;
    cvn::cvn1::ResetIntroSkipForTest();
    g::ClearRoutineResults();
  }
  // Copies the terminating zero as well. A shorter text leaves the tail of a longer one behind it
  // in memory, and only that zero separates them.
  void Text(uint32_t at, const char* text) { std::memcpy(rex::GuestToHost(base_, at), text, std::strlen(text) + 1); }
  size_t Calls(uint32_t function) {
    size_t n = 0;
    for (const auto& call : g::GuestCallLog()) n += call.function == function;
    return n;
  }
  void Timer() {
    rex::PPCContext ctx = Entry(kIntro);
    g::kIntroTimer.host(ctx, base_);
  }
  // Passes the text in r4 and an arbitrary 0x1111 in r3, which lets a test recognise the caller's
  // r3 later.
  void Command(const g::GuestFunction& hook, const char* text) {
    Text(kText, text);
    rex::PPCContext ctx = Entry(0x1111, kText);
    hook.host(ctx, base_);
  }

  std::unique_ptr<rex::memory::Memory> memory_;
  uint8_t* base_ = nullptr;
};

// Sends through all four hooks the input that would make them act, and expects untouched memory,
// state 0 and one body call per hook call.
TEST_F(IntroSkipTest, WithTheSettingOffEveryHookRunsItsBodyOnly) {
  cvn::flags::cvn_skip_intro = false;
  rex::StoreBEFloat(base_, kIntro + 36, 5.0f);
  Timer();
  Command(g::kBootCommand, "runscript menus/intro_normal");
  Command(g::kStartCommand, "legal_360");
  Command(g::kStartCommand, "start");
  rex::PPCContext ctx = Entry(1);
  g::kIntroExtraSteps.host(ctx, base_);
  EXPECT_EQ(cvn::cvn1::CurrentIntroSkipState(), IntroSkipState::kNothingDone);
  EXPECT_EQ(rex::LoadBEFloat(base_, kIntro + 36), 5.0f);
  // The byte stays 0: the hook did not set 0x10, and without it the body did not turn on 0x40.
  EXPECT_EQ(rex::LoadBE8(base_, kIntro + 40), 0u);
  for (uint32_t body : {g::kIntroTimerBody, g::kBootCommandBody, g::kIntroExtraStepsBody}) EXPECT_EQ(Calls(body), 1u);
  EXPECT_EQ(Calls(g::kStartCommandBody), 2u);
}

TEST_F(IntroSkipTest, TimerIsShiftedOncePerValueAndTheIntroEndsInState1) {
  // The hook subtracts the float at this address from the timer, so 5.0 - 1.5 leaves 3.5.
  rex::StoreBEFloat(base_, 0x820009A8, 1.5f);
  rex::StoreBEFloat(base_, kIntro + 36, 5.0f);
  // The 0x01 bit shows that the other flags survive: 0x01, the hook's 0x10 and the body's 0x40
  // make 0x51.
  rex::StoreBE8(base_, kIntro + 40, 0x01);
  Timer();
  EXPECT_EQ(rex::LoadBEFloat(base_, kIntro + 36), 3.5f);
  // The remembered value is the timer after the shift, kept as raw bits. That is what lets the
  // next call recognise it.
  EXPECT_EQ(cvn::cvn1::RememberedTimerBits(), std::bit_cast<uint32_t>(3.5f));
  EXPECT_EQ(rex::LoadBE8(base_, kIntro + 40), 0x51) << "bit 0x10 set, the body turned 0x40 on";
  EXPECT_EQ(rex::LoadBE8(base_, kIntro + 48) & 0x40, 0x40);
  EXPECT_EQ(cvn::cvn1::CurrentIntroSkipState(), IntroSkipState::kIntroCut);
  // In state 1 the timer is left alone.
  Timer();
  EXPECT_EQ(rex::LoadBEFloat(base_, kIntro + 36), 3.5f);
}

TEST_F(IntroSkipTest, ATimerEqualToTheRememberedBitsIsNotShiftedAgain) {
  rex::StoreBEFloat(base_, 0x820009A8, 1.0f);
  rex::StoreBEFloat(base_, kIntro + 36, 5.0f);
  // With 0x40 set beforehand the state stays 0, so the second Timer call is held back by the
  // remembered bits alone and not by state 1.
  rex::StoreBE8(base_, kIntro + 40, 0x40);  // already done before: no move to state 1
  Timer();
  EXPECT_EQ(rex::LoadBEFloat(base_, kIntro + 36), 4.0f);
  Timer();
  EXPECT_EQ(rex::LoadBEFloat(base_, kIntro + 36), 4.0f);
  EXPECT_EQ(cvn::cvn1::CurrentIntroSkipState(), IntroSkipState::kNothingDone);
}

TEST_F(IntroSkipTest, BootCommandIsReplacedBelowTheCallersStackOnlyForTheExactText) {
  // Three near misses: a wrong last character, one character too few and one too many. A
  // comparison by prefix or by length alone would let one of them through.
  for (const char* text : {"runscript menus/intro_normaX", "runscript menus/intro_norma", "runscript menus/intro_normal!"}) {
    Command(g::kBootCommand, text);
    EXPECT_EQ(cvn::cvn1::CurrentIntroSkipState(), IntroSkipState::kNothingDone) << text;
  }
  g::ClearGuestCallLog();
  Text(kText, "runscript menus/intro_normal");
  rex::PPCContext ctx = Entry(0x1111, kText);
  g::kBootCommand.host(ctx, base_);
  const auto calls = g::GuestCallLog();
  ASSERT_EQ(calls.size(), 1u);
  // The replacement text lies in 16 bytes taken below the caller's stack pointer, and r1 is
  // lowered so that the body's own stack use stays beneath it. "openmenu start" needs 15 bytes
  // with its zero.
  EXPECT_EQ(calls[0].r1, cvn::testing::kStackTop - 16);
  EXPECT_EQ(calls[0].r4, cvn::testing::kStackTop - 16);
  EXPECT_STREQ(reinterpret_cast<const char*>(rex::GuestToHost(base_, cvn::testing::kStackTop - 16)), "openmenu start");
  EXPECT_EQ(ctx.r1, cvn::testing::kStackTop);
  EXPECT_EQ(cvn::cvn1::CurrentIntroSkipState(), IntroSkipState::kIntroCut);
}

// Calls the hook function directly, because only then can the test supply a body that throws. The
// stack pointer must be restored during unwinding too, or the caller would go on with r1 16 bytes
// too low.
TEST_F(IntroSkipTest, BootCommandPutsR1BackWhenTheBodyThrows) {
  Text(kText, "runscript menus/intro_normal");
  rex::PPCContext ctx = Entry(0x1111, kText);
  auto throwing = [](rex::PPCContext&, uint8_t*) { throw std::runtime_error("guest fault"); };
  EXPECT_THROW(cvn::cvn1::BootCommandHook(ctx, base_, cvn::cvn1::kBuild.intro_skip, throwing), std::runtime_error);
  EXPECT_EQ(ctx.r1, cvn::testing::kStackTop);
}

TEST_F(IntroSkipTest, LegalScreensAreDroppedOnlyInState0WithTheSettingOn) {
  Command(g::kStartCommand, "legal_360");
  Command(g::kStartCommand, "legal_360_uk");
  EXPECT_EQ(Calls(g::kStartCommandBody), 0u);
  // This text shares the prefix legal_360 but is not one of the dropped names, so it must reach
  // the body.
  Command(g::kStartCommand, "legal_360_us");
  EXPECT_EQ(Calls(g::kStartCommandBody), 1u);
  Command(g::kBootCommand, "runscript menus/intro_normal");
  Command(g::kStartCommand, "legal_360");
  // One call is from legal_360_us, the other from legal_360 after the boot command moved the state
  // to 1.
  EXPECT_EQ(Calls(g::kStartCommandBody), 2u) << "state 1";
}

// The start step's calls, with the registers the Part names, for this build's routines.
TEST_F(IntroSkipTest, StartRunsTheStartMenuStepsForTheFirstAcceptedSlot) {
  const auto& r = g::kRoutines;
  // Finds the guest address of a host function by walking the table to its entry with address 0.
  // The call log and SetRoutineResult work with guest addresses, while kRoutines holds host
  // pointers.
  auto address = [](rex::PPCFunc* f) {
    for (const auto* e = g::kGuestFunctionTable; e->guest != 0; ++e) {
      if (e->host == f) return uint32_t(e->guest);
    }
    return 0u;
  };
  // Four different addresses, so the script can tell which result was handed to which later call.
  const uint32_t e = 0x40050100, f = 0x40050200, gg = 0x40050300, h = 0x40050400;
  g::SetRoutineResult(address(r.start_p), 0x5000);
  // The script expects Q to be asked for slots 0, 1 and 2 and no further: slot 2 is the first one
  // accepted. That 2 then comes back as r4 in later calls such as V1, V2 and W1.
  g::SetRoutineResult(address(r.start_q), 1, 2);
  g::SetRoutineResult(address(r.start_s1), e);
  g::SetRoutineResult(address(r.start_s2), f);
  g::SetRoutineResult(address(r.start_s3), gg);
  g::SetRoutineResult(address(r.start_s4), h);
  g::SetRoutineResult(address(r.intro_a), 0x40050500);
  g::SetRoutineResult(address(r.start_v4), 0xABCD);
  g::SetRoutineResult(address(r.start_w2), 0x101);
  g::SetRoutineResult(address(r.start_x1), 0x77);
  g::SetRoutineResult(address(r.start_r1), 0x40050600);
  g::SetRoutineResult(address(r.start_r2), 1);
  Command(g::kBootCommand, "runscript menus/intro_normal");
  // Removes the boot command's own call, so the log begins with the first call of the start step.
  g::ClearGuestCallLog();
  Text(kText, "start");
  rex::PPCContext ctx = Entry(0x1111, kText);
  ctx.r5 = 0x5555;
  ctx.r6 = 0x6666;
  g::kStartCommand.host(ctx, base_);
  // Marks a register the script does not check. As a negative 64-bit number it cannot be mistaken
  // for a guest address or a slot.
  constexpr int64_t kAny = -1;
  const struct {
    rex::PPCFunc* function;
    int64_t r3, r4;
  } script[] = {{r.start_p, 0x1111, kText}, {r.start_q, 0x5000, 0}, {r.start_q, 0x5000, 1}, {r.start_q, 0x5000, 2},
                {r.start_s1, kAny, kAny},   {r.start_s2, kAny, kAny}, {r.start_s3, kAny, kAny}, {r.start_s4, kAny, kAny},
                {r.start_t1, e, 1},         {r.start_t2, f, 0},       {r.start_t3, f, 1},       {r.start_t4, gg, 0},
                {r.start_t5, gg, 0},        {r.intro_a, kAny, kAny},  {r.start_v1, 0x40050500, 2}, {r.start_v2, e, 2},
                {r.start_v3, e, 2},         {r.start_v4, e, 0},       {r.start_w1, gg, 2},      {r.start_w2, gg, 2},
                {r.start_x1, gg, 2},        {r.start_x2, h, 0x77},    {r.start_x3, gg, 2},      {r.start_z, h, 0x20},
                {r.start_r1, kAny, kAny},   {r.start_r2, 0x40050600, g::kConstants.r2_argument}};
  const auto calls = g::GuestCallLog();
  // The script has no entry for the command's own body, so the exact count also shows that the
  // body is not run once a slot was accepted.
  ASSERT_EQ(calls.size(), std::size(script));
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].function, address(script[i].function)) << i;
    if (script[i].r3 != kAny) {
      EXPECT_EQ(calls[i].r3, uint64_t(script[i].r3)) << i;
    }
    if (script[i].r4 != kAny) {
      EXPECT_EQ(calls[i].r4, uint64_t(script[i].r4)) << i;
    }
  }
  // The result of V4 is stored as a big-endian word in the object S4 returned, at an offset that
  // differs between the builds.
  EXPECT_EQ(rex::LoadBE32(base_, h + g::kConstants.v4_result_offset), 0xABCDu);
  // The routines called in between use these registers for their arguments, so the hook has to put
  // the caller's values back.
  EXPECT_EQ(ctx.r3, 0x1111u);
  EXPECT_EQ(ctx.r4, kText);
  EXPECT_EQ(ctx.r5, 0x5555u);
  EXPECT_EQ(ctx.r6, 0x6666u);
  EXPECT_EQ(cvn::cvn1::CurrentIntroSkipState(), IntroSkipState::kStartHandled);
  // A second "start" in state 2 is the game's own.
  g::ClearGuestCallLog();
  Command(g::kStartCommand, "start");
  EXPECT_EQ(Calls(g::kStartCommandBody), 1u);
  // A single call means that P and Q are not asked again in state 2.
  EXPECT_EQ(g::GuestCallLog().size(), 1u);
}

TEST_F(IntroSkipTest, StartWithoutAnAcceptedSlotRunsTheBodyAndStillMovesToState2) {
  Command(g::kStartCommand, "start");
  EXPECT_EQ(Calls(g::kStartCommandBody), 1u) << "state 0";
  // No result is set for Q, so from state 1 none of the four slots is accepted and the hook falls
  // back to the game's body.
  Command(g::kBootCommand, "runscript menus/intro_normal");
  g::ClearGuestCallLog();
  Command(g::kStartCommand, "start");
  EXPECT_EQ(Calls(g::kStartCommandBody), 1u);
  EXPECT_EQ(g::GuestCallLog().size(), 1u + 1u + 4u) << "P, Q for four slots, the body";
  EXPECT_EQ(cvn::cvn1::CurrentIntroSkipState(), IntroSkipState::kStartHandled);
}

TEST_F(IntroSkipTest, ExtraStepsRunOnlyInState1AndKeepR3) {
  const auto& r = g::kRoutines;
  rex::PPCContext ctx = Entry(0x4242);
  g::kIntroExtraSteps.host(ctx, base_);
  EXPECT_EQ(g::GuestCallLog().size(), 1u);
  Command(g::kBootCommand, "runscript menus/intro_normal");
  for (uint64_t flag : {0u, 1u}) {
    g::ClearGuestCallLog();
    g::SetRoutineResult(g::kIntroExtraStepsBody, 0);
    for (const auto* e = g::kGuestFunctionTable; e->guest != 0; ++e) {
      if (e->host == r.intro_a) g::SetRoutineResult(uint32_t(e->guest), 0x40070000);
      // 0x100 is not zero but its low byte is, and C must not run for it; 0x100000001 has a low
      // byte of 1 and C runs. The check therefore has to look at the low part of the register, not
      // at the whole value.
      if (e->host == r.intro_b) g::SetRoutineResult(uint32_t(e->guest), flag ? 0x100000001ull : 0x100ull);
    }
    ctx = Entry(0x4242);
    g::kIntroExtraSteps.host(ctx, base_);
    const auto calls = g::GuestCallLog();
    // With the flag the calls are A, B, C and the body; without it C is left out.
    ASSERT_EQ(calls.size(), flag ? 4u : 3u);
    EXPECT_EQ(calls[1].r3, 0x40070000u) << "B gets A's result";
    if (flag) {
      EXPECT_EQ(calls[2].r3, 0x40070000u) << "C gets A's result";
    }
    EXPECT_EQ(calls.back().function, g::kIntroExtraStepsBody);
    // The body must receive the caller's r3 although the calls before it were given A's result in
    // that register.
    EXPECT_EQ(calls.back().r3, 0x4242u);
  }
}

// Guest threads run the hooks at once: the state only moves forward and ends where the
// sequence leads, whichever thread gets there first.
TEST_F(IntroSkipTest, SeveralThreadsDriveOneStateMachineForward) {
  rex::StoreBEFloat(base_, 0x820009A8, 0.25f);
  std::atomic<bool> stop{false};
  std::atomic<int> went_back{0};
  // Samples the state while the other threads run. It relies on the numeric values of the states
  // rising in the order of the sequence, so a smaller value than the last one means a step back.
  std::thread watcher([&] {
    uint32_t last = 0;
    while (!stop.load()) {
      const uint32_t now = uint32_t(cvn::cvn1::CurrentIntroSkipState());
      if (now < last) went_back.fetch_add(1);
      last = now;
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread has its own intro object, so the threads compete for the skip state and not
        // for the timer fields.
        const uint32_t intro = kIntro + 0x100 * uint32_t(t);
        rex::PPCContext ctx = Entry(intro);
        g::kIntroTimer.host(ctx, base_);
        rex::PPCContext extra = Entry(0);
        g::kIntroExtraSteps.host(extra, base_);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(cvn::cvn1::CurrentIntroSkipState(), IntroSkipState::kIntroCut);
  // The joined threads are removed before the second round, as joining them again below would
  // throw.
  threads.clear();
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      uint8_t* base = base_;
      rex::PPCContext ctx = Entry(0x1111, kText);
      std::memcpy(rex::GuestToHost(base, kText), "start", 6);
      g::kStartCommand.host(ctx, base);
    });
  }
  for (auto& thread : threads) thread.join();
  // The watcher stops only after the second round, so it covers the move to state 2 as well, and
  // it is joined before its count is read.
  stop = true;
  watcher.join();
  EXPECT_EQ(went_back.load(), 0);
  EXPECT_EQ(cvn::cvn1::CurrentIntroSkipState(), IntroSkipState::kStartHandled);
}

}  // namespace
