// The redundant-state filters of every edition, each in the test binary of the edition it is
// linked with: random device states and sets through the hook and through the generated setter.
// A set the hook drops must be one the generated setter would only mark dirty; every other set
// must have the generated setter's effect.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "../state_filter_fixture.h"
#include "hooks/redundant_state_filters.h"
#include "rex/cvar.h"
#include "state_filter_edition.h"

namespace {

using cvn::testing::Chance;
using cvn::testing::CompareContexts;
using cvn::testing::StateFilterFixture;
using Placement = cvn::testing::FilterPlacement;

// Runs the filter hooks and the generated setters behind them on two copies of the same random
// guest memory and compares what they leave. A typical test picks at random which conditions for
// dropping a set hold, writes device and resource to match, and works out from those picks whether
// the hook may drop it. That prediction is then checked against device bytes, dirty masks and
// registers. E supplies the function pairs and L the device offsets of the linked edition, so the
// same cases serve every edition. Flags and memory have to be in place before either function
// runs.
const cvn::testing::StateFilterEdition& E = cvn::testing::kFilterEdition;
// Binding a reference reads nothing from the edition object, which another source file defines. A
// copy made here could run before that object is initialized.
const cvn::hooks::StateFilterLayout& L = E.device;

constexpr uint32_t kDeviceSize = cvn::testing::kFilterDeviceSize;
constexpr Placement kLow = cvn::testing::kFilterLow;
constexpr Placement kHigh = cvn::testing::kFilterHigh;
constexpr uint32_t kResourceSize = cvn::testing::kFilterResourceSize;

class RedundantStateFiltersTest : public StateFilterFixture {
 protected:
  // These offsets come from L so that the states and shader lists built by the base fixture follow
  // the linked edition.
  RedundantStateFiltersTest()
      : StateFilterFixture({.constant_area = L.constant_area, .list_length = L.list_length, .list_start = L.list_start}) {}
};

TEST_F(RedundantStateFiltersTest, VertexDeclarationOnAndOffMatchesTheGeneratedSetter) {
  for (int i = 0; i < 400; ++i) {
    const bool on = !Chance(random_, 4);
    rex::cvar::SetFlagByName("cvn_skip_redundant_vertex_declaration", on ? "true" : "false");
    const Placement& at = i % 4 == 3 ? kHigh : kLow;
    FreshState(at);
    const uint32_t declaration = Chance(random_, 6) ? 0 : at.resources + 0x100;
    const bool current = !Chance(random_, 3);
    // The offset of 0x40 makes the bound value differ for a null declaration too, where the device
    // then holds 0x40.
    memory_.Store32(at.device + L.vertex_declaration, current ? declaration : declaration + 0x40);
    const bool skippable = !Chance(random_, 3);
    if (declaration != 0) memory_.Store32(declaration + 48, skippable ? 1 + random_() : 0);
    // A null declaration is never dropped, even when the device already holds null. This differs
    // from shaders, streams and textures, whose repeated null sets can be filtered.
    const bool dropped = on && declaration != 0 && current && skippable;
    ExpectDroppedOrSame(E.declaration.hook, E.declaration.body, at, Context(at, declaration), dropped,
                        fmt::format("case {}", i));
  }
}

TEST_F(RedundantStateFiltersTest, ShaderSetsAreDroppedExactlyWhenTheBindingAndItsConstantsHold) {
  struct Stage {
    const char* name;
    rex::PPCFunc* hook;
    rex::PPCFunc* generated;
    const char* flag;
    uint32_t slot, header;
    bool gated;
  };
  const Stage stages[] = {
      {"vertex", E.vertex_shader.hook, E.vertex_shader.body, "cvn_skip_redundant_vertex_shader", L.vertex_shader,
       L.vertex_shader_header, true},
      {"pixel", E.pixel_shader.hook, E.pixel_shader.body, "cvn_skip_redundant_pixel_shader", L.pixel_shader,
       L.pixel_shader_header, false},
  };
  for (const Stage& stage : stages) {
    for (int i = 0; i < 600; ++i) {
      const bool on = !Chance(random_, 8);
      rex::cvar::SetFlagByName(stage.flag, on ? "true" : "false");
      const Placement& at = i % 4 == 3 ? kHigh : kLow;
      FreshState(at);
      const uint32_t shader = Chance(random_, 8) ? 0 : at.resources + 0x200;
      const bool bound = !Chance(random_, 4);
      memory_.Store32(at.device + stage.slot, bound ? shader : shader + 0x1000);
      const bool stamped = !Chance(random_, 6);
      // The modulus keeps the result between 1 and 0xFFFFFFFE, so a stamped case never gets 0 by
      // chance; 0 is the value that forbids a drop.
      memory_.Store32(at.device + L.use_stamp, stamped ? 1 + random_() % 0xFFFFFFFE : 0);
      const bool gate = stage.gated && Chance(random_, 6);
      // Only bit 0x80 of this byte is the gate, and the random low seven bits show that they are
      // ignored. For the pixel stage the gate bit stays clear, since that stage is not gated.
      Store8(at.device + L.vertex_shader_gate, uint8_t((random_() & 0x7F) | (gate ? 0x80 : 0)));
      bool lists_hold = true;
      // A null shader has no lists to compare, so they count as holding. Otherwise BuildShader
      // reports whether the lists it wrote agree with the device.
      if (shader != 0) {
        lists_hold = BuildShader(at, shader, stage.header, Chance(random_, 3), Chance(random_, 8), Chance(random_, 6));
      }
      // A repeated null shader needs neither matching lists nor a stamp, because there is no
      // shader to compare or to copy the stamp into. The flag, the gate and the binding matter in
      // both cases.
      const bool dropped = on && !gate && bound && (shader == 0 || (lists_hold && stamped));
      ExpectDroppedOrSame(stage.hook, stage.generated, at, Context(at, shader), dropped,
                          fmt::format("{} case {}", stage.name, i));
    }
  }
}

TEST_F(RedundantStateFiltersTest, StreamSetsAreDroppedExactlyWhenBufferOffsetAndStrideRepeat) {
  for (int i = 0; i < 800; ++i) {
    const bool on = !Chance(random_, 8);
    rex::cvar::SetFlagByName("cvn_skip_redundant_stream_source", on ? "true" : "false");
    const Placement& at = i % 4 == 3 ? kHigh : kLow;
    FreshState(at);
    // Streams 16 and 17 lie past the 16 slots and must go to the generated setter. The remainder
    // taken below keeps the test's own stores inside the arrays.
    const uint32_t stream = random_() % 18;
    const uint32_t buffer = Chance(random_, 5) ? 0 : at.resources + 0x1000;
    // Covers three kinds of stride: 1024 to 1276, whose quarter no longer fits a byte; 0 to 3,
    // whose quarter is 0; and ordinary ones up to 255.
    const uint32_t stride = Chance(random_, 8) ? 1024 + 4 * (random_() % 64) : Chance(random_, 5) ? random_() % 4 : random_() % 256;
    const uint32_t offset = random_() % 0x10000;
    const uint32_t quarter = stride >> 2;
    const uint32_t s = stream % 16;
    const bool same_buffer = !Chance(random_, 5);
    memory_.Store32(at.device + L.stream_buffers + 4 * s, same_buffer ? buffer : buffer + 0x40);
    const bool same_stride = !Chance(random_, 6);
    // The device keeps the stride in units of four, one byte per stream. A stride of 1024 has the
    // quarter 256, which is stored as 0, so an equal byte alone does not prove an equal stride.
    Store8(at.device + L.stream_strides + s, uint8_t(same_stride ? quarter : quarter + 1));
    const bool same_check = !Chance(random_, 6);
    if (same_check || quarter == 0) Store8(at.device + L.stride_check + s, uint8_t(quarter + (same_check ? 0 : 1)));
    const bool same_address = !Chance(random_, 6), same_size = !Chance(random_, 6);
    if (buffer != 0) {
      const uint32_t address = Load32(buffer + 24) + offset;
      // The pairs run downwards from stream 0, 8 bytes each: with a first pair at 1912, stream 1
      // is at 1904 and stream 15 at 1792. The first word is the buffer's address plus the offset,
      // in GPU form; the second is its word at +28 less the offset.
      memory_.Store32(at.device + L.stream_fetch_pair - 8 * s, cvn::hooks::GpuAddress(address) + (same_address ? 0 : 4));
      memory_.Store32(at.device + L.stream_fetch_pair + 4 - 8 * s, Load32(buffer + 28) - offset + (same_size ? 0 : 1));
    }
    const bool stamped = !Chance(random_, 6);
    memory_.Store32(at.device + L.use_stamp, stamped ? 1 + random_() % 0xFFFFFFFE : 0);
    // With a quarter of 0 the check byte does not matter, so a mismatch there still allows a drop.
    // From 256 upwards the byte cannot hold the quarter, and the set is never dropped.
    const bool check_holds = quarter == 0 || (same_check && quarter < 256);
    // Without a buffer there is no address, size or stamp to hold, so only the slot, the stride
    // and its check decide.
    const bool dropped = on && stream < 16 && same_buffer && same_stride && check_holds &&
                         (buffer == 0 || (same_address && same_size && stamped));
    ExpectDroppedOrSame(E.stream.hook, E.stream.body, at, Context(at, stream, buffer, offset, stride), dropped,
                        fmt::format("case {} stream {} stride {}", i, stream, stride));
  }
}

TEST_F(RedundantStateFiltersTest, GpuAddressFormula) {
  EXPECT_EQ(cvn::hooks::GpuAddress(0x00012345), 0x00012345u);
  EXPECT_EQ(cvn::hooks::GpuAddress(0xA0012345), 0x00012345u);
  // Addresses at and above 0xE0000000 gain 0x1000, as the 4 KiB shift of the guest view.
  EXPECT_EQ(cvn::hooks::GpuAddress(0xE0012345), 0x00013345u);
  // The top three bits are removed before 0x1000 is added, and the sum is not masked again:
  // 0x1FFFF000 + 0x1000 carries into bit 29.
  EXPECT_EQ(cvn::hooks::GpuAddress(0xFFFFF000), 0x20000000u);
}

TEST_F(RedundantStateFiltersTest, TextureRebindsKeepOnlyTheBitsThatWereAlreadySet) {
  for (int i = 0; i < 600; ++i) {
    const bool on = !Chance(random_, 8);
    rex::cvar::SetFlagByName("cvn_skip_redundant_texture_state", on ? "true" : "false");
    const Placement& at = i % 4 == 3 ? kHigh : kLow;
    FreshState(at);
    // Samplers 32 and 33 are out of the filter's range and must keep the generated setter's marks;
    // s only keeps the test's stores inside the 32 slots.
    const uint32_t sampler = random_() % 34;
    const uint32_t texture = Chance(random_, 6) ? 0 : at.resources + 0x2000;
    const uint32_t s = sampler % 32;
    const bool same_texture = !Chance(random_, 4);
    memory_.Store32(at.device + L.textures + 4 * s, same_texture ? texture : texture + 0x100);
    const bool same_fetch = texture == 0 || !Chance(random_, 4);
    if (texture != 0 && same_fetch) {
      // The texture carries its six fetch words from +32. Copying the device's words there makes
      // the rebind one that changes nothing.
      for (uint32_t w = 0; w < 6; ++w) memory_.Store32(texture + 32 + 4 * w, Load32(at.device + L.constant_area + 24 * s + 4 * w));
    }
    const uint64_t bits = (uint64_t(random_()) << 32) | random_();
    const uint64_t mask_before = rex::LoadBE64(hook(), at.device + L.texture_mask);
    rex::PPCContext ctx = Context(at, sampler, texture, 0);
    ctx.r6 = bits;
    rex::PPCContext generated_ctx = ctx;
    // Unlike the dropped sets above, a filtered texture set must still leave the registers and all
    // other memory as the generated setter does. Only the mask may differ, so the comparisons
    // below go around its eight bytes.
    E.texture.hook(ctx, hook());
    E.texture.body(generated_ctx, generated());
    const std::string where = fmt::format("case {} sampler {}", i, sampler);
    EXPECT_EQ(CompareContexts(ctx, generated_ctx), "") << where;
    EXPECT_EQ(memory_.Compare(at.resources, kResourceSize), "") << where;
    EXPECT_EQ(memory_.Compare(at.device + L.texture_mask + 8, kDeviceSize - L.texture_mask - 8), "") << where;
    EXPECT_EQ(memory_.Compare(at.device, L.texture_mask), "") << where;
    const uint64_t generated_mask = rex::LoadBE64(generated(), at.device + L.texture_mask);
    const bool unchanged = on && sampler < 32 && same_texture && same_fetch;
    // Of the bits in r6, an unchanged rebind keeps those that were set before. With 0001 before
    // and r6 = 0011, the generated setter leaves 0011 and the hook 0001. Bits outside r6 stay as
    // the generated setter leaves them.
    EXPECT_EQ(rex::LoadBE64(hook(), at.device + L.texture_mask), unchanged ? generated_mask & (mask_before | ~bits) : generated_mask)
        << where;
  }
}

TEST_F(RedundantStateFiltersTest, ShaderConstantSetsCopyAndMarkOnlyTheBlocksThatChange) {
  struct Stage {
    rex::PPCFunc* hook;
    rex::PPCFunc* generated;
    uint32_t area, mask;
  };
  const Stage stages[] = {
      {E.vertex_constants.hook, E.vertex_constants.body, L.vertex_constants, L.vertex_constant_mask},
      {E.pixel_constants.hook, E.pixel_constants.body, L.pixel_constants, L.pixel_constant_mask},
  };
  for (const Stage& stage : stages) {
    for (int i = 0; i < 500; ++i) {
      const bool on = i % 8 != 7;  // off is the default
      if (on) rex::cvar::SetFlagByName("cvn_skip_redundant_shader_constants", "true");
      else rex::cvar::ResetToDefault("cvn_skip_redundant_shader_constants");
      const Placement& at = i % 4 == 3 ? kHigh : kLow;
      FreshState(at);
      // Starts up to 259 and counts up to 24 also produce ranges that end past constant 256.
      // Those, like a count of 0, must behave just as in the generated setter.
      const uint32_t start = random_() % 260;
      const uint32_t count = Chance(random_, 10) ? 0 : 1 + random_() % 24;
      const uint32_t source = at.resources + 4 * (random_() % 16);  // not rounded
      const uint32_t destination = at.device + stage.area + 16 * start;
      const bool valid = count != 0 && start + count <= 256;
      uint64_t changed = 0;
      for (uint32_t j = 0; valid && j < count; ++j) {
        const bool change = Chance(random_, 4);
        // The source starts out equal to the device, so only the registers altered below can count
        // as changed.
        for (uint32_t w = 0; w < 4; ++w) memory_.Store32(source + 16 * j + 4 * w, Load32(destination + 16 * j + 4 * w));
        if (change) {
          memory_.Store32(source + 16 * j + 4 * (random_() % 4), Load32(source + 16 * j) ^ 0x00800000);
          // The stored word is made from word 0 but may land in another word, where it could equal
          // what is already there. Comparing all 16 bytes counts the register only if it really
          // differs.
          if (Load32(source + 16 * j) != Load32(destination + 16 * j) ||
              std::memcmp(rex::GuestToHost(hook(), source + 16 * j), rex::GuestToHost(hook(), destination + 16 * j), 16) != 0) {
            // Four registers share one mask bit, counted from the top: register 5 is in block 1
            // and gives bit 62, register 255 is in block 63 and gives bit 0.
            changed |= 0x8000000000000000ull >> ((start + j) >> 2);
          }
        }
      }
      const uint64_t block_bits = (uint64_t(random_()) << 32) | random_();
      const uint64_t mask_before = rex::LoadBE64(hook(), at.device + stage.mask);
      rex::PPCContext ctx = Context(at, start, source, count, block_bits);
      rex::PPCContext generated_ctx = ctx;
      stage.hook(ctx, hook());
      stage.generated(generated_ctx, generated());
      const std::string where = fmt::format("case {} start {} count {}", i, start, count);
      EXPECT_EQ(CompareContexts(ctx, generated_ctx), "") << where;
      // Values must match the generated setter's full copy even where the hook skips a block,
      // since a skipped block already held them. The comparison starts at 16 to pass over the two
      // constant masks, which may differ.
      EXPECT_EQ(memory_.Compare(at.device + 16, kDeviceSize - 16), "") << where;
      const uint64_t hook_mask = rex::LoadBE64(hook(), at.device + stage.mask);
      if (on && valid) {
        // A block is marked only if one of its registers changed and r7 has its bit. Marks set
        // earlier stay, because they may stand for changes not yet consumed.
        EXPECT_EQ(hook_mask, mask_before | (changed & block_bits)) << where;
      } else {
        EXPECT_EQ(hook_mask, rex::LoadBE64(generated(), at.device + stage.mask)) << where;
      }
    }
  }
}

// Constants taken from a source that crosses 0xE0000000 or runs past 0xFFFFFFFF, and a fetch
// constant that straddles 0xE0000000: compared and copied where the generated setters read them.
TEST_F(RedundantStateFiltersTest, RangesAcrossTheUpperRegionOrPastTheTopAreReadWhereTheGeneratedSettersRead) {
  rex::cvar::SetFlagByName("cvn_skip_redundant_shader_constants", "true");
  const uint32_t vertex_mask = L.vertex_constant_mask;
  // Both sources have 56 bytes before the boundary and 8 after it. The first crosses into the
  // upper region at 0xE0000000, the second wraps to address 0.
  for (const uint32_t source : {0xDFFFFFC8u, 0xFFFFFFC8u}) {
    // The fifth round, with the value 4, changes no register and must add no mark.
    for (uint32_t changed_register = 0; changed_register < 5; ++changed_register) {
      FreshState(kLow);
      memory_.Fill(random_, source, 0x80);
      const uint32_t start = 8;
      for (uint32_t w = 0; w < 16; ++w) {
        memory_.Store32(source + 4 * w, Load32(kLow.device + L.vertex_constants + 16 * start + 4 * w));
      }
      // For register 3 the altered word is at 48 + 8 = 56, the first one past the boundary. It
      // goes unnoticed if the comparison reads on in host memory instead of translating the
      // address again.
      if (changed_register < 4) memory_.Store32(source + 16 * changed_register + 8, ~Load32(source + 16 * changed_register + 8));
      const uint64_t mask_before = rex::LoadBE64(hook(), kLow.device + vertex_mask);
      rex::PPCContext ctx = Context(kLow, start, source, 4, ~uint64_t{0});
      rex::PPCContext generated_ctx = ctx;
      E.vertex_constants.hook(ctx, hook());
      E.vertex_constants.body(generated_ctx, generated());
      const std::string where = fmt::format("source {:08X}, register {} changed", source, changed_register);
      EXPECT_EQ(memory_.Compare(kLow.device + vertex_mask + 8, kDeviceSize - vertex_mask - 8), "") << where;
      // Registers 8 to 11 make up block 2, whose bit is 63 - 2 = 61.
      EXPECT_EQ(rex::LoadBE64(hook(), kLow.device + vertex_mask), mask_before | (changed_register < 4 ? 1ull << 61 : 0))
          << where << ": block 2 is marked only when a register of it changes";
    }
  }
  // Fetch constant 3 of this device runs from 8 bytes below 0xE0000000 to 16 bytes above it.
  const Placement across{0xE0000000u - L.constant_area - 80, kLow.resources};
  rex::cvar::SetFlagByName("cvn_skip_redundant_texture_state", "true");
  for (const bool same_fetch : {true, false}) {
    FreshState(across);
    const uint32_t texture = across.resources + 0x2000;
    memory_.Store32(across.device + L.textures + 12, texture);
    for (uint32_t w = 0; w < 6; ++w) {
      const uint32_t word = Load32(across.device + L.constant_area + 72 + 4 * w);
      // Word 4 lies 16 bytes into the fetch constant, at 0xE0000008. The only difference is
      // therefore above the boundary and is missed if that part is read from the wrong place.
      memory_.Store32(texture + 32 + 4 * w, same_fetch || w != 4 ? word : ~word);
    }
    const uint64_t mask_before = rex::LoadBE64(hook(), across.device + L.texture_mask);
    rex::PPCContext ctx = Context(across, 3, texture, 0);
    // Bit 28 is the one for fetch constant 3, as constant 31 has bit 0 and the bits count
    // downwards.
    ctx.r6 = 0x0000000010000000ull;
    rex::PPCContext generated_ctx = ctx;
    E.texture.hook(ctx, hook());
    E.texture.body(generated_ctx, generated());
    EXPECT_EQ(memory_.Compare(across.device + L.texture_mask + 8, kDeviceSize - L.texture_mask - 8), "") << same_fetch;
    const uint64_t generated_mask = rex::LoadBE64(generated(), across.device + L.texture_mask);
    EXPECT_EQ(rex::LoadBE64(hook(), across.device + L.texture_mask),
              same_fetch ? generated_mask & (mask_before | ~ctx.r6) : generated_mask)
        << same_fetch;
  }
}

// The listed cases, one by one.
TEST_F(RedundantStateFiltersTest, ListedCases) {
  const Placement at = kLow;
  FreshState(at);
  // A repeated declaration whose word at +48 is 0 is stored again and marked.
  const uint32_t declaration = at.resources + 0x100;
  memory_.Store32(at.device + L.vertex_declaration, declaration);
  memory_.Store32(declaration + 48, 0);
  Store64(at.device + L.declaration_mask, 0);
  rex::PPCContext ctx = Context(at, declaration);
  // A marker value, so that an edition whose setter leaves r12 alone can be told from one that
  // puts the declaration bit there.
  ctx.r12 = 0x2222;
  E.declaration.hook(ctx, hook());
  EXPECT_EQ(rex::LoadBE64(hook(), at.device + L.declaration_mask), L.declaration_bit);
  EXPECT_EQ(ctx.r11, L.declaration_bit);
  EXPECT_EQ(ctx.r12, L.declaration_bit_in_r12 ? L.declaration_bit : 0x2222) << "r12 as the guest setter leaves it";

  // A null vertex shader while none is bound: dropped without a stamp.
  memory_.Store32(at.device + L.vertex_shader, 0);
  memory_.Store32(at.device + L.use_stamp, 0x1234);
  Store8(at.device + L.vertex_shader_gate, 0);
  EXPECT_TRUE(cvn::hooks::ShaderBindingUnchanged(hook(), L, at.device, L.vertex_shader, 0, 872));
  // A bound shader while the stamp is 0 goes to the generated setter.
  const uint32_t shader = at.resources + 0x200;
  memory_.Store32(at.device + L.vertex_shader, shader);
  memory_.Store32(shader + 872 + 20, 0);
  // Only the stamp differs between the two checks that follow: with 0 the binding is refused, with
  // 0x5678 it is accepted.
  memory_.Store32(at.device + L.use_stamp, 0);
  // Differs from both stamps, so the later check on this word proves that the stamp was copied.
  memory_.Store32(shader + 8, 0xAAAA);
  const cvn::hooks::StateFilterLayout& layout = L;
  EXPECT_FALSE(cvn::hooks::ShaderBindingUnchanged(hook(), layout, at.device, L.vertex_shader, shader, 872));
  memory_.Store32(at.device + L.use_stamp, 0x5678);
  EXPECT_TRUE(cvn::hooks::ShaderBindingUnchanged(hook(), layout, at.device, L.vertex_shader, shader, 872));
  EXPECT_EQ(rex::LoadBE32(hook(), shader + 8), 0x5678u) << "the stamp is copied into the shader";

  // A change in constant 5 alone marks bit 62, provided r7 has it.
  rex::cvar::SetFlagByName("cvn_skip_redundant_shader_constants", "true");
  const uint32_t source = at.resources + 0x3000;
  // 32 words are constants 0 to 7, which make up blocks 0 and 1.
  for (uint32_t w = 0; w < 32; ++w) memory_.Store32(source + 4 * w, Load32(at.device + L.vertex_constants + 4 * w));
  // The first value has only block 0's bit, so constant 5 is copied but not marked. The second has
  // block 1's bit, and the same change is marked.
  for (const uint64_t r7 : {0x8000000000000000ull, 0x4000000000000000ull}) {
    // The previous round copied its value into the device, so the word is inverted from the
    // device's current one to be a change again.
    memory_.Store32(source + 5 * 16, ~rex::LoadBE32(hook(), at.device + L.vertex_constants + 5 * 16));
    Store64(at.device + L.vertex_constant_mask, 0);
    rex::PPCContext set = Context(at, 0, source, 8, r7);
    E.vertex_constants.hook(set, hook());
    EXPECT_EQ(rex::LoadBE64(hook(), at.device + L.vertex_constant_mask), r7 & 0x4000000000000000ull);
    EXPECT_EQ(rex::LoadBE32(hook(), at.device + L.vertex_constants + 5 * 16), Load32(source + 5 * 16)) << "copied";
  }
  // A range whose end wraps past 2^32 is beyond 256 constants: the generated setter decides.
  const uint32_t other_source = source + 0x800;
  // 256 bytes before the constants is where a start of -16 would land. With every word inverted, a
  // copy to that place would show in the snapshot.
  for (uint32_t w = 0; w < 0x20 * 4; ++w) memory_.Store32(other_source + 4 * w, ~Load32(at.device + L.vertex_constants - 256 + 4 * w));
  const std::vector<uint8_t> before_wrapped = Snapshot(hook(), at.device, kDeviceSize);
  // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which would pass as a valid end. The sum has to be
  // formed without wrapping for the range to be turned away.
  rex::PPCContext wrapped = Context(at, 0xFFFFFFF0u, other_source, 0x20, ~uint64_t{0});
  E.vertex_constants.hook(wrapped, hook());
  EXPECT_EQ(Snapshot(hook(), at.device, kDeviceSize), before_wrapped);
  // Equal values again: nothing marked.
  rex::PPCContext repeat = Context(at, 0, source, 8, ~uint64_t{0});
  E.vertex_constants.hook(repeat, hook());
  // The one bit left is from the last round of the loop above. The repeat has every bit in r7 and
  // still adds none.
  EXPECT_EQ(rex::LoadBE64(hook(), at.device + L.vertex_constant_mask), 0x4000000000000000ull);
}

}  // namespace
