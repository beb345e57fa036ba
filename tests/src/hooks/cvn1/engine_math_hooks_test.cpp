// Engine math, mask and type hooks against their generated bodies, with the floating-point mode
// and both ways of making the type routine's indirect call.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "cvn1_test_support.h"
#include "hooks/cvn1/cvn1_build.h"
#include "rex/function_table.h"

namespace {

using cvn::testing::Entry;
using cvn::testing::ExpectSameEffect;
using cvn::testing::ScopedSwitch;
namespace g = cvn::generated;

// The three blocks are 0x100 apart and a matrix takes 64 bytes, so they overlap only where a test
// moves one on purpose. All lie inside the compared range.
constexpr uint32_t kA = 0x40010000;
constexpr uint32_t kB = 0x40010100;
constexpr uint32_t kOut = 0x40010200;
constexpr cvn::testing::Range kData{0x40010000, 0x1000};

void StoreMatrix(uint8_t* base, uint32_t at, const float (&m)[16]) {
  for (int i = 0; i < 16; ++i) rex::StoreBEFloat(base, at + 4 * i, m[i]);
}

TEST(Cvn1EngineMath, AndMasksAndIndexAllowedMatchTheirGeneratedBodies) {
  std::mt19937 random(7);
  for (int round = 0; round < 8; ++round) {
    // The generator inside setup starts from this seed each time, so every memory it fills gets
    // the same words.
    const uint32_t seed = random();
    auto setup = [&](uint8_t* base) {
      std::mt19937 r(seed);
      // Two mask sets of 21 words lie back to back, with one more word after them. Round 0 sets
      // every bit, so the AND must leave them all set.
      for (uint32_t i = 0; i < 2 * 21 + 1; ++i) rex::StoreBE32(base, kA + 4 * i, round == 0 ? 0xFFFFFFFF : r());
    };
    ExpectSameEffect(g::kAndMasks, setup, Entry(kA, kA + 21 * 4), {kData}, "masks");
  }
  // An index must be at least 0 and below the count, and must not be in the list 5, 1, 7 as far as
  // the entry count reaches. With three entries 7 is refused and 6 allowed; with -2 entries the
  // list counts as empty and 7 passes. 65541 passes although its low 16 bits are 5, so the
  // comparison must not cut the index down to a halfword.
  struct Case {
    int32_t index;
    int32_t count;
    int32_t entries;
    bool allowed;
  } cases[] = {{-1, 10, 0, false}, {10, 10, 0, false}, {9, 10, 0, true},  {7, 10, 3, false},
               {5, 10, 3, false},  {6, 10, 3, true},   {7, 10, -2, true}, {65536 + 5, 70000, 3, true}};
  for (const Case& c : cases) {
    auto setup = [&](uint8_t* base) {
      rex::StoreBE32(base, kA + 12, uint32_t(c.count));
      rex::StoreBE32(base, kA + 20, kB);
      rex::StoreBE32(base, kB + 8, uint32_t(c.entries));
      rex::StoreBE32(base, kB + 16, kOut);
      rex::StoreBE16(base, kOut, 5);
      rex::StoreBE16(base, kOut + 2, 1);
      rex::StoreBE16(base, kOut + 4, 7);
    };
    ExpectSameEffect(g::kIndexAllowed, setup, Entry(kA, uint32_t(c.index)), {kData}, fmt::format("index {}", c.index));
    // The comparison above shows only that hook and body agree; this second run on fresh memory
    // checks the answer itself.
    cvn::testing::GuestMemoryPair memory;
    setup(memory.hook_base());
    EXPECT_EQ(cvn::cvn1::IndexAllowed(memory.hook_base(), kA, c.index), c.allowed) << c.index;
  }
}

// The type routine: r3 = the object's type (its word at +4); leaves r4 changed as guest code may.
void TypeRoutine(rex::PPCContext& ctx, uint8_t* base) {
  ctx.r3 = rex::LoadBE32(base, uint32_t(ctx.r3) + 4);
  // The wanted type arrived in r4, so a caller that did not save it before the call would compare
  // against this value.
  ctx.r4 = g::kClobberedRegister;
}

TEST(Cvn1EngineMath, IsOfTypeWalksParentsThroughBothIndirectCallPaths) {
  ScopedSwitch on("cvn_native_engine_matrix_and_type", "true");
  const auto& calls = cvn::cvn1::kBuild.engine_math.indirect_calls;
  // The first address has its host pointer in the table in guest memory, the second lies past the
  // range that table serves and is found through the installed function table. Each address is
  // registered in one place only, so a wrong choice of path cannot reach the routine.
  const uint32_t in_table = calls.code_base + 0x100;
  const uint32_t resolved = calls.code_base + calls.served_range + 1;
  const rex::PPCFuncMapping mappings[] = {{resolved, TypeRoutine}, {0, nullptr}};
  const rex::FunctionTable functions(mappings);
  rex::runtime::InstallFunctionTable(&functions);
  constexpr uint32_t kObject = 0x40010400, kVtable = 0x40010500;
  constexpr uint32_t kChild = 0x40010600, kParent = 0x40010700, kRoot = 0x40010800, kStranger = 0x40010900;
  for (uint32_t routine : {in_table, resolved}) {
    auto setup = [&](uint8_t* base) {
      rex::PPCFunc* entry = TypeRoutine;
      // The table holds 8 bytes of host pointer for each 4 bytes of guest code, hence twice the
      // offset: 0x100 becomes 0x200. The pointer is copied in host byte order, not swapped like
      // guest words.
      std::memcpy(rex::GuestToHost(base, calls.table_base + 2 * (in_table - calls.code_base)), &entry, sizeof(entry));
      rex::StoreBE32(base, kObject, kVtable);
      rex::StoreBE32(base, kObject + 4, kChild);
      // The type routine's address is at +80 in the vtable, and each type has its parent at +56.
      // The root's zero parent ends the walk.
      rex::StoreBE32(base, kVtable + 80, routine);
      rex::StoreBE32(base, kChild + 56, kParent);
      rex::StoreBE32(base, kParent + 56, kRoot);
      rex::StoreBE32(base, kRoot + 56, 0);
    };
    // The root matches only after two parent steps. A wanted type of 0 must give 0, because the
    // zero that ends the chain is not itself a type to match.
    const struct {
      uint32_t wanted;
      uint64_t result;
    } cases[] = {{kChild, 1}, {kParent, 1}, {kRoot, 1}, {kStranger, 0}, {0, 0}};
    for (const auto& c : cases) {
      // The top 0x100 bytes of the stack are compared too, since the hook has to leave the same
      // frame contents as the body.
      ExpectSameEffect(g::kIsOfType, setup, Entry(kObject, c.wanted), {kData, {cvn::testing::kStackTop - 0x100, 0x100}},
                       fmt::format("routine {:08X} wanted {:08X}", routine, c.wanted));
      cvn::testing::GuestMemoryPair memory;
      setup(memory.hook_base());
      rex::PPCContext ctx = Entry(kObject, c.wanted);
      g::kIsOfType.host(ctx, memory.hook_base());
      EXPECT_EQ(ctx.r3, c.result) << std::hex << routine << " " << c.wanted;
      EXPECT_EQ(ctx.r1, cvn::testing::kStackTop);
      EXPECT_EQ(ctx.lr, 0x82001234u);
      // The old stack pointer stored 96 bytes below the top shows that a frame was opened for the
      // call, although r1 is back at its old value.
      EXPECT_EQ(rex::LoadBE32(memory.hook_base(), cvn::testing::kStackTop - 96), cvn::testing::kStackTop);
    }
  }
  rex::runtime::InstallFunctionTable(nullptr);
}

TEST(Cvn1EngineMath, MatrixMultiplyKeepsTheEnginesTermOrderAndRounding) {
  ScopedSwitch on("cvn_native_engine_matrix_and_type", "true");
  std::mt19937 random(11);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  for (int round = 0; round < 16; ++round) {
    float a[16], b[16];
    for (int i = 0; i < 16; ++i) {
      a[i] = value(random);
      b[i] = value(random);
    }
    auto setup = [&](uint8_t* base) {
      StoreMatrix(base, kA, a);
      StoreMatrix(base, kB, b);
    };
    rex::PPCContext entry = Entry(kOut, kA, kB);
    // Even rounds enter with flush-to-zero and denormals-are-zero set (0x8000 and 0x40), odd
    // rounds with both clear. The hook has to leave both clear either way.
    entry.fpscr = round % 2 == 0 ? 0x9FC0 : 0x1F80;
    ExpectSameEffect(g::kMatrixMultiply, setup, entry, {kData}, fmt::format("round {}", round));
    // Within an ulp or so of the exact product.
    cvn::testing::GuestMemoryPair memory;
    setup(memory.hook_base());
    g::kMatrixMultiply.host(entry, memory.hook_base());
    EXPECT_EQ(entry.fpscr & 0x8040u, 0u);
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        double exact = 0;
        // Row r of the first matrix times column c of the second, with the sum kept in double so
        // that its own rounding does not blur the comparison.
        for (int k = 0; k < 4; ++k) exact += double(a[4 * r + k]) * double(b[4 * k + c]);
        const float got = rex::LoadBEFloat(memory.hook_base(), kOut + 16 * r + 4 * c);
        EXPECT_NEAR(got, exact, std::fabs(exact) * 1e-5 + 1e-2) << r << "," << c;
      }
    }
  }
  // Where the order shows: row 0 adds k = 0, 3, 1, 2, so 1e8 + 1 - 1e8 + 0.5 rounds 1 away.
  float a[16] = {1, 1, 1, 1}, b[16] = {};
  // Column 0 of the second matrix holds the four terms, as row 0 of the first is all ones. Added
  // in plain order they would give 1e8 - 1e8 + 0.5 + 1 = 1.5, so the 0.5 expected below proves the
  // engine's order.
  b[0] = 1e8f;
  b[4] = -1e8f;
  b[8] = 0.5f;
  b[12] = 1.0f;
  cvn::testing::GuestMemoryPair memory;
  StoreMatrix(memory.hook_base(), kA, a);
  StoreMatrix(memory.hook_base(), kB, b);
  rex::PPCContext ctx = Entry(kOut, kA, kB);
  g::kMatrixMultiply.host(ctx, memory.hook_base());
  // k=0: 1e8; k=3: 1e8 + 1 rounds to 1e8; k=1: 0; k=2: 0.5.
  EXPECT_EQ(rex::LoadBEFloat(memory.hook_base(), kOut), 0.5f);
}

TEST(Cvn1EngineMath, OverlappingMatricesRunTheGeneratedBody) {
  ScopedSwitch on("cvn_native_engine_matrix_and_type", "true");
  // Both exact matches and the edges: kA + 63 starts on the last byte of the first input, kB - 63
  // ends on the first byte of the second, and kA - 60 covers just the first float of kA.
  for (uint32_t out : {kA, kB, kA + 63, kB - 63, kA - 60}) {
    auto setup = [&](uint8_t* base) {
      for (uint32_t i = 0; i < 64; ++i) rex::StoreBEFloat(base, kA - 64 + 4 * i, float(i) * 0.25f);
    };
    // The extra range is needed because an output at kA - 60 begins below the usual data range.
    ExpectSameEffect(g::kMatrixMultiply, setup, Entry(out, kA, kB), {kData, {kA - 0x100, 0x100}},
                     fmt::format("out {:08X}", out));
    EXPECT_TRUE(cvn::cvn1::MatricesOverlap(out, kA) || cvn::cvn1::MatricesOverlap(out, kB));
  }
  // Matrices exactly 64 bytes apart touch without sharing a byte, so neither order counts as an
  // overlap.
  EXPECT_FALSE(cvn::cvn1::MatricesOverlap(kA + 64, kA));
  EXPECT_FALSE(cvn::cvn1::MatricesOverlap(kA, kA + 64));
}

TEST(Cvn1EngineMath, MatrixCopyKeepsRawBitsAndDenormalsAfterTheModeSwitch) {
  ScopedSwitch on("cvn_native_engine_matrix_and_type", "true");
  auto setup = [&](uint8_t* base) {
    // Arithmetic on a signalling NaN would set its quiet bit and turn 0x7F800001 into 0x7FC00001,
    // so the copy has to move plain bits.
    for (uint32_t i = 0; i < 16; ++i) rex::StoreBE32(base, kA + 4 * i, 0x7F800001u + i);  // signalling NaNs
    rex::StoreBE32(base, kA + 60, 0x00000001u);                                          // a denormal
  };
  rex::PPCContext entry = Entry(kOut, kA);
  entry.fpscr = 0x9FC0;
  ExpectSameEffect(g::kMatrixCopy, setup, entry, {kData}, "copy");
  cvn::testing::GuestMemoryPair memory;
  setup(memory.hook_base());
  g::kMatrixCopy.host(entry, memory.hook_base());
  EXPECT_EQ(entry.fpscr, 0x1F80u);
  EXPECT_EQ(_mm_getcsr() & 0x8040u, 0u) << "the host register follows the image";
  EXPECT_EQ(rex::LoadBE32(memory.hook_base(), kOut), 0x7F800001u);
  EXPECT_EQ(rex::LoadBE32(memory.hook_base(), kOut + 60), 0x00000001u);
  // The denormal survives arithmetic now that flush-to-zero is off.
  volatile float denormal = std::bit_cast<float>(0x00000001u);
  // The volatile operand keeps the multiplication at run time, under the host's current mode;
  // folded by the compiler it would prove nothing.
  EXPECT_NE(denormal * 1.0f, 0.0f);
}

TEST(Cvn1EngineMath, MatrixNearlyEqualUsesTheBuildsEpsilon) {
  for (float d : {0.0f, 0.0009f, 0.001f, 0.5f}) {
    auto setup = [&](uint8_t* base) {
      // The epsilon is a word in guest memory at an address that depends on the build, so setup
      // has to store it along with the matrices.
      rex::StoreBEFloat(base, g::kConstants.matrix_epsilon, 0.001f);
      for (uint32_t i = 0; i < 16; ++i) {
        rex::StoreBEFloat(base, kA + 4 * i, float(i));
        // Only element 9 differs, so a comparison that stopped after the first two rows would miss
        // it.
        rex::StoreBEFloat(base, kB + 4 * i, float(i) + (i == 9 ? d : 0.0f));
      }
    };
    ExpectSameEffect(g::kMatrixNearlyEqual, setup, Entry(kA, kB), {kData}, fmt::format("d {}", d));
  }
}

TEST(Cvn1EngineMath, SwitchedOffHooksRunTheGeneratedBodies) {
  // The matrix, type and string switches are off unless the user turns them on.
  EXPECT_FALSE(cvn::cvn1::g_hook_switches.native_engine_matrix_and_type.on());
  EXPECT_FALSE(cvn::cvn1::g_hook_switches.lockfree_string_and_resource_refs.on());
  ScopedSwitch off("cvn_native_engine_helpers", "0");
  cvn::testing::GuestMemoryPair memory;
  uint8_t* base = memory.hook_base();
  // A count of 1 puts index 0 in range, so the answer must be 1 with the switch off as well.
  rex::StoreBE32(base, kA + 12, 1);
  rex::StoreBE32(base, kA + 20, kB);
  rex::PPCContext ctx = Entry(kA, 0);
  g::kIndexAllowed.host(ctx, base);
  EXPECT_EQ(ctx.r3, 1u);
  // The type switch is off: the generated body makes the indirect call.
  rex::StoreBE32(base, 0x40010400, 0x40010500);
  // The routine's address goes into the vtable slot at +80, and finding it in ctr afterwards is
  // the trace of the indirect call.
  rex::StoreBE32(base, 0x40010500 + 80, 0x82F80000);
  ctx = Entry(0x40010400, 0x1);
  g::kIsOfType.host(ctx, base);
  EXPECT_EQ(ctx.r3, 0u);
  EXPECT_EQ(ctx.ctr, 0x82F80000u) << "the generated body made the call";
}

}  // namespace
