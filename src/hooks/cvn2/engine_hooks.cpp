// The second game's reference-count hooks (rows 16, 17, 18, 20, 21) and matrix compare (row 19).
#include "generated/cvn2/generated_functions.h"
#include "hooks/cvn2/cvn2_hooks.h"

namespace cvn::cvn2 {

// Points six guest functions at the shared reference-count and matrix hooks, handing each the same
// build record and its own generated body for when the switch is off. The word at object + 4 holds
// both the count (low 19 bits) and the last-reference flag (bit 21). Releasing 0x00200002 stores
// 0x00200001: the masked count is 1 and the flag was set, so the two guest calls run if the gate
// word is not 0.
const hooks::EngineHookBuild kEngineHookBuild{
    .lockfree_refcount = &g_hook_switches.lockfree_refcount,
    .native_engine_helpers = &g_hook_switches.native_engine_helpers,
    .count_offset = 4,
    .count_mask = 0x7FFFF,
    .destroy = sub_8228F440,
    .last_reference =
        hooks::LastReferenceStep{
            .flag = 0x00200000,
            .gate_address = 0x8336CBF4,
            .frame_size = 112,
            .first = sub_82261A00,
            .first_link = 0x8228F6CC,
            .second = sub_82286D78,
            .second_link = 0x8228F6DC,
            .result_offset = 80,
        },
    .assign_result = hooks::AssignResult::kSlot,
    .tolerance_address = 0x8213BE64,
};

}  // namespace cvn::cvn2

using cvn::cvn2::kEngineHookBuild;

PPC_FUNC(sub_8228F700) { cvn::hooks::AddRefHook(ctx, base, kEngineHookBuild, __imp__sub_8228F700); }

PPC_FUNC(sub_8228F728) { cvn::hooks::AddRefIfAnyHook(ctx, base, kEngineHookBuild, __imp__sub_8228F728); }

PPC_FUNC(sub_8228F638) { cvn::hooks::ReleaseHook(ctx, base, kEngineHookBuild, __imp__sub_8228F638); }

PPC_FUNC(sub_822163E8) { cvn::hooks::AssignRefHook(ctx, base, kEngineHookBuild, __imp__sub_822163E8); }

PPC_FUNC(sub_822911E0) { cvn::hooks::SwapRefHook(ctx, base, kEngineHookBuild, __imp__sub_822911E0); }

PPC_FUNC(sub_82282660) {
  cvn::hooks::MatrixNearlyEqualHook(ctx, base, kEngineHookBuild, __imp__sub_82282660);
}
