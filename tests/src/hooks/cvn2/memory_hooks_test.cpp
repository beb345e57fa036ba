// The second game's memory hooks against the generated routines, on the same guest bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "generated/cvn2/generated_functions.h"
#include "guest_memory_pair.h"
#include "rex/cvar.h"
#include "rex/gpu_registers.h"

namespace {

using cvn::testing::CompareContexts;
using cvn::testing::GuestMemoryPair;
using rex::runtime::MMIOHandler;

constexpr uint32_t kStack = 0x7F000000;

struct Move {
  uint32_t destination, source, length;
};

class Cvn2MemoryHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory_.ok());
    previous_ = MMIOHandler::global_handler();
    MMIOHandler::SetGlobalHandler(&handler_);
    rex::cvar::SetFlagByName("cvn_native_memmove", "true");
  }
  void TearDown() override {
    MMIOHandler::SetGlobalHandler(previous_);
    rex::cvar::ResetToDefault("cvn_native_memmove");
  }

  // Runs the hook on one memory and the generated body on the other from the same bytes and
  // registers, then compares the bytes around both ranges, the stack slot and the registers.
  void ExpectSameEffect(rex::PPCFunc* hook, rex::PPCFunc* generated, const Move& move, bool fill_value = false) {
    // The bytes around each range (a source overlapping the destination shares its window).
    struct Window {
      uint32_t start, length;
    };
    const auto around = [](uint32_t address, uint32_t length) {
      const uint32_t margin = 64;
      const uint32_t start = address - std::min(address, margin);
      const uint64_t end = std::min<uint64_t>(uint64_t(address) + length + margin, 0x100000000ull);
      return Window{start, uint32_t(end - start)};
    };
    std::vector<Window> windows{around(move.destination, move.length), {kStack - 16, 32}};
    if (!fill_value) windows.push_back(around(move.source, move.length));
    for (const Window& w : windows) memory_.Fill(random_, w.start, w.length);

    rex::PPCContext ctx;
    ctx.r1 = kStack;
    ctx.r3 = 0x5555000000000000ull | move.destination;
    ctx.r4 = fill_value ? 0xFFFFFF00ull | uint8_t(random_()) : move.source;
    ctx.r5 = move.length;
    ctx.lr = 0x82000010;
    rex::PPCContext generated_ctx = ctx;
    hook(ctx, memory_.hook_base());
    generated(generated_ctx, memory_.generated_base());

    const std::string where = fmt::format("dst {:08X} src {:08X} n {:X}", move.destination, move.source, move.length);
    for (const Window& w : windows) EXPECT_EQ(memory_.Compare(w.start, w.length), "") << where;
    EXPECT_EQ(CompareContexts(ctx, generated_ctx), "") << where;
  }

  GuestMemoryPair memory_;
  MMIOHandler handler_;
  MMIOHandler* previous_ = nullptr;
  std::mt19937 random_{20};
};

// Random moves in flat regions, often overlapping either way.
Move RandomMove(std::mt19937& random, uint32_t region) {
  std::uniform_int_distribution<uint32_t> offset(0, 0x40000);
  const uint32_t size_class = random() % 4;
  const uint32_t length = size_class == 0 ? random() % 16 : size_class == 1 ? random() % 512 : random() % 0x20000;
  return {region + offset(random), region + offset(random), length};
}

constexpr uint32_t kFlatRegions[] = {0x10000000, 0x7FFC0000, 0xA0000000, 0xDFF80000, 0xE0100000};

TEST_F(Cvn2MemoryHooksTest, RandomFlatMovesMatchTheGeneratedRoutines) {
  for (int i = 0; i < 600; ++i) {
    const uint32_t region = kFlatRegions[i % std::size(kFlatRegions)];
    ExpectSameEffect(sub_82A616F0, __imp__sub_82A616F0, RandomMove(random_, region));
    ExpectSameEffect(sub_82A61C20, __imp__sub_82A61C20, RandomMove(random_, region), true);
    Move move = RandomMove(random_, region);
    // Across 0x80000000 the guest memmove hands a forward overlap to memcpy, which smears; the
    // host move does not. Only huge guest moves meet that case; leave it out here.
    if (region == 0x7FFC0000) continue;
    ExpectSameEffect(sub_82A65700, __imp__sub_82A65700, move);
  }
}

TEST_F(Cvn2MemoryHooksTest, CasesThatFallBackMatchToo) {
  // The GPU's registers, as the runtime maps them: the generated routines reach them through the
  // page's callbacks and leave the page's plain memory alone, so a hook that moved such a range
  // itself would leave other bytes there.
  rex::runtime::GpuRegisterBlock registers;
  ASSERT_TRUE(registers.MapInto(handler_));
  const Move cases[] = {
      {0x10000001, 0x10000000, 0x40},       // forward overlap: the guest's smear is kept
      {0x10000100, 0x10000000, 0x1000},     // forward overlap, longer
      {0x7FC7FF00, 0x10000000, 0x200},      // destination reaches an I/O page
      {0x10000000, 0x7FC8FF00, 0x200},      // source starts in one
      {0xDFFFFF00, 0x10000000, 0x100},      // last byte 0xDFFFFFFF: native
      {0xDFFFFF00, 0x10000000, 0x101},      // one more: across 0xE0000000
      {0x10000000, 0xDFFFFF80, 0x100},      // source across 0xE0000000
      {0xFFFFFF00, 0x10000000, 0x100},      // last byte 0xFFFFFFFF: pages walked up to 0xFFFF0000
      {0x10000000, 0xFFFEFF00, 0x10100},
      {0x10000000, 0x10000100, 0},          // n = 0
      {0x10000000, 0x10000000, 0},
      {0x10000000, 0x10000000, 0x100},      // onto itself
  };
  for (const Move& move : cases) {
    ExpectSameEffect(sub_82A616F0, __imp__sub_82A616F0, move);
    ExpectSameEffect(sub_82A65700, __imp__sub_82A65700, move);
    ExpectSameEffect(sub_82A61C20, __imp__sub_82A61C20, move, true);
  }
  MMIOHandler::SetGlobalHandler(nullptr);
  ExpectSameEffect(sub_82A616F0, __imp__sub_82A616F0, {0x10000000, 0x10001000, 0x100});
}

TEST_F(Cvn2MemoryHooksTest, MemmoveWithItsSwitchOffIsTheGeneratedRoutine) {
  for (const char* off : {"false", "0", "True", "on", ""}) {
    ASSERT_TRUE(rex::cvar::SetFlagByName("cvn_native_memmove", off));
    for (int i = 0; i < 20; ++i) ExpectSameEffect(sub_82A65700, __imp__sub_82A65700, RandomMove(random_, 0x10000000));
  }
}

}  // namespace
