// The second game's register and constant uploads against their generated reference bodies,
// and the listed packet layouts.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../upload_test_support.h"
#include "generated/cvn2/generated_functions.h"
#include "guest_memory_pair.h"
#include "hooks/register_uploads.h"
#include "rex/cvar.h"

namespace {

using cvn::generated::PacketWriterCall;
using cvn::testing::CompareContexts;
using cvn::testing::GuestMemoryPair;

struct Placement {
  uint32_t device, buffer, source;
};
constexpr Placement kLow{0x40100000, 0x40200000, 0x40300000};
// All three above 0xE0000000: reached through the 4 KiB shift.
constexpr Placement kHigh{0xE0100000, 0xE0200000, 0xE0300000};

struct Family {
  const char* name;
  rex::PPCFunc* hook;
  rex::PPCFunc* generated;
  uint32_t words_per_unit;
};
const Family kFamilies[] = {
    {"registers", sub_829D8C18, __imp__sub_829D8C18, 1},
    {"ALU constants", sub_829D8FB0, __imp__sub_829D8FB0, 16},
    {"fetch constants", sub_829D8E58, __imp__sub_829D8E58, 6},
};

class Cvn2RegisterUploadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory_.ok());
    cvn::generated::ClearD3dCallLog();
  }
  void TearDown() override { rex::cvar::ResetToDefault("cvn_native_register_upload"); }

  uint8_t* base() const { return memory_.hook_base(); }
  uint32_t Word(uint32_t address) const { return rex::LoadBE32(base(), address); }

  // A device whose write pointer, limit and threshold are given, in both memories.
  void SetDevice(const Placement& at, uint32_t wp, uint32_t limit, uint32_t threshold) {
    memory_.Store32(at.device + 48, wp);
    memory_.Store32(at.device + 52, limit);
    memory_.Store32(at.device + 56, threshold);
  }
  rex::PPCContext Context(const Placement& at, uint64_t mask, uint32_t first_register, uint32_t source) const {
    return cvn::testing::UploadContext(at.device, mask, first_register, source);
  }

  // Hook and reference body from the same bytes and registers: the same words in the device,
  // the command buffer and the sources, the same packet-writer calls and registers.
  void ExpectSameUpload(const Family& family, const Placement& at, rex::PPCContext ctx, const std::string& where) {
    rex::PPCContext generated_ctx = ctx;
    cvn::generated::ClearD3dCallLog();
    family.hook(ctx, memory_.hook_base());
    const auto hook_calls = cvn::generated::PacketWriterCalls();
    const uint32_t hook_hand_ons = cvn::generated::HandOnCalls();
    cvn::generated::ClearD3dCallLog();
    family.generated(generated_ctx, memory_.generated_base());
    EXPECT_TRUE(cvn::testing::SameUploadCalls(hook_calls, cvn::generated::PacketWriterCalls())) << where;
    EXPECT_EQ(hook_hand_ons, cvn::generated::HandOnCalls()) << where;
    EXPECT_EQ(CompareContexts(ctx, generated_ctx), "") << where;
    EXPECT_EQ(memory_.Compare(at.device, 1152 + 24 * 64 + 64), "") << where;
    EXPECT_EQ(memory_.Compare(at.buffer, 0x12000), "") << where;
    EXPECT_EQ(memory_.Compare(at.source, 0x12000), "") << where;
  }

  GuestMemoryPair memory_;
  std::mt19937 random_{22};
};

uint64_t RandomMask(std::mt19937& random) {
  const uint64_t bits = (uint64_t(random()) << 32) | random();
  switch (random() % 6) {
    case 0:
      return ~uint64_t{0};
    case 1:
      return bits & ((uint64_t(random()) << 32) | random());  // sparse
    case 2: {  // one run
      const int start = random() % 64, length = 1 + random() % (64 - start);
      return (length == 64 ? ~uint64_t{0} : ((uint64_t{1} << length) - 1)) << (64 - start - length);
    }
    case 3:
      return bits | 0x8000000000000001ull;
    default:
      return bits;
  }
}

TEST_F(Cvn2RegisterUploadsTest, RandomMasksPointersAndLimitsWriteWhatTheGeneratedUploadsWrite) {
  for (const Family& family : kFamilies) {
    for (int i = 0; i < 300; ++i) {
      const Placement& at = i % 5 == 4 ? kHigh : kLow;
      memory_.Fill(random_, at.device, 1152 + 24 * 64 + 64);
      memory_.Fill(random_, at.buffer, 0x12000);
      memory_.Fill(random_, at.source, 0x12000);
      const uint32_t wp = at.buffer + 4 * (random_() % 64);
      // Limits from "nothing fits" to "everything fits", and thresholds on both sides.
      const uint32_t limit = wp + (random_() % 3 == 0 ? random_() % 0x11000 : random_() % 0x800);
      SetDevice(at, wp, limit, wp + random_() % 0x11000);
      const uint32_t source = at.source + 4 * (random_() % 256);
      const rex::PPCContext ctx = Context(at, RandomMask(random_), random_() % 0x8000, source);
      ExpectSameUpload(family, at, ctx,
                       fmt::format("{} case {} mask {:016X} wp {:08X} limit {:08X}", family.name, i, ctx.r4, wp, limit));
    }
  }
}

// The generated uploads step their addresses through 32 bits: a source, command buffer or
// fetch-constant range that crosses 0xE0000000 goes on 4 KiB further up in the host view, and
// one that runs past 0xFFFFFFFF goes on at guest 0. The hook must follow, not copy one block
// into the page between the halves or past the end of the view.
TEST_F(Cvn2RegisterUploadsTest, RangesAcrossTheUpperRegionOrPastTheTopContinueWhereTheGeneratedUploadsGo) {
  const struct {
    const char* name;
    Placement at;
    uint32_t wp, limit;
  } cases[] = {
      {"source across 0xE0000000", {0x40100000, 0x40200000, 0xDFFFFF80}, 0x40200000, 0x40210000},
      {"source past the top", {0x40100000, 0x40200000, 0xFFFFFF80}, 0x40200000, 0x40210000},
      {"buffer across 0xE0000000", {0x40100000, 0xDFFFFF00, 0x40300000}, 0xDFFFFFE0, 0xE0010000},
      {"buffer past the top", {0x40100000, 0xFFFFFF00, 0x40300000}, 0xFFFFFFE0, 0x00010000},
      // A one-word packet's header is the last word below 0xE0000000, its word the first above.
      {"packet's last word the first of the upper region", {0x40100000, 0xDFFFFF00, 0x40300000}, 0xDFFFFFF8,
       0xE0010000},
      {"fetch constants across 0xE0000000", {0xE0000000 - 1152 - 80, 0x40200000, 0x40300000}, 0x40200000, 0x40210000},
      {"fetch constants past the top", {0xFFFFFA00, 0x40200000, 0x40300000}, 0x40200000, 0x40210000},
  };
  for (const auto& c : cases) {
    for (const Family& family : kFamilies) {
      for (const uint64_t mask : {~uint64_t{0}, uint64_t{0xF0F0F0F0F0F0F0F0}, uint64_t{0x8000000000000001}, RandomMask(random_)}) {
        memory_.Fill(random_, c.at.device, 1152 + 24 * 64 + 64);
        memory_.Fill(random_, c.at.buffer, 0x12000);
        memory_.Fill(random_, c.at.source, 0x12000);
        SetDevice(c.at, c.wp, c.limit, c.limit);
        ExpectSameUpload(family, c.at, Context(c.at, mask, 0x2000, c.at.source),
                         fmt::format("{}: {} mask {:016X}", c.name, family.name, mask));
      }
    }
  }
}

TEST_F(Cvn2RegisterUploadsTest, MaskZeroOrSwitchOffRunsTheGeneratedUploadWithTheRegistersAsReceived) {
  for (const Family& family : kFamilies) {
    SetDevice(kLow, kLow.buffer, kLow.buffer + 0x10000, kLow.buffer + 0x10000);
    ExpectSameUpload(family, kLow, Context(kLow, 0, 0x2000, kLow.source), family.name);
    EXPECT_EQ(Word(kLow.device + 48), kLow.buffer) << "mask 0 writes nothing";
    rex::cvar::SetFlagByName("cvn_native_register_upload", "false");
    ExpectSameUpload(family, kLow, Context(kLow, 0xF0F0, 0x2000, kLow.source), family.name);
    rex::cvar::ResetToDefault("cvn_native_register_upload");
  }
}

TEST_F(Cvn2RegisterUploadsTest, AllSixtyFourRegistersGoInOnePacket) {
  SetDevice(kLow, kLow.buffer, kLow.buffer + 0x10000, 0);
  rex::PPCContext ctx = Context(kLow, ~uint64_t{0}, 0x2100, kLow.source);
  sub_829D8C18(ctx, base());
  EXPECT_EQ(Word(kLow.buffer + 4), (63u << 16) | 0x2100);
  EXPECT_EQ(Word(kLow.device + 48), kLow.buffer + 4 + 256);
  EXPECT_TRUE(cvn::generated::PacketWriterCalls().empty());
}

TEST_F(Cvn2RegisterUploadsTest, FirstAndLastBitAreTwoOneWordPackets) {
  SetDevice(kLow, kLow.buffer, kLow.buffer + 0x10000, 0);
  memory_.Store32(kLow.source, 0xAAAA0000);
  memory_.Store32(kLow.source + 252, 0xBBBB0063);
  rex::PPCContext ctx = Context(kLow, 0x8000000000000001ull, 0x2100, kLow.source);
  sub_829D8C18(ctx, base());
  const uint32_t expected[] = {0x2100, 0xAAAA0000, 0x2100 + 63, 0xBBBB0063};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Word(kLow.buffer + 4 + 4 * i), expected[i]) << i;
  EXPECT_EQ(Word(kLow.device + 48), kLow.buffer + 16);
}

TEST_F(Cvn2RegisterUploadsTest, AluConstantsPadTheHeaderToTwelveModuloSixteen) {
  const struct {
    uint32_t wp_mod_16, padding;
  } cases[] = {{0, 2}, {4, 1}, {8, 0}, {12, 3}};
  for (const auto& c : cases) {
    const uint32_t wp = kLow.buffer + 0x100 + c.wp_mod_16;
    SetDevice(kLow, wp, wp + 0x1000, 0);
    memory_.Store32(wp + 4 + 4 * c.padding, 0x12345678);  // overwritten by the header
    rex::PPCContext ctx = Context(kLow, 0x8000000000000000ull, 0x4000, kLow.source);
    sub_829D8FB0(ctx, base());
    for (uint32_t i = 0; i < c.padding; ++i) EXPECT_EQ(Word(wp + 4 + 4 * i), 0x80000000u) << c.wp_mod_16;
    const uint32_t header = wp + 4 + 4 * c.padding;
    EXPECT_EQ(header % 16, 12u);
    EXPECT_EQ(Word(header), (15u << 16) | 0x4000) << c.wp_mod_16;
    EXPECT_EQ(Word(kLow.device + 48), header + 64);
  }
}

// A write pointer read from guest memory need not be word-aligned: the padding still ends (at
// most three words) and matches the reference body.
TEST_F(Cvn2RegisterUploadsTest, AnUnalignedWritePointerStillEndsThePadding) {
  const Family& alu = kFamilies[1];
  for (uint32_t misalign = 1; misalign < 16; ++misalign) {
    if (misalign % 4 == 0) continue;
    const uint32_t wp = kLow.buffer + 0x100 + misalign;
    SetDevice(kLow, wp, wp + 0x1000, 0);
    ExpectSameUpload(alu, kLow, Context(kLow, 0xC000000000000000ull, 0x4000, kLow.source),
                     fmt::format("wp mod 16 = {}", misalign));
  }
}

TEST_F(Cvn2RegisterUploadsTest, FetchConstantsKeepThePaddingOnlyAtFourModuloEight) {
  for (uint32_t wp_mod_8 : {0u, 4u}) {
    const uint32_t wp = kLow.buffer + 0x200 + wp_mod_8;
    SetDevice(kLow, wp, wp + 0x1000, 0);
    rex::PPCContext ctx = Context(kLow, 0x8000000000000000ull, 0, 0);
    sub_829D8E58(ctx, base());
    const uint32_t header = wp_mod_8 == 4 ? wp + 8 : wp + 4;
    if (wp_mod_8 == 4) {
      EXPECT_EQ(Word(wp + 4), 0x80000000u);
    }
    EXPECT_EQ(Word(header), (5u << 16) | 0x4800) << wp_mod_8;
    EXPECT_EQ((header + 4) % 8, 0u);
  }
}

TEST_F(Cvn2RegisterUploadsTest, FetchConstantsZeroAndTwoAdvanceSeventySixBytes) {
  const uint32_t wp = kLow.buffer + 0x300;
  SetDevice(kLow, wp, wp + 0x1000, 0);
  for (uint32_t i = 0; i < 18; ++i) memory_.Store32(kLow.device + 1152 + 4 * i, 0xF0000000 + i);
  rex::PPCContext ctx = Context(kLow, 0xA000000000000000ull, 0x1234, 0x5678);  // r5 and r6 ignored
  sub_829D8E58(ctx, base());
  std::vector<uint32_t> expected{0x00054800};
  for (uint32_t i = 0; i < 6; ++i) expected.push_back(0xF0000000 + i);
  expected.push_back(0x80000000);
  expected.push_back(0x0005480C);
  for (uint32_t i = 12; i < 18; ++i) expected.push_back(0xF0000000 + i);
  for (uint32_t w : {0x00025000u, 0u, 0x00025000u, 0u}) expected.push_back(w);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Word(wp + 4 + 4 * uint32_t(i)), expected[i]) << i;
  EXPECT_EQ(Word(kLow.device + 48), wp + 76);
}

TEST_F(Cvn2RegisterUploadsTest, ARunEndingOnTheLimitIsWrittenOneWordFurtherGoesToThePacketWriter) {
  const uint32_t wp = kLow.buffer + 0x400;
  const uint64_t mask = 0xF000000000000000ull;  // four registers
  SetDevice(kLow, wp, wp + 16 + 4, 0);
  rex::PPCContext ctx = Context(kLow, mask, 0x2000, kLow.source);
  sub_829D8C18(ctx, base());
  EXPECT_TRUE(cvn::generated::PacketWriterCalls().empty());
  EXPECT_EQ(Word(kLow.device + 48), wp + 20) << "the last word lands on the limit";

  SetDevice(kLow, wp, wp + 16, 0);
  ctx = Context(kLow, mask, 0x2000, kLow.source);
  sub_829D8C18(ctx, base());
  const auto calls = cvn::generated::PacketWriterCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].device, kLow.device);
  EXPECT_EQ(calls[0].write_pointer, wp);
  EXPECT_EQ(calls[0].first_register, 0x2000u);
  EXPECT_EQ(calls[0].source_minus_4, kLow.source - 4);
  EXPECT_EQ(calls[0].words, 4u);
  EXPECT_EQ(calls[0].words_per_unit, 1u);
  EXPECT_EQ(Word(kLow.device + 48), wp + 20) << "the pointer the packet writer returned";
}

// The limit is read again before every run because the guest's packet writer may hand the buffer
// on. Here the writer's own packet lands on the device's limit word and raises it, so the run
// after the writer's finds room again and the hook writes it itself (and, for fetch constants,
// closes as after a run of its own).
TEST_F(Cvn2RegisterUploadsTest, ARunThatFindsRoomAgainAfterThePacketWriterIsWrittenByTheHook) {
  constexpr uint32_t kDevice = 0x40100000;
  const Placement at{kDevice, kDevice, 0x40300000};
  const uint32_t wp = kDevice + 44;  // the writer's header on the write pointer, its first word on the limit
  for (const Family& family : kFamilies) {
    for (const uint32_t threshold : {0u, 0xFFFFFFF0u}) {
      memory_.Fill(random_, at.device, 1152 + 24 * 64 + 64);
      memory_.Fill(random_, at.source, 0x12000);
      SetDevice(at, wp, wp + 4, threshold);  // no room for the first run
      const bool fetch = family.words_per_unit == 6;
      memory_.Store32(fetch ? kDevice + 1152 : at.source, 0x7FFFFFF0);  // the raised limit
      ExpectSameUpload(family, at, Context(at, 0x8000000000000001ull, 0x2000, at.source),
                       fmt::format("{} threshold {:08X}", family.name, threshold));
      EXPECT_EQ(cvn::generated::PacketWriterCalls().size(), 1u) << family.name << ": the second run is the hook's";
    }
  }
}

TEST_F(Cvn2RegisterUploadsTest, FetchConstantsAfterThePacketWriterCloseWithThreeZeroWords) {
  for (const bool over_threshold : {false, true}) {
    cvn::generated::ClearD3dCallLog();
    const uint32_t wp = kLow.buffer + 0x500;
    // No room: the packet writer returns wp + 4 + 24.
    SetDevice(kLow, wp, wp + 8, over_threshold ? wp : wp + 0x1000);
    rex::PPCContext ctx = Context(kLow, 0x8000000000000000ull, 0, 0);
    sub_829D8E58(ctx, base());
    ASSERT_EQ(cvn::generated::PacketWriterCalls().size(), 1u);
    EXPECT_EQ(cvn::generated::PacketWriterCalls()[0].words_per_unit, 6u);
    EXPECT_EQ(cvn::generated::HandOnCalls(), over_threshold ? 1u : 0u);
    const uint32_t closing = wp + 28 + (over_threshold ? cvn::generated::kHandOnSkip : 0);
    const uint32_t expected[] = {0x00025000, 0, 0, 0};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Word(closing + 4 + 4 * i), expected[i]) << over_threshold;
    EXPECT_EQ(Word(kLow.device + 48), closing + 16);
  }
}

}  // namespace
