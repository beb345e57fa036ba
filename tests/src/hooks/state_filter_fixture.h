// Device-state filter tests of either game: two guest memories with the same random device
// state, the hook run on one and the generated setter on the other. What differs between the
// builds comes in as a StateFilterFixtureBuild.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cvn2/guest_memory_pair.h"
#include "hooks/redundant_state_filters.h"
#include "rex/cvar.h"
#include "rex/memory.h"
#include "rex/ppc.h"

namespace cvn::testing {

inline constexpr uint32_t kFilterStack = 0x7F000000;
inline constexpr uint32_t kFilterDeviceSize = 12800;
inline constexpr uint32_t kFilterMasksSize = 40;  // the five dirty masks at +0 to +32

struct FilterPlacement {
  uint32_t device, resources;
};
inline constexpr FilterPlacement kFilterLow{0x40100000, 0x40400000};
inline constexpr FilterPlacement kFilterHigh{0xE0100000, 0xE0400000};
inline constexpr uint32_t kFilterResourceSize = 0x4000;

// Where a build's shader constant lists and fetch constants sit.
struct StateFilterFixtureBuild {
  uint32_t constant_area;  // device offset of the fetch constants the lists index
  uint32_t list_length;    // block offset of the lists' byte length
  uint32_t list_start;     // block offset of the first list
};

inline bool Chance(std::mt19937& random, int one_in) { return random() % one_in == 0; }

class StateFilterFixture : public ::testing::Test {
 protected:
  explicit StateFilterFixture(const StateFilterFixtureBuild& build) : build_(build) {}

  void SetUp() override { ASSERT_TRUE(memory_.ok()); }
  void TearDown() override {
    for (const auto& spec : cvn::hooks::kD3dHookSwitches) rex::cvar::ResetToDefault(spec.name);
  }

  uint8_t* hook() const { return memory_.hook_base(); }
  uint8_t* generated() const { return memory_.generated_base(); }

  void FreshState(const FilterPlacement& at) {
    memory_.Fill(random_, at.device, kFilterDeviceSize);
    memory_.Fill(random_, at.resources, kFilterResourceSize);
  }
  void Store8(uint32_t address, uint8_t value) {
    rex::StoreBE8(hook(), address, value);
    rex::StoreBE8(generated(), address, value);
  }
  void Store64(uint32_t address, uint64_t value) {
    rex::StoreBE64(hook(), address, value);
    rex::StoreBE64(generated(), address, value);
  }
  uint32_t Load32(uint32_t address) const { return rex::LoadBE32(generated(), address); }
  std::vector<uint8_t> Snapshot(const uint8_t* base, uint32_t address, uint32_t length) const {
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; ++i) bytes[i] = rex::LoadBE8(base, address + i);
    return bytes;
  }

  rex::PPCContext Context(const FilterPlacement& at, uint32_t r4, uint32_t r5 = 0, uint32_t r6 = 0, uint64_t r7 = 0) const {
    rex::PPCContext ctx;
    ctx.r1 = kFilterStack;
    ctx.r3 = at.device;
    ctx.r4 = r4;
    ctx.r5 = r5;
    ctx.r6 = r6;
    ctx.r7 = r7;
    ctx.r11 = 0x1111;
    return ctx;
  }

  // Runs both sides. Dropped: the hook left the device as it was and the generated setter
  // changed nothing but dirty masks. Otherwise both sides agree on every byte and register.
  void ExpectDroppedOrSame(rex::PPCFunc* hook_function, rex::PPCFunc* generated_function, const FilterPlacement& at,
                           rex::PPCContext ctx, bool dropped, const std::string& where) {
    const std::vector<uint8_t> before = Snapshot(hook(), at.device, kFilterDeviceSize);
    rex::PPCContext generated_ctx = ctx;
    hook_function(ctx, hook());
    generated_function(generated_ctx, generated());
    EXPECT_EQ(memory_.Compare(at.resources, kFilterResourceSize), "") << where;
    if (!dropped) {
      EXPECT_EQ(memory_.Compare(at.device, kFilterDeviceSize), "") << where;
      EXPECT_EQ(CompareContexts(ctx, generated_ctx), "") << where;
      return;
    }
    EXPECT_EQ(Snapshot(hook(), at.device, kFilterDeviceSize), before) << "dropped, yet the hook wrote: " << where;
    const std::vector<uint8_t> after = Snapshot(generated(), at.device, kFilterDeviceSize);
    EXPECT_TRUE(std::equal(after.begin() + kFilterMasksSize, after.end(), before.begin() + kFilterMasksSize))
        << "dropped a set that changes state: " << where;
  }

  void Store16(uint32_t address, uint16_t value) {
    rex::StoreBE16(hook(), address, value);
    rex::StoreBE16(generated(), address, value);
  }

  // Gives `shader` a constant block whose section-2 entries copy device words and whose
  // section-3 pairs leave their words alone, unless `spoil` breaks one entry or `odd` gives an
  // odd count; `truncate` ends the block's length before section 3. True when the lists hold.
  bool BuildShader(const FilterPlacement& at, uint32_t shader, uint32_t header, bool spoil, bool odd, bool truncate) {
    const uint32_t block_offset = 0x40;
    if (random_() % 8 == 0) {
      memory_.Store32(shader + header + 20, 0);
      return true;
    }
    memory_.Store32(shader + header + 20, block_offset);
    const uint32_t block = shader + header + block_offset;
    const uint32_t area = at.device + build_.constant_area;
    uint32_t p = block + build_.list_start;
    for (uint32_t i = random_() % 3; i > 0; --i, p += 8) {
      Store16(p, uint16_t(random_()));
      Store16(p + 2, uint16_t(1 + random_() % 100));
    }
    Store16(p + 2, 0);
    p += 4;
    const uint32_t spoiled = spoil ? random_() % 4 : 99;
    bool hold = true;
    // Section 2: entries on fetch constants 0, 4 and 8.
    for (uint32_t k = 0; k < 3; ++k) {
      const uint16_t offset = uint16_t(96 * k + 4 * (random_() % 4));
      const uint16_t count = uint16_t(1 + random_() % 8);
      Store16(p, offset);
      Store16(p + 2, count);
      p += 4;
      for (uint32_t w = 0; w < count; ++w) memory_.Store32(p + 4 * w, Load32(area + offset + 4 * w));
      if (spoiled == k) {
        memory_.Store32(p, Load32(p) ^ (1u << (random_() % 32)));
        hold = false;
      }
      p += 4 * count;
    }
    Store16(p, 0);
    Store16(p + 2, 0);
    p += 4;
    const uint32_t section_3 = p;
    bool section_3_holds = true;
    // Section 3: pairs on fetch constants 12 and 16.
    for (uint32_t k = 0; k < 2; ++k) {
      const uint16_t offset = uint16_t(288 + 96 * k);
      const bool odd_here = odd && k == 1;
      const uint16_t count = uint16_t(2 * (1 + random_() % 3) + (odd_here ? 1 : 0));
      Store16(p, offset);
      Store16(p + 2, count);
      p += 4;
      for (uint32_t j = 0; j < count / 2u; ++j) {
        uint32_t e = Load32(area + offset + 4 * j);
        if (spoiled == 3 && k == 0 && j == 0 && e == 0xFFFFFFFF) {
          e = 0x7FFFFFFF;  // leave a bit to spoil
          memory_.Store32(area + offset, e);
        }
        const uint32_t value = e & random_();
        const uint32_t mask = random_() | (e & ~value) | ~e;
        memory_.Store32(p + 8 * j, mask);
        memory_.Store32(p + 8 * j + 4, value | (spoiled == 3 && k == 0 && j == 0 ? ~e & (0u - ~e) : 0));
      }
      if ((spoiled == 3 && k == 0) || odd_here) section_3_holds = false;
      p += 4 * count;
    }
    Store16(p, 0);
    Store16(p + 2, 0);
    p += 4;
    memory_.Store32(block + build_.list_length, (truncate ? section_3 : p) - (block + build_.list_start));
    return hold && (truncate || section_3_holds);
  }

  StateFilterFixtureBuild build_;
  GuestMemoryPair memory_;
  std::mt19937 random_{22};
};

}  // namespace cvn::testing
