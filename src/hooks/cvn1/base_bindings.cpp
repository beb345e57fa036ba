// Written by scripts/gen_cvn1_stand_in.py from its tables; change them there.
// The base build's hooks: each guest function's family with this build's values.
#include "generated/cvn1/generated_functions.h"
#include "hooks/cvn1/cvn1_build.h"
#include "rex/kernel_exports.h"

using cvn::cvn1::kBuild;

// Each definition stands in for the guest function of that name. The `__imp__` name is the
// generated body, handed over so that the hook can still run it; AudioRenderHook, for one, ends by
// calling it.
PPC_FUNC(sub_8248A0A0) { cvn::hooks::PresentCallbackHook(ctx, base, kBuild.frame_pacing, __imp__sub_8248A0A0); }
PPC_FUNC(sub_8248A2B8) { cvn::hooks::SwapFunctionHook(ctx, base, kBuild.swap, __imp__sub_8248A2B8); }
// This hook, the present callback and the options hook share one frame_pacing record. That record
// also holds the names of this function and of sub_82111298 as strings, so the names there and
// here have to change together.
PPC_FUNC(sub_821AA278) { cvn::hooks::WorldUpdateHook(ctx, base, kBuild.frame_pacing, __imp__sub_821AA278); }
PPC_FUNC(sub_82111298) { cvn::hooks::OptionsInitHook(ctx, base, kBuild.frame_pacing, __imp__sub_82111298); }
PPC_FUNC(sub_8246C090) { cvn::hooks::FenceBeginHook(ctx, base, __imp__sub_8246C090); }
PPC_FUNC(sub_8246C240) { cvn::hooks::FencePollHook(ctx, base, kBuild.fence_wait, __imp__sub_8246C240); }
// The string is the name the hook logs under, and has to be kept equal to the function's own name
// by hand.
PPC_FUNC(sub_82494B40) { cvn::hooks::AudioRenderHook(ctx, base, "sub_82494B40", __imp__sub_82494B40); }
PPC_FUNC(sub_82827120) { cvn::hooks::GuestMemcpy(ctx, base, __imp__sub_82827120); }
PPC_FUNC(sub_82827C40) { cvn::hooks::GuestMemset(ctx, base, __imp__sub_82827C40); }
PPC_FUNC(sub_824B25C8) { cvn::hooks::ProfileReadHook(ctx, base, "sub_824B25C8", __imp__sub_824B25C8); }
// No generated body is passed here, unlike in the read hook above: this hook gets only the
// routines and addresses in kBuild.profile_write.
PPC_FUNC(sub_824B2630) { cvn::hooks::ProfileWriteRoutineHook(ctx, base, "sub_824B2630", kBuild.profile_write); }
PPC_FUNC(sub_82466A18) { cvn::hooks::ContentCreateHook(ctx, base, "sub_82466A18", __imp__sub_82466A18); }
PPC_FUNC(sub_82466A80) { cvn::hooks::ContentCloseHook(ctx, base, "sub_82466A80", __imp__sub_82466A80); }
PPC_FUNC(sub_82466A88) { cvn::hooks::ContentEnumerateHook(ctx, base, "sub_82466A88", __imp__sub_82466A88); }
PPC_FUNC(sub_82467240) { cvn::hooks::DeviceSelectorHook(ctx, base, "sub_82467240", __imp__sub_82467240); }
PPC_FUNC(sub_8248C808) { cvn::cvn1::AudioBarrierHook(ctx, base, __imp__sub_8248C808); }
// What is passed is the kernel's KeResetEvent import, not the generated body of sub_8248C688.
PPC_FUNC(sub_8248C688) { cvn::cvn1::ResetEventHook(ctx, base, __imp__KeResetEvent); }
// The move hook takes a record with a pointer to its native_memmove switch, while the copy and
// fill hooks above take none.
PPC_FUNC(sub_8282A150) { cvn::hooks::GuestMemmove(ctx, base, kBuild.memory, __imp__sub_8282A150); }
// The reference hooks and the matrix comparison share kBuild.engine, so its count offset and mask
// must fit the same objects for all of them.
PPC_FUNC(sub_82525F58) { cvn::hooks::AddRefHook(ctx, base, kBuild.engine, __imp__sub_82525F58); }
PPC_FUNC(sub_82549140) { cvn::hooks::ReleaseHook(ctx, base, kBuild.engine, __imp__sub_82549140); }
PPC_FUNC(sub_82550570) { cvn::hooks::AssignRefHook(ctx, base, kBuild.engine, __imp__sub_82550570); }
PPC_FUNC(sub_82598D98) { cvn::hooks::MatrixNearlyEqualHook(ctx, base, kBuild.engine, __imp__sub_82598D98); }
PPC_FUNC(sub_82550610) { cvn::hooks::AssignAdoptedRefHook(ctx, base, kBuild.engine, __imp__sub_82550610); }
PPC_FUNC(sub_8238D848) { cvn::cvn1::AndMasksHook(ctx, base, kBuild.engine_math, __imp__sub_8238D848); }
PPC_FUNC(sub_824E95F8) { cvn::cvn1::IndexAllowedHook(ctx, base, kBuild.engine_math, __imp__sub_824E95F8); }
PPC_FUNC(sub_82526B90) { cvn::cvn1::IsOfTypeHook(ctx, base, kBuild.engine_math, __imp__sub_82526B90); }
PPC_FUNC(sub_8259EAC8) { cvn::cvn1::MatrixMultiplyHook(ctx, base, kBuild.engine_math, __imp__sub_8259EAC8); }
PPC_FUNC(sub_82599030) { cvn::cvn1::MatrixCopyHook(ctx, base, kBuild.engine_math, __imp__sub_82599030); }
PPC_FUNC(sub_8235C6A8) { cvn::cvn1::ReleaseStringHook(ctx, base, kBuild.refcount, __imp__sub_8235C6A8); }
PPC_FUNC(sub_82374D50) { cvn::cvn1::AssignStringHook(ctx, base, kBuild.refcount, __imp__sub_82374D50); }
// This function also appears in its own record as release_resource, so a call through that pointer
// enters this hook again rather than the generated body.
PPC_FUNC(sub_8247BB10) { cvn::cvn1::ReleaseResourceHook(ctx, base, kBuild.refcount, __imp__sub_8247BB10); }
PPC_FUNC(sub_8255D6C0) { cvn::cvn1::AppendRefHook(ctx, base, kBuild.refcount, __imp__sub_8255D6C0); }
PPC_FUNC(sub_821EA3C8) { cvn::hooks::PlayerNameHook(ctx, base, __imp__sub_821EA3C8); }
PPC_FUNC(sub_823CF578) { cvn::cvn1::ExitGameItemHook(ctx, base, kBuild.dispatch, __imp__sub_823CF578); }
// Takes two functions: the generated body and the import that terminates the title.
PPC_FUNC(sub_823DC040) { cvn::cvn1::MenuCommandHook(ctx, base, kBuild.dispatch, __imp__sub_823DC040, __imp__XamLoaderTerminateTitle); }
// The four hooks from here on share kBuild.intro_skip, each using this build's functions and
// addresses from it.
PPC_FUNC(sub_82111868) { cvn::cvn1::IntroTimerHook(ctx, base, kBuild.intro_skip, __imp__sub_82111868); }
PPC_FUNC(sub_823F51E8) { cvn::cvn1::IntroExtraStepsHook(ctx, base, kBuild.intro_skip, __imp__sub_823F51E8); }
PPC_FUNC(sub_82344378) { cvn::cvn1::BootCommandHook(ctx, base, kBuild.intro_skip, __imp__sub_82344378); }
PPC_FUNC(sub_8240DC10) { cvn::cvn1::StartCommandHook(ctx, base, kBuild.intro_skip, __imp__sub_8240DC10); }

// The guest's VdSwap import thunk, which the host defines.
PPC_FUNC(__imp__VdSwap) { cvn::hooks::VdSwapHook(ctx, base); }
