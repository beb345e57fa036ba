// Table-driven state setter tests of either game: two guest memories with the same random
// device state, each row's hook run on one and its generated setter on the other.
#pragma once

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cvn2/guest_memory_pair.h"
#include "rex/cvar.h"
#include "rex/memory.h"
#include "rex/ppc.h"

namespace cvn::testing {

inline constexpr uint32_t kSetterDevice = 0x40100000;
inline constexpr uint32_t kSetterHighDevice = 0xE0100000;
inline constexpr uint32_t kSetterDeviceSize = 12600;
inline constexpr uint32_t kSetterStack = 0x7F000000;

class StateSetterFixture : public ::testing::Test {
 protected:
  explicit StateSetterFixture(uint32_t seed) : random_(seed) {}

  void SetUp() override {
    ASSERT_TRUE(memory_.ok());
    mxcsr_ = _mm_getcsr();
  }
  void TearDown() override {
    _mm_setcsr(mxcsr_);
    rex::cvar::ResetToDefault("cvn_skip_redundant_render_state");
    rex::cvar::ResetToDefault("cvn_skip_redundant_texture_state");
  }

  uint8_t* hook() const { return memory_.hook_base(); }
  uint8_t* generated() const { return memory_.generated_base(); }
  void Store64(uint32_t address, uint64_t value) {
    rex::StoreBE64(hook(), address, value);
    rex::StoreBE64(generated(), address, value);
  }
  uint32_t HookWord(uint32_t offset, uint32_t device = kSetterDevice) const {
    return rex::LoadBE32(hook(), device + offset);
  }
  uint64_t HookMask(uint32_t offset, uint32_t device = kSetterDevice) const {
    return rex::LoadBE64(hook(), device + offset);
  }

  rex::PPCContext Context(uint32_t device, uint64_t r4, uint64_t r5 = 0) const {
    rex::PPCContext ctx;
    ctx.r1 = kSetterStack;
    ctx.r3 = device;
    ctx.r4 = r4;
    ctx.r5 = r5;
    ctx.r11 = 0x1111;
    return ctx;
  }

  uint32_t RandomValue() {
    switch (random_() % 6) {
      case 0:
        return 0;
      case 1:
        return 1;
      case 2:
        return random_() % 8;
      case 3:
        return 0xFFFFFFFF;
      default:
        return random_();
    }
  }

  // Random device and stack bytes; the build's scale constant is 2.0 in odd cases.
  void FreshState(uint32_t device, uint32_t scale_constant, int i) {
    memory_.Fill(random_, device, kSetterDeviceSize);
    memory_.Fill(random_, kSetterStack - 64, 128);
    memory_.StoreFloat(scale_constant, i % 2 ? 2.0f : std::bit_cast<float>(uint32_t(random_()) & 0xBFFFFFFF));
  }

  // Puts the set `ctx` makes in place on both memories, then gives the three masks new bits.
  void PutInPlace(rex::PPCFunc* generated_function, const rex::PPCContext& ctx, uint32_t device) {
    rex::PPCContext first = ctx;
    generated_function(first, generated());
    first = ctx;
    generated_function(first, hook());
    for (uint32_t m : {16u, 24u, 32u}) Store64(device + m, (uint64_t(random_()) << 32) | random_());
  }

  // Runs the hook and the generated setter from `ctx`: they agree on the registers, the stack
  // and every device byte; on the masks too, unless the set was `filtered` and the generated
  // setter changed nothing past the masks, when the hook must leave the masks as they were.
  void ExpectSameOrMarksDropped(rex::PPCFunc* hook_function, rex::PPCFunc* generated_function, uint32_t device,
                                rex::PPCContext ctx, bool filtered, const char* label, size_t row, int i, uint32_t f) {
    std::vector<uint8_t> before(kSetterDeviceSize);
    for (uint32_t b = 0; b < kSetterDeviceSize; ++b) before[b] = rex::LoadBE8(hook(), device + b);

    rex::PPCContext generated_ctx = ctx;
    hook_function(ctx, hook());
    generated_function(generated_ctx, generated());
    const std::string where = fmt::format("{} {} case {} v {:08X} f {}", label, row, i, uint32_t(ctx.r5), f);
    EXPECT_EQ(CompareContexts(ctx, generated_ctx), "") << where;
    EXPECT_EQ(memory_.Compare(kSetterStack - 64, 128), "") << where;
    EXPECT_EQ(memory_.Compare(device + 40, kSetterDeviceSize - 40), "") << where;
    EXPECT_EQ(memory_.Compare(device, 16), "") << where;
    bool unchanged = true;
    for (uint32_t b = 40; b < kSetterDeviceSize && unchanged; ++b) {
      unchanged = rex::LoadBE8(generated(), device + b) == before[b];
    }
    if (filtered && unchanged) {
      for (uint32_t b = 16; b < 40; ++b) EXPECT_EQ(rex::LoadBE8(hook(), device + b), before[b]) << where;
    } else {
      EXPECT_EQ(memory_.Compare(device + 16, 24), "") << where;
    }
  }

  GuestMemoryPair memory_;
  std::mt19937 random_;
  uint32_t mxcsr_ = 0;
};

}  // namespace cvn::testing
