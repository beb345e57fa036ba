// Written by scripts/gen_cvn1_stand_in.py from its tables; change them there.
// The gold build's hooks: each guest function's family with this build's values.
#include "generated/cvn1-gold/generated_functions.h"
#include "hooks/cvn1/cvn1_build.h"
#include "rex/kernel_exports.h"

using cvn::cvn1::kBuild;

// Defines the host function for each hooked guest address, so a guest call to that address runs a
// shared hook with this build's values. Most bindings pass ctx, base, a part of kBuild and the
// __imp__ symbol, which is the generated body the hook can fall back to. That argument has to be
// the __imp__ name: the plain sub_ name is the function being defined, and passing it would send
// the fallback into the hook again. The address in the body's name must match the one being bound,
// which the compiler does not check.
PPC_FUNC(sub_82497D00) { cvn::hooks::PresentCallbackHook(ctx, base, kBuild.frame_pacing, __imp__sub_82497D00); }
PPC_FUNC(sub_82498340) { cvn::hooks::SwapFunctionHook(ctx, base, kBuild.swap, __imp__sub_82498340); }
PPC_FUNC(sub_821BAE40) { cvn::hooks::WorldUpdateHook(ctx, base, kBuild.frame_pacing, __imp__sub_821BAE40); }
PPC_FUNC(sub_821212A8) { cvn::hooks::OptionsInitHook(ctx, base, kBuild.frame_pacing, __imp__sub_821212A8); }
PPC_FUNC(sub_824844C0) { cvn::hooks::FenceBeginHook(ctx, base, __imp__sub_824844C0); }
PPC_FUNC(sub_82484670) { cvn::hooks::FencePollHook(ctx, base, kBuild.fence_wait, __imp__sub_82484670); }
// Hooks that take a string get the bound function's own symbol; it is a separate copy of the name
// and has to be changed together with it.
PPC_FUNC(sub_824AF110) { cvn::hooks::AudioRenderHook(ctx, base, "sub_824AF110", __imp__sub_824AF110); }
PPC_FUNC(sub_828564E0) { cvn::hooks::GuestMemcpy(ctx, base, __imp__sub_828564E0); }
PPC_FUNC(sub_82857020) { cvn::hooks::GuestMemset(ctx, base, __imp__sub_82857020); }
PPC_FUNC(sub_824CB818) { cvn::hooks::ProfileReadHook(ctx, base, "sub_824CB818", __imp__sub_824CB818); }
// No generated body is passed, so what this hook calls has to come from kBuild.profile_write.
PPC_FUNC(sub_824CB880) { cvn::hooks::ProfileWriteRoutineHook(ctx, base, "sub_824CB880", kBuild.profile_write); }
PPC_FUNC(sub_8247EDF0) { cvn::hooks::ContentCreateHook(ctx, base, "sub_8247EDF0", __imp__sub_8247EDF0); }
PPC_FUNC(sub_8247EE58) { cvn::hooks::ContentCloseHook(ctx, base, "sub_8247EE58", __imp__sub_8247EE58); }
PPC_FUNC(sub_8247EE60) { cvn::hooks::ContentEnumerateHook(ctx, base, "sub_8247EE60", __imp__sub_8247EE60); }
PPC_FUNC(sub_8247F6C8) { cvn::hooks::DeviceSelectorHook(ctx, base, "sub_8247F6C8", __imp__sub_8247F6C8); }
PPC_FUNC(sub_824A6BA8) { cvn::cvn1::AudioBarrierHook(ctx, base, __imp__sub_824A6BA8); }
// The fallback argument is the kernel's KeResetEvent import, not the generated body of
// sub_8282DE78.
PPC_FUNC(sub_8282DE78) { cvn::cvn1::ResetEventHook(ctx, base, __imp__KeResetEvent); }
// Takes no generated body either: the dispatch values, with the table address among them, are all
// it gets beside the registers.
PPC_FUNC(sub_82839360) { cvn::cvn1::IndirectTailCallHook(ctx, base, kBuild.dispatch); }
PPC_FUNC(sub_82859500) { cvn::hooks::GuestMemmove(ctx, base, kBuild.memory, __imp__sub_82859500); }
// The four reference hooks and the matrix comparison read the same kBuild.engine, so a changed
// count offset or mask there reaches them together.
PPC_FUNC(sub_82540AE0) { cvn::hooks::AddRefHook(ctx, base, kBuild.engine, __imp__sub_82540AE0); }
PPC_FUNC(sub_82563BB8) { cvn::hooks::ReleaseHook(ctx, base, kBuild.engine, __imp__sub_82563BB8); }
PPC_FUNC(sub_8256B0D0) { cvn::hooks::AssignRefHook(ctx, base, kBuild.engine, __imp__sub_8256B0D0); }
PPC_FUNC(sub_825B3330) { cvn::hooks::MatrixNearlyEqualHook(ctx, base, kBuild.engine, __imp__sub_825B3330); }
PPC_FUNC(sub_8256B170) { cvn::hooks::AssignAdoptedRefHook(ctx, base, kBuild.engine, __imp__sub_8256B170); }
// Two switches sit in kBuild.engine_math: this hook and IndexAllowedHook test
// native_engine_helpers, the next three test native_engine_matrix_and_type.
PPC_FUNC(sub_823A2C20) { cvn::cvn1::AndMasksHook(ctx, base, kBuild.engine_math, __imp__sub_823A2C20); }
PPC_FUNC(sub_825027A8) { cvn::cvn1::IndexAllowedHook(ctx, base, kBuild.engine_math, __imp__sub_825027A8); }
PPC_FUNC(sub_82541718) { cvn::cvn1::IsOfTypeHook(ctx, base, kBuild.engine_math, __imp__sub_82541718); }
PPC_FUNC(sub_825B9288) { cvn::cvn1::MatrixMultiplyHook(ctx, base, kBuild.engine_math, __imp__sub_825B9288); }
PPC_FUNC(sub_825B35C8) { cvn::cvn1::MatrixCopyHook(ctx, base, kBuild.engine_math, __imp__sub_825B35C8); }
PPC_FUNC(sub_82371918) { cvn::cvn1::ReleaseStringHook(ctx, base, kBuild.refcount, __imp__sub_82371918); }
PPC_FUNC(sub_82389FE0) { cvn::cvn1::AssignStringHook(ctx, base, kBuild.refcount, __imp__sub_82389FE0); }
// kBuild.refcount.release_resource names this same function, so a release made through that field
// enters this hook and not the generated body directly.
PPC_FUNC(sub_82494898) { cvn::cvn1::ReleaseResourceHook(ctx, base, kBuild.refcount, __imp__sub_82494898); }
PPC_FUNC(sub_82578180) { cvn::cvn1::AppendRefHook(ctx, base, kBuild.refcount, __imp__sub_82578180); }
PPC_FUNC(sub_821FB9F8) { cvn::hooks::PlayerNameHook(ctx, base, __imp__sub_821FB9F8); }
PPC_FUNC(sub_823E5290) { cvn::cvn1::ExitGameItemHook(ctx, base, kBuild.dispatch, __imp__sub_823E5290); }
// Needs two host functions: the generated body and, last, the kernel import that terminates the
// title.
PPC_FUNC(sub_823F1F78) { cvn::cvn1::MenuCommandHook(ctx, base, kBuild.dispatch, __imp__sub_823F1F78, __imp__XamLoaderTerminateTitle); }
PPC_FUNC(sub_82121898) { cvn::cvn1::IntroTimerHook(ctx, base, kBuild.intro_skip, __imp__sub_82121898); }
PPC_FUNC(sub_8240B8B8) { cvn::cvn1::IntroExtraStepsHook(ctx, base, kBuild.intro_skip, __imp__sub_8240B8B8); }
PPC_FUNC(sub_82358780) { cvn::cvn1::BootCommandHook(ctx, base, kBuild.intro_skip, __imp__sub_82358780); }
PPC_FUNC(sub_82424738) { cvn::cvn1::StartCommandHook(ctx, base, kBuild.intro_skip, __imp__sub_82424738); }

// The guest's VdSwap import thunk, which the host defines.
PPC_FUNC(__imp__VdSwap) { cvn::hooks::VdSwapHook(ctx, base); }
