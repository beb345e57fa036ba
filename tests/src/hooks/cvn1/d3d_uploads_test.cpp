// The first game's register, ALU-constant and fetch-constant uploads, in the edition the binary
// is linked with, against their generated reference bodies; the fetch-constant packets, the room
// test and the closing words of both ends of the last run.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../cvn1-common/d3d_reference_models.h"
#include "../cvn2/guest_memory_pair.h"
#include "../upload_test_support.h"
#include "edition.h"
#include "generated_functions.h"
#include "hooks/cvn1/d3d_state_hooks.h"
#include "rex/cvar.h"

namespace {

using cvn::generated::d3d_models::Log;
using cvn::generated::d3d_models::MakeSpaceCall;
using cvn::testing::CompareContexts;
using cvn::testing::GuestMemoryPair;
using cvn::testing::kGold;

const cvn::hooks::UploadDeviceLayout& U = cvn::cvn1::kDeviceLayout.upload.device;

struct Placement {
  uint32_t device, ring, source;
};
constexpr Placement kLow{0x40100000, 0x40200000, 0x40300000};
constexpr Placement kHigh{0xE0100000, 0xE0200000, 0xE0300000};
constexpr uint32_t kDeviceBytes = 1024 + 24 * 64 + 64;

struct UploadFunction {
  rex::PPCFunc* hook;
  rex::PPCFunc* body;
};
#define CVN1_UPLOAD_FUNCTION(row, name) UploadFunction{name, __imp__##name},
const UploadFunction kStateFunctions[] = {CVN1_D3D_STATE_FUNCTIONS(CVN1_UPLOAD_FUNCTION)};
#undef CVN1_UPLOAD_FUNCTION

struct Family {
  const char* name;
  UploadFunction functions;
};
const Family kFamilies[] = {{"registers", kStateFunctions[7]}, {"ALU constants", kStateFunctions[8]},
                            {"fetch constants", kStateFunctions[9]}};
const UploadFunction& kFetch = kStateFunctions[9];

std::vector<MakeSpaceCall> TakeCalls(uint32_t& end_calls) {
  std::lock_guard lock(Log().mutex);
  std::vector<MakeSpaceCall> calls = Log().make_space;
  end_calls = Log().end_calls;
  Log().make_space.clear();
  Log().end_calls = 0;
  return calls;
}

class Cvn1UploadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory_.ok());
    uint32_t ignored;
    TakeCalls(ignored);
  }
  void TearDown() override { rex::cvar::ResetToDefault("cvn_native_register_upload"); }

  uint8_t* base() const { return memory_.hook_base(); }
  uint32_t Word(uint32_t address) const { return rex::LoadBE32(base(), address); }

  void SetDevice(const Placement& at, uint32_t wp, uint32_t limit, uint32_t threshold) {
    memory_.Store32(at.device + U.write_pointer, wp);
    memory_.Store32(at.device + U.limit, limit);
    memory_.Store32(at.device + U.hand_on_threshold, threshold);
  }
  rex::PPCContext Context(const Placement& at, uint64_t mask, uint32_t first_register = 0, uint32_t source = 0) const {
    return cvn::testing::UploadContext(at.device, mask, first_register, source);
  }
  void RunFetch(const Placement& at, uint64_t mask) {
    rex::PPCContext ctx = Context(at, mask);
    kFetch.hook(ctx, base());
  }

  void ExpectSameUpload(const UploadFunction& f, const Placement& at, rex::PPCContext ctx, const std::string& where) {
    rex::PPCContext generated_ctx = ctx;
    uint32_t hook_ends = 0, body_ends = 0;
    f.hook(ctx, memory_.hook_base());
    const auto hook_calls = TakeCalls(hook_ends);
    f.body(generated_ctx, memory_.generated_base());
    const auto body_calls = TakeCalls(body_ends);
    EXPECT_TRUE(cvn::testing::SameUploadCalls(hook_calls, body_calls)) << where;
    EXPECT_EQ(hook_ends, body_ends) << where;
    EXPECT_EQ(CompareContexts(ctx, generated_ctx), "") << where;
    EXPECT_EQ(memory_.Compare(at.device, kDeviceBytes), "") << where;
    EXPECT_EQ(memory_.Compare(at.ring, 0x12000), "") << where;
    EXPECT_EQ(memory_.Compare(at.source, 0x12000), "") << where;
  }

  GuestMemoryPair memory_;
  std::mt19937 random_{27};
};

uint64_t RandomMask(std::mt19937& random) {
  const uint64_t bits = (uint64_t(random()) << 32) | random();
  switch (random() % 6) {
    case 0:
      return ~uint64_t{0};
    case 1:
      return bits & ((uint64_t(random()) << 32) | random());
    case 2: {
      const int start = random() % 64, length = 1 + random() % (64 - start);
      return (length == 64 ? ~uint64_t{0} : ((uint64_t{1} << length) - 1)) << (64 - start - length);
    }
    case 3:
      return bits << 32;  // the guest's 32-bit fetch-constant word in the upper half
    default:
      return bits;
  }
}

TEST_F(Cvn1UploadsTest, TheDeviceRecordIsTheBuilds) {
  EXPECT_EQ(U.write_pointer, kGold ? 48u : 40u);
  EXPECT_EQ(U.limit, kGold ? 52u : 44u);
  EXPECT_EQ(U.hand_on_threshold, kGold ? 56u : 48u);
  EXPECT_EQ(U.fetch_constants, 1024u);
  EXPECT_EQ(cvn::generated::kMakeSpaceAddress, kGold ? 0x8249F5F8u : 0x82486008u);
  EXPECT_EQ(cvn::generated::kEndRoutineAddress, kGold ? 0x8248B578u : 0x82472E98u);
}

TEST_F(Cvn1UploadsTest, RandomMasksPointersAndLimitsWriteWhatTheGeneratedUploadsWrite) {
  for (const Family& family : kFamilies) {
    for (int i = 0; i < 300; ++i) {
      const Placement& at = i % 5 == 4 ? kHigh : kLow;
      memory_.Fill(random_, at.device, kDeviceBytes);
      memory_.Fill(random_, at.ring, 0x12000);
      memory_.Fill(random_, at.source, 0x12000);
      // Mostly word-aligned write pointers; now and then one that is not.
      const uint32_t wp = at.ring + 4 * (random_() % 64) + (i % 17 == 16 ? 1 + random_() % 3 : 0);
      const uint32_t limit = wp + (random_() % 3 == 0 ? random_() % 0x11000 : random_() % 0x800);
      SetDevice(at, wp, limit, wp + random_() % 0x11000);
      const uint32_t source = at.source + 4 * (random_() % 256);
      const rex::PPCContext ctx = Context(at, RandomMask(random_), random_() % 0x8000, source);
      ExpectSameUpload(family.functions, at, ctx,
                       fmt::format("{} case {} mask {:016X} wp {:08X} limit {:08X}", family.name, i, ctx.r4, wp, limit));
    }
  }
}

TEST_F(Cvn1UploadsTest, MaskZeroOrSwitchOffRunsTheGeneratedUpload) {
  for (const Family& family : kFamilies) {
    SetDevice(kLow, kLow.ring, kLow.ring + 0x10000, kLow.ring + 0x10000);
    ExpectSameUpload(family.functions, kLow, Context(kLow, 0, 0x2000, kLow.source), family.name);
    EXPECT_EQ(Word(kLow.device + U.write_pointer), kLow.ring) << "mask 0 writes nothing";
    rex::cvar::SetFlagByName("cvn_native_register_upload", "false");
    ExpectSameUpload(family.functions, kLow, Context(kLow, 0xF0F0, 0x2000, kLow.source), family.name);
    rex::cvar::ResetToDefault("cvn_native_register_upload");
  }
}

TEST_F(Cvn1UploadsTest, ThirtyTwoFetchConstantsGoInOnePacketOf192Words) {
  const uint32_t wp = kLow.ring + 0x100;  // 0 modulo 8
  SetDevice(kLow, wp, wp + 0x1000, 0);
  for (uint32_t i = 0; i < 192; ++i) memory_.Store32(kLow.device + 1024 + 4 * i, 0xA0000000 + i);
  RunFetch(kLow, 0xFFFFFFFF00000000ull);
  EXPECT_EQ(Word(wp + 4), (191u << 16) | 0x4800);
  for (uint32_t i = 0; i < 192; ++i) ASSERT_EQ(Word(wp + 8 + 4 * i), 0xA0000000 + i) << i;
  const uint32_t last = wp + 4 + 4 * 192;
  const uint32_t closing[] = {0x00025000, 0, 0x00025000, 0};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Word(last + 4 + 4 * i), closing[i]) << i;
  EXPECT_EQ(Word(kLow.device + U.write_pointer), last + 16);
}

TEST_F(Cvn1UploadsTest, BitsSixtyThreeSixtyTwoAndSixtyGiveTwoPackets) {
  const uint32_t wp = kLow.ring + 0x200;
  SetDevice(kLow, wp, wp + 0x1000, 0);
  RunFetch(kLow, 0xD000000000000000ull);
  EXPECT_EQ(Word(wp + 4), (11u << 16) | 0x4800);
  // 12 words end at wp + 4 + 48; the next packet's filler and header follow it.
  const uint32_t after_first = wp + 4 + 48;
  EXPECT_EQ(after_first % 8, 4u);
  EXPECT_EQ(Word(after_first + 4), 0x80000000u) << "4 modulo 8: the filler stays";
  EXPECT_EQ(Word(after_first + 8), (5u << 16) | 0x4812);
}

TEST_F(Cvn1UploadsTest, TheFillerStaysOnlyAtFourModuloEight) {
  for (uint32_t wp_mod_8 : {0u, 4u}) {
    const uint32_t wp = kLow.ring + 0x300 + wp_mod_8;
    SetDevice(kLow, wp, wp + 0x1000, 0);
    RunFetch(kLow, 0x8000000000000000ull);
    const uint32_t header = wp_mod_8 == 4 ? wp + 8 : wp + 4;
    if (wp_mod_8 == 4) {
      EXPECT_EQ(Word(wp + 4), 0x80000000u);
    }
    EXPECT_EQ(Word(header), (5u << 16) | 0x4800) << wp_mod_8;
    EXPECT_EQ((header + 4) % 8, 0u) << "the data on an 8-byte boundary";
  }
}

// The room test W + L + 20 < limit: a limit one byte above the need writes the run and its
// closing words, a limit at the need hands the run to the make-space routine.
TEST_F(Cvn1UploadsTest, TheRoomTestAtItsEdge) {
  const uint32_t wp = kLow.ring + 0x400;
  const uint32_t need = wp + 2 * 24 + 20;
  SetDevice(kLow, wp, need + 1, 0);
  RunFetch(kLow, 0xC000000000000000ull);
  uint32_t end_calls = 0;
  EXPECT_TRUE(TakeCalls(end_calls).empty());
  EXPECT_EQ(Word(kLow.device + U.write_pointer), wp + 4 + 48 + 16);
  EXPECT_EQ(Word(wp + 4 + 48 + 4), 0x00025000u);
  EXPECT_EQ(Word(wp + 4 + 48 + 12), 0x00025000u);

  SetDevice(kLow, wp, need, wp + 0x1000);
  RunFetch(kLow, 0xC000000000000000ull);
  const auto calls = TakeCalls(end_calls);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].device, kLow.device);
  EXPECT_EQ(calls[0].write_pointer, wp);
  EXPECT_EQ(calls[0].first_register, 0x4800u);
  EXPECT_EQ(calls[0].source_minus_4, kLow.device + 1024 - 4);
  EXPECT_EQ(calls[0].words, 12u);
  EXPECT_EQ(calls[0].words_per_unit, 6u);
  EXPECT_EQ(end_calls, 0u);
}

// After a last run written by the make-space routine: the pointer is stored, the end routine
// runs only above the threshold, and the closing words are 0x00025000, 0, 0, 0.
TEST_F(Cvn1UploadsTest, ClosingWordsAfterTheMakeSpaceRoutineAndTheEndThreshold) {
  const uint32_t wp = kLow.ring + 0x500;
  const uint32_t returned = wp + 4 + 24;  // what the make-space stand-in returns for one constant
  for (const uint32_t threshold : {returned + 1, returned, returned - 1}) {
    memory_.Fill(random_, kLow.ring, 0x1000);
    SetDevice(kLow, wp, wp + 8, threshold);
    RunFetch(kLow, 0x8000000000000000ull);
    uint32_t end_calls = 0;
    ASSERT_EQ(TakeCalls(end_calls).size(), 1u);
    const bool over = returned > threshold;
    EXPECT_EQ(end_calls, over ? 1u : 0u) << threshold - returned;
    // The end stand-in returns the stored pointer plus kEndSkip: the stored pointer was W.
    const uint32_t closing = over ? returned + cvn::generated::d3d_models::kEndSkip : returned;
    const uint32_t expected[] = {0x00025000, 0, 0, 0};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Word(closing + 4 + 4 * i), expected[i]) << i;
    EXPECT_EQ(Word(kLow.device + U.write_pointer), closing + 16);
    // The same case through the generated upload gives the same ring.
    memory_.Fill(random_, kLow.ring, 0x1000);
    SetDevice(kLow, wp, wp + 8, threshold);
    ExpectSameUpload(kFetch, kLow, Context(kLow, 0x8000000000000000ull), fmt::format("threshold {}", threshold));
  }
}

// A run after one the make-space routine wrote is tested for room again from the pointer it
// returned, with the limit read again.
TEST_F(Cvn1UploadsTest, EachRunReadsTheLimitAgain) {
  const uint32_t wp = kLow.ring + 0x600;
  SetDevice(kLow, wp, wp + 8, wp + 0x1000);
  // Constants 0 and 2: the first run goes to make-space (which returns wp + 28), the second fits
  // only if the limit were re-read after a make-space that moved it; here it stays, so both go.
  RunFetch(kLow, 0xA000000000000000ull);
  uint32_t end_calls = 0;
  const auto calls = TakeCalls(end_calls);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].write_pointer, wp + 28);
  EXPECT_EQ(calls[1].first_register, 0x4800u + 12);
}

}  // namespace
