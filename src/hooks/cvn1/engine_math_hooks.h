// The first game's engine mask intersection, index permission test, run-time type test, matrix
// product and matrix copy, computed natively with the results and register values the engine's
// own routines leave.
#pragma once

#include <cstdint>

#include "hooks/hook_switch.h"
#include "rex/ppc.h"

namespace cvn::cvn1 {

// How generated code of a build makes an indirect call: a host pointer per guest instruction
// word of the code, at table_base + (target - code_base) * 2.
struct IndirectCallTable {
  uint32_t table_base;
  uint32_t code_base;
  uint32_t served_range;  // largest target - code_base the table serves
};

// The host function an indirect call to `target` reaches: the table's entry when the target lies
// in it and the entry is set, else the runtime's resolver (null when neither knows it).
rex::PPCFunc* IndirectCallTarget(const uint8_t* base, const IndirectCallTable& table, uint32_t target);

// One build's values for these hooks.
struct EngineMathBuild {
  const hooks::HookSwitch* native_engine_helpers;
  const hooks::HookSwitch* native_engine_matrix_and_type;
  uint32_t is_of_type_link;
  IndirectCallTable indirect_calls;
};

inline constexpr uint32_t kMaskWords = 21;
inline constexpr uint32_t kIsOfTypeFrame = 96;

// r3 = destination mask record, r4 = source; r3 = last destination word before, r4 = source + 84.
void AndMasksHook(rex::PPCContext& ctx, uint8_t* base, const EngineMathBuild& build, rex::PPCFunc* generated);
// r3 = index rule, r4 = index; r3 = 1 when allowed.
void IndexAllowedHook(rex::PPCContext& ctx, uint8_t* base, const EngineMathBuild& build, rex::PPCFunc* generated);
// r3 = object, r4 = wanted type; r3 = 1 when the object's type or an ancestor is it.
void IsOfTypeHook(rex::PPCContext& ctx, uint8_t* base, const EngineMathBuild& build, rex::PPCFunc* generated);
// r3 = result, r4 = A, r5 = B: result = A x B unless result overlaps A or B.
void MatrixMultiplyHook(rex::PPCContext& ctx, uint8_t* base, const EngineMathBuild& build,
                        rex::PPCFunc* generated);
// r3 = destination, r4 = source: 16 raw words, ascending.
void MatrixCopyHook(rex::PPCContext& ctx, uint8_t* base, const EngineMathBuild& build, rex::PPCFunc* generated);

// The pure parts, for tests and the hooks.
bool IndexAllowed(const uint8_t* base, uint32_t rule, int32_t index);
bool TypeWalkReaches(const uint8_t* base, uint32_t type, uint32_t wanted);
bool MatricesOverlap(uint32_t a, uint32_t b);

}  // namespace cvn::cvn1
