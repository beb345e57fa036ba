// The second game's hooks without a switch: audio mixer priority (row 6), save diagnostics
// (rows 9 to 14), and the menu text, title exit and player-name hooks, which have no row. The
// generated code declares the mid-function hooks it calls itself; this unit sees its
// declarations and the host's, so the two cannot part.
#include "generated/cvn2/generated_functions.h"
#include "hooks/aspect_render.h"
#include "hooks/audio_mixer_priority.h"
#include "hooks/game_text_hooks.h"
#include "hooks/save_diagnostics.h"
#include "rex/kernel_exports.h"

PPC_FUNC(sub_82A25E50) { cvn::hooks::AudioRenderHook(ctx, base, "sub_82A25E50", __imp__sub_82A25E50); }

PPC_FUNC(sub_82A4EF08) { cvn::hooks::ProfileReadHook(ctx, base, "sub_82A4EF08", __imp__sub_82A4EF08); }

PPC_FUNC(sub_82A4EF70) { cvn::hooks::ProfileWriteHook(ctx, base, "sub_82A4EF70", __imp__sub_82A4EF70); }

PPC_FUNC(sub_829AC488) { cvn::hooks::ContentCreateHook(ctx, base, "sub_829AC488", __imp__sub_829AC488); }

PPC_FUNC(sub_829AC518) { cvn::hooks::ContentCloseHook(ctx, base, "sub_829AC518", __imp__XamContentClose); }

PPC_FUNC(sub_829AC528) {
  cvn::hooks::ContentEnumerateHook(ctx, base, "sub_829AC528", __imp__XamContentCreateEnumerator);
}

PPC_FUNC(sub_829ACA80) { cvn::hooks::DeviceSelectorHook(ctx, base, "sub_829ACA80", __imp__XamShowDeviceSelectorUI); }

PPC_FUNC(sub_8239C3C8) { cvn::hooks::TextLoaderHook(ctx, base, __imp__sub_8239C3C8); }

PPC_FUNC(sub_828FCA38) { cvn::hooks::TitleExitHook(ctx, base, __imp__XamLoaderTerminateTitle); }

PPC_FUNC(sub_8260BA78) { cvn::hooks::PlayerNameHook(ctx, base, __imp__sub_8260BA78); }

