/*
 * Runs five small engine routines natively on guest memory and leaves in the registers what the
 * header lists as their results. A hook first tests its build's switch and hands the untouched ctx
 * to the generated body when that is off. Otherwise it takes the low halves of r3 to r5 as
 * arguments, works through the big-endian load and store helpers, and writes r3 where the routine
 * returns a value. The type test alone calls back into guest code, finding the host function
 * through IndirectCallTarget, so register values it needs afterwards must be saved first.
 */
#include "hooks/cvn1/engine_math_hooks.h"

#include <cmath>
#include <cstring>

#include "hooks/engine_hooks.h"
#include "hooks/guest_frame.h"
#include "rex/function_table.h"

namespace cvn::cvn1 {
namespace {

constexpr uint32_t kMatrixBytes = 64;
// Byte offsets into guest records: the rule holds its count and the address of its exclusion list,
// and the list holds its own count and the address of its first entry.
constexpr uint32_t kRuleCount = 12;
constexpr uint32_t kRuleExclusions = 20;
constexpr uint32_t kExclusionCount = 8;
constexpr uint32_t kExclusionEntries = 16;
constexpr uint32_t kTypeRoutineSlot = 80;
constexpr uint32_t kParentType = 56;

// The order of k in each row's chain of products; the rounding after every step is part of the
// engine's result.
constexpr uint8_t kTermOrder[4][4] = {{0, 3, 1, 2}, {0, 3, 2, 1}, {1, 0, 3, 2}, {0, 3, 2, 1}};

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

}  // namespace

// A guest instruction takes 4 bytes and a host pointer 8, hence the factor 2: with code_base
// 0x82120000, target 0x82120010 has its entry at table_base + 0x20.
rex::PPCFunc* IndirectCallTarget(const uint8_t* base, const IndirectCallTable& table, uint32_t target) {
  const uint32_t offset = target - table.code_base;
  // A target below code_base wraps to a huge offset, so the first test must stay beside the range
  // test. The range end is inclusive.
  if (target >= table.code_base && offset <= table.served_range) {
    rex::PPCFunc* entry = nullptr;
    // Entries are host pointers in host byte order, so they are copied raw and not through the
    // big-endian loaders.
    std::memcpy(&entry, rex::GuestToHost(base, table.table_base + offset * 2), sizeof(entry));
    if (entry != nullptr) return entry;
  }
  return rex::runtime::ResolveIndirectFunction(target);
}

// The count is an exclusive upper bound read as signed, so a zero or negative one refuses all
// indexes. With count 10 and exclusions 3 and 7, index 4 passes while 3, 7 and 10 fail.
bool IndexAllowed(const uint8_t* base, uint32_t rule, int32_t index) {
  if (index < 0) return false;
  if (index >= static_cast<int32_t>(rex::LoadBE32(base, rule + kRuleCount))) return false;
  const uint32_t list = rex::LoadBE32(base, rule + kRuleExclusions);
  const int32_t entries = static_cast<int32_t>(rex::LoadBE32(base, list + kExclusionCount));
  if (entries <= 0) return true;
  const uint32_t first = rex::LoadBE32(base, list + kExclusionEntries);
  for (int32_t i = 0; i < entries; ++i) {
    // Entries are 16-bit and widen without sign, so an index above 65535 matches none of them.
    if (uint32_t(index) == rex::LoadBE16(base, first + 2 * uint32_t(i))) return false;
  }
  return true;
}

// Follows parent links until the wanted type or 0, so the chain has to end in 0. A start of 0
// gives false, and so does a wanted type of 0.
bool TypeWalkReaches(const uint8_t* base, uint32_t type, uint32_t wanted) {
  while (type != 0 && type != wanted) type = rex::LoadBE32(base, type + kParentType);
  return type != 0;
}

// The sums are 64-bit so that a matrix near the top of the guest address space does not wrap.
// Starts 0x1000 and 0x1040 only touch and give false; 0x1000 and 0x103C share a word and give
// true.
bool MatricesOverlap(uint32_t a, uint32_t b) {
  return uint64_t(a) < uint64_t(b) + kMatrixBytes && uint64_t(b) < uint64_t(a) + kMatrixBytes;
}

void AndMasksHook(rex::PPCContext& ctx, uint8_t* base, const EngineMathBuild& build, rex::PPCFunc* generated) {
  if (!build.native_engine_helpers->on()) return generated(ctx, base);
  const uint32_t destination = Low32(ctx.r3);
  const uint32_t source = Low32(ctx.r4);
  uint32_t last = 0;
  for (uint32_t i = 0; i < kMaskWords; ++i) {
    // The word is kept as it was before the AND, because r3 must end as the old value of word 20,
    // not the stored result.
    last = rex::LoadBE32(base, destination + 4 * i);
    rex::StoreBE32(base, destination + 4 * i, last & rex::LoadBE32(base, source + 4 * i));
  }
  ctx.r3 = last;
  ctx.r4 = source + 4 * kMaskWords;
}

void IndexAllowedHook(rex::PPCContext& ctx, uint8_t* base, const EngineMathBuild& build, rex::PPCFunc* generated) {
  if (!build.native_engine_helpers->on()) return generated(ctx, base);
  ctx.r3 = IndexAllowed(base, Low32(ctx.r3), static_cast<int32_t>(Low32(ctx.r4))) ? 1 : 0;
}

void IsOfTypeHook(rex::PPCContext& ctx, uint8_t* base, const EngineMathBuild& build, rex::PPCFunc* generated) {
  if (!build.native_engine_matrix_and_type->on()) return generated(ctx, base);
  // The type routine is guest code: r4 is not kept across it.
  const uint32_t wanted = Low32(ctx.r4);
  {
    // The inner scope ends the frame before the type walk, and also on the early return for an
    // unresolved routine, which answers 0.
    hooks::GuestFrame frame(ctx, base, kIsOfTypeFrame);
    const uint32_t table = rex::LoadBE32(base, Low32(ctx.r3));
    const uint32_t routine = rex::LoadBE32(base, table + kTypeRoutineSlot);
    // ctr and lr get the values a guest indirect call would leave, since the routine called next
    // is guest code and may read them.
    ctx.ctr = routine;
    ctx.lr = build.is_of_type_link;
    rex::PPCFunc* function = IndirectCallTarget(base, build.indirect_calls, routine);
    if (function == nullptr) {
      ctx.r3 = 0;
      return;
    }
    function(ctx, base);
  }
  // The routine returned the object's type in r3. Testing wanted first spares a walk that could
  // only fail.
  ctx.r3 = (wanted != 0 && TypeWalkReaches(base, Low32(ctx.r3), wanted)) ? 1 : 0;
}

void MatrixMultiplyHook(rex::PPCContext& ctx, uint8_t* base, const EngineMathBuild& build,
                        rex::PPCFunc* generated) {
  if (!build.native_engine_matrix_and_type->on()) return generated(ctx, base);
  const uint32_t result = Low32(ctx.r3);
  const uint32_t a = Low32(ctx.r4);
  const uint32_t b = Low32(ctx.r5);
  // The native path loads both inputs before its first store, so it could not show the effect of a
  // store into an operand partway. A and B may overlap each other, as neither is written.
  if (MatricesOverlap(result, a) || MatricesOverlap(result, b)) return generated(ctx, base);
  // Comes after the last fallback, so the generated body never starts with a float mode set here.
  hooks::EnterScalarFloatMode(ctx);
  double left[16];
  double right[16];
  for (uint32_t i = 0; i < 16; ++i) {
    left[i] = rex::LoadBEFloat(base, a + 4 * i);
    right[i] = rex::LoadBEFloat(base, b + 4 * i);
  }
  for (uint32_t c = 0; c < 4; ++c) {
    for (uint32_t r = 0; r < 4; ++r) {
      const uint8_t* order = kTermOrder[r];
      // A product of two floats is exact in double, so this cast is the only rounding. For r = 2,
      // c = 1 the first term is left[9] * right[5], and the sum is stored at result + 36.
      float sum = float(left[4 * r + order[0]] * right[4 * order[0] + c]);
      for (uint32_t step = 1; step < 4; ++step) {
        const uint32_t k = order[step];
        sum = float(std::fma(left[4 * r + k], right[4 * k + c], double(sum)));
      }
      rex::StoreBEFloat(base, result + 16 * r + 4 * c, sum);
    }
  }
}

// Words move as integers, so NaN patterns survive unchanged. One load and one store at a time
// matters on overlap: with destination = source + 4, word 0 spreads through the whole copy.
void MatrixCopyHook(rex::PPCContext& ctx, uint8_t* base, const EngineMathBuild& build, rex::PPCFunc* generated) {
  if (!build.native_engine_matrix_and_type->on()) return generated(ctx, base);
  hooks::EnterScalarFloatMode(ctx);
  const uint32_t destination = Low32(ctx.r3);
  const uint32_t source = Low32(ctx.r4);
  for (uint32_t i = 0; i < 16; ++i) rex::StoreBE32(base, destination + 4 * i, rex::LoadBE32(base, source + 4 * i));
}

}  // namespace cvn::cvn1
