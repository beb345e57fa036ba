// The second game's frame pacing (rows 0, 2, 3), swap hooks (row 1 and the VdSwap import) and
// GPU fence waits (rows 4, 5).
#include "generated/cvn2/generated_functions.h"
#include "hooks/frame_pacing.h"
#include "hooks/gpu_fence_wait.h"
#include "hooks/swap_hooks.h"

namespace {

// Connects guest functions to the shared pacing, swap and fence hooks. A hook gets a constant
// record where it takes one, and the generated body where there is one to pass. The two names in
// this record are the functions bound to WorldUpdateHook and OptionsInitHook below, so a changed
// address has to be changed in both places.
constexpr cvn::hooks::FramePacingBuild kFramePacing{
    cvn::hooks::FramePacingBuild::PresentArgument::kClearBits0xF00, 0x68C, "sub_826011D8", "sub_82533548"};
constexpr cvn::hooks::SwapHookBuild kSwap{0x829D81E0};
// Goes to the poll hook alone; FenceBeginHook takes no record.
constexpr cvn::hooks::GpuFenceWaitBuild kFenceWait{
    {{{"fence", 0x829C2CD8, 0, 2, 0}, {"ring_space", 0x829C2604, 0x3C, 1, 0}, {"ring_progress", 0x829C2560, 4, 1, 0}}},
    0x2ABD,
    0x2A90};

}  // namespace

PPC_FUNC(sub_829C6410) { cvn::hooks::PresentCallbackHook(ctx, base, kFramePacing, __imp__sub_829C6410); }

PPC_FUNC(sub_829C6A98) { cvn::hooks::SwapFunctionHook(ctx, base, kSwap, __imp__sub_829C6A98); }

PPC_FUNC(sub_826011D8) { cvn::hooks::WorldUpdateHook(ctx, base, kFramePacing, __imp__sub_826011D8); }

PPC_FUNC(sub_82533548) { cvn::hooks::OptionsInitHook(ctx, base, kFramePacing, __imp__sub_82533548); }

// Defines the import symbol itself, so no generated function is passed.
PPC_FUNC(__imp__VdSwap) { cvn::hooks::VdSwapHook(ctx, base); }

PPC_FUNC(sub_829BB820) { cvn::hooks::FenceBeginHook(ctx, base, __imp__sub_829BB820); }

PPC_FUNC(sub_829BB918) { cvn::hooks::FencePollHook(ctx, base, kFenceWait, __imp__sub_829BB918); }
