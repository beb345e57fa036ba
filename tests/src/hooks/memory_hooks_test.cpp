/*
 * Checks the native guest memcpy, memmove and memset hooks, which either do the work themselves or
 * hand the call to a fallback routine. A test loads the guest registers through Context, runs a
 * hook on the fixture's memory, and then looks at the fallback counter, the stack word below r1
 * and the bytes moved. Whether a range may be handled natively depends on the global MMIO handler,
 * which the fixture replaces with its own for the length of a test. The counter is shared by the
 * whole file, so it is zeroed in SetUp and again wherever a row needs a fresh count.
 */
#include "hooks/memory_hooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using rex::runtime::MMIOHandler;

// A fallback that records that it ran, in place of a generated routine.
int g_fallback_calls = 0;
// It touches neither registers nor memory, so a stack word that is still 0 after a fallback shows
// that the hook wrote nothing before giving up.
PPC_FUNC(RecordingFallback) { ++g_fallback_calls; }

class MemoryHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = rex::memory::Memory::Create();
    ASSERT_NE(memory_, nullptr);
    previous_ = MMIOHandler::global_handler();
    MMIOHandler::SetGlobalHandler(&handler_);
    g_fallback_calls = 0;
  }
  // Puts the earlier handler back while handler_ still exists; otherwise the global pointer would
  // outlive the object it points to.
  void TearDown() override { MMIOHandler::SetGlobalHandler(previous_); }

  uint8_t* base() const { return memory_->virtual_membase(); }

  // The upper half of r3 carries a mark above the 32-bit address, so a test can tell a full 64-bit
  // store from a 32-bit one. The source is 64 bits wide because memset takes its fill value in the
  // same register.
  rex::PPCContext Context(uint32_t destination, uint64_t source, uint32_t length) const {
    rex::PPCContext ctx;
    ctx.r1 = 0x70010000;
    ctx.r3 = 0xABCD000000000000ull | destination;
    ctx.r4 = source;
    ctx.r5 = length;
    return ctx;
  }
  uint64_t StackWord() const { return rex::LoadBE64(base(), 0x70010000 - 8); }

  std::unique_ptr<rex::memory::Memory> memory_;
  MMIOHandler handler_;
  MMIOHandler* previous_ = nullptr;
};

// Looking at the two ends of a range is not enough: 0x7F000000 with 0x01000000 bytes starts and
// ends on plain pages, yet holds the I/O page at 0x7FC80000.
TEST_F(MemoryHooksTest, FlatRangeRule) {
  handler_.RegisterRange({0x7FC80000u, 0xFFFF0000u, 0x10000u});
  // Page 0 is registered so that a walk which ran on past 0xFFFF0000 and wrapped would hit it and
  // fail the row that ends at 0xFFFFFFFF.
  handler_.RegisterRange({0x00000000u, 0xFFFF0000u, 0x10000u});
  const struct {
    uint32_t start, length;
    bool flat;
    const char* why;
  } cases[] = {
      {0x10000000, 0x100, true, "plain memory"},
      {0x10000000, 0, false, "no bytes"},
      {0xFFFFFF00, 0x200, false, "wraps"},
      {0xDFFFFF00, 0x100, true, "last byte 0xDFFFFFFF"},
      {0xDFFFFF00, 0x101, false, "one byte more crosses 0xE0000000"},
      {0xE0000000, 0x1000, true, "wholly in the upper region"},
      {0xFFFE0000, 0x20000, true, "up to 0xFFFFFFFF: the walk stops at 0xFFFF0000 and never reaches page 0"},
      {0x7FC7FFFF, 1, true, "the page below the I/O page"},
      {0x7FC7FFFF, 2, false, "touches the I/O page by one byte"},
      {0x7F000000, 0x01000000, false, "mostly plain memory, one I/O page inside"},
      {0x7FC90000, 0x10, true, "the page above"},
      {0x00000010, 0x10, false, "page 0 has a range"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cvn::hooks::IsFlatGuestRange(&handler_, c.start, c.length), c.flat) << c.why;
  }
  EXPECT_FALSE(cvn::hooks::IsFlatGuestRange(nullptr, 0x10000000, 0x100)) << "no handler, nothing is flat";
}

TEST_F(MemoryHooksTest, TheTopPageIsTheLastOneWalked) {
  EXPECT_TRUE(cvn::hooks::IsFlatGuestRange(&handler_, 0xFFFF0000, 0x10000));
  handler_.RegisterRange({0xFFFF0000u, 0xFFFF0000u, 0x10000u});
  // 0x11 bytes from 0xFFFEFFF0 end on 0xFFFF0000, the first byte of the registered page; 0x10
  // bytes end just below it.
  EXPECT_FALSE(cvn::hooks::IsFlatGuestRange(&handler_, 0xFFFEFFF0, 0x11));
  EXPECT_TRUE(cvn::hooks::IsFlatGuestRange(&handler_, 0xFFFEFFF0, 0x10));
}

// What counts is how far the destination lies above the source. A distance of 1 with 2 bytes
// overlaps and falls back, a distance of 2 with 2 bytes only touches, and a distance of 0 stays
// native.
TEST_F(MemoryHooksTest, MemcpyFallsBackForForwardOverlapAndOnlyThen) {
  const struct {
    uint32_t destination, source, length;
    bool native;
  } cases[] = {
      {0x10000001, 0x10000000, 2, false},  // destination one past the source: the guest smears
      {0x10000000, 0x10000001, 2, true},   // one below: a plain overlap-safe move
      {0x10000002, 0x10000000, 2, true},   // touching, not overlapping
      {0x10000000, 0x10000000, 8, true},
      {0x10000000, 0x10000010, 0, true},   // no bytes: still the stack store
  };
  for (const auto& c : cases) {
    g_fallback_calls = 0;
    // Cleared for each row, since the guest memory is kept from row to row and an earlier store
    // would still be there.
    rex::StoreBE64(base(), 0x70010000 - 8, 0);
    rex::PPCContext ctx = Context(c.destination, c.source, c.length);
    const rex::PPCContext before = ctx;
    cvn::hooks::GuestMemcpy(ctx, base(), RecordingFallback);
    EXPECT_EQ(g_fallback_calls, c.native ? 0 : 1) << std::hex << c.destination << " " << c.source;
    EXPECT_EQ(StackWord(), c.native ? before.r3 : 0u) << "r3, all 64 bits, at r1 - 8";
    EXPECT_EQ(ctx.r3, before.r3);
  }
}

// One bad range is enough, whichever side it is on, and the count of 2 is one fallback each from
// memcpy and memmove.
TEST_F(MemoryHooksTest, MovesFallBackWhenARangeIsNotFlat) {
  handler_.RegisterRange({0x7FC80000u, 0xFFFF0000u, 0x10000u});
  const struct {
    uint32_t destination, source, length;
  } cases[] = {
      {0x7FC7FFF0, 0x10000000, 0x20},  // destination touches the I/O page
      {0x10000000, 0x7FC7FFF0, 0x20},  // source does
      {0xDFFFFFF0, 0x10000000, 0x11},  // destination crosses 0xE0000000
      {0x10000000, 0xFFFFFFF0, 0x20},  // source wraps
  };
  // The switch is on, so a memmove that falls back here does so because of its ranges.
  cvn::hooks::HookSwitch on({"cvn_test_native_memmove", "test", true});
  const cvn::hooks::MemoryHookBuild build{&on};
  for (const auto& c : cases) {
    g_fallback_calls = 0;
    rex::PPCContext ctx = Context(c.destination, c.source, c.length);
    cvn::hooks::GuestMemcpy(ctx, base(), RecordingFallback);
    cvn::hooks::GuestMemmove(ctx, base(), build, RecordingFallback);
    EXPECT_EQ(g_fallback_calls, 2) << std::hex << c.destination << " " << c.source;
    g_fallback_calls = 0;
    // For memset, r4 is a fill value and not an address, so only the destination decides. The two
    // rows with a plain destination therefore run natively.
    ctx = Context(c.destination, 0x5A, c.length);
    cvn::hooks::GuestMemset(ctx, base(), RecordingFallback);
    EXPECT_EQ(g_fallback_calls, c.destination == 0x10000000 ? 0 : 1) << std::hex << c.destination;
  }
  g_fallback_calls = 0;
  // The ranges below are plain memory that would pass with a handler in place, so the missing
  // handler alone causes the fallback.
  MMIOHandler::SetGlobalHandler(nullptr);
  rex::PPCContext ctx = Context(0x10000000, 0x10001000, 0x10);
  cvn::hooks::GuestMemcpy(ctx, base(), RecordingFallback);
  EXPECT_EQ(g_fallback_calls, 1) << "no handler: everything goes to the generated function";
}

// The stack store hangs on a signed compare of the addresses: 0x90000000 is negative as a signed
// value and so counts as lower than 0x10000000. The length plays no part, as a move of 0 bytes to
// a lower address still stores.
TEST_F(MemoryHooksTest, MemmoveFollowsItsSwitchAndStoresOnlyForASignedLowerDestination) {
  cvn::hooks::HookSwitch sw({"cvn_test_native_memmove", "test", true});
  const cvn::hooks::MemoryHookBuild build{&sw};
  const struct {
    uint32_t destination, source, length;
    bool stores;
  } cases[] = {
      {0x10000000, 0x10000100, 0x10, true},
      {0x10000100, 0x10000000, 0x10, false},
      {0x10000000, 0x10000000, 0x10, false},  // equal: nothing at all
      {0x90000000, 0x10000000, 0x10, true},   // above unsigned, below signed
      {0x10000000, 0x10000100, 0, true},
      {0x10000000, 0x10000000, 0, false},
  };
  for (const auto& c : cases) {
    g_fallback_calls = 0;
    rex::StoreBE64(base(), 0x70010000 - 8, 0);
    rex::PPCContext ctx = Context(c.destination, c.source, c.length);
    cvn::hooks::GuestMemmove(ctx, base(), build, RecordingFallback);
    EXPECT_EQ(g_fallback_calls, 0);
    // The mark in the upper half of r3 is never 0, so a nonzero word means that the store took
    // place.
    EXPECT_EQ(StackWord() != 0, c.stores) << std::hex << c.destination << " " << c.source;
  }
  // The switch is changed by name after the build took its pointer, and the next call must already
  // see it. The ranges are those of the first row, which ran natively.
  rex::cvar::SetFlagByName("cvn_test_native_memmove", "false");
  rex::PPCContext ctx = Context(0x10000000, 0x10000100, 0x10);
  cvn::hooks::GuestMemmove(ctx, base(), build, RecordingFallback);
  EXPECT_EQ(g_fallback_calls, 1) << "switch off";
}

// Of 0x12345678AB only 0xAB is used. The byte just past the 5 filled ones must stay 0, and both
// that check and the stack check count on new guest memory reading as zero.
TEST_F(MemoryHooksTest, MemsetFillsWithTheLowByteAndLeavesTheStack) {
  rex::PPCContext ctx = Context(0x10000010, 0x12345678AB, 5);
  cvn::hooks::GuestMemset(ctx, base(), RecordingFallback);
  EXPECT_EQ(g_fallback_calls, 0);
  EXPECT_EQ(StackWord(), 0u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(rex::LoadBE8(base(), 0x10000010 + i), 0xAB);
  EXPECT_EQ(rex::LoadBE8(base(), 0x10000015), 0);
  // The upper region obeys the address rule: the same bytes land 4 KiB higher on the host.
  ctx = Context(0xE0000000, 0x77, 4);
  cvn::hooks::GuestMemset(ctx, base(), RecordingFallback);
  // Indexes the host memory directly instead of using a load helper, so that the 0x1000 shift
  // itself is tested.
  EXPECT_EQ(base()[0xE0001000ull], 0x77);
  ctx = Context(0x10000020, 0x77, 0);
  cvn::hooks::GuestMemset(ctx, base(), RecordingFallback);
  EXPECT_EQ(rex::LoadBE8(base(), 0x10000020), 0) << "n = 0 does nothing";
}

// Ranges that overlap across 0x80000000: the guest memmove's signed compare would copy them in
// the wrong direction and smear them; the hook moves them as memmove promises and keeps only the
// stack store of the signed compare.
TEST_F(MemoryHooksTest, MemmoveAcross0x80000000MovesOverlapSafely) {
  const cvn::hooks::HookSwitchDefinition definition{"cvn_test_native_memmove", "test", true};
  cvn::hooks::HookSwitch sw(definition);
  const cvn::hooks::MemoryHookBuild build{&sw};
  // The window runs from 0x7FFFFF00 to 0x800000FF and holds the source and destination of all
  // three rows.
  constexpr uint32_t kLow = 0x7FFFFF00, kSpan = 0x200;
  const struct {
    uint32_t destination, source, length;
    bool stores;
    const char* why;
  } cases[] = {
      {0x80000000, 0x7FFFFF80, 0x100, true, "above unsigned, below signed"},
      {0x7FFFFF80, 0x80000000, 0x100, false, "below unsigned, above signed"},
      {0x7FFFFFF0, 0x7FFFFF00, 0x100, false, "both below, destination across"},
  };
  for (const auto& c : cases) {
    // Since 7 is odd, any 256 neighbouring bytes are all different. The rows move by 0x80 or 0xF0
    // bytes, so smeared or misplaced data cannot match by chance.
    for (uint32_t i = 0; i < kSpan; ++i) rex::StoreBE8(base(), kLow + i, uint8_t(i * 7 + 1));
    uint8_t expected[kSpan];
    for (uint32_t i = 0; i < kSpan; ++i) expected[i] = rex::LoadBE8(base(), kLow + i);
    // The expected result is made on a host copy of the window, with guest addresses turned into
    // offsets: the first row moves 0x100 bytes from offset 0x80 to 0x100.
    std::memmove(expected + (c.destination - kLow), expected + (c.source - kLow), c.length);
    rex::StoreBE64(base(), 0x70010000 - 8, 0);
    rex::PPCContext ctx = Context(c.destination, c.source, c.length);
    cvn::hooks::GuestMemmove(ctx, base(), build, RecordingFallback);
    EXPECT_EQ(g_fallback_calls, 0) << c.why;
    EXPECT_EQ(StackWord() != 0, c.stores) << c.why;
    uint32_t wrong = 0;
    // Counts over the whole window, so stray writes outside the destination show up too, and a bad
    // row reports once instead of once per byte.
    for (uint32_t i = 0; i < kSpan; ++i) wrong += rex::LoadBE8(base(), kLow + i) != expected[i];
    EXPECT_EQ(wrong, 0u) << c.why << ": bytes not as memmove leaves them";
  }
}

}  // namespace
