// The first game's per-build values: one record per edition (gold and base), defined beside the
// edition's bindings. The hooks of both editions are the same code; only this record differs.
#pragma once

#include "hooks/cvn1/cvn1_switches.h"
#include "hooks/cvn1/dispatch_hooks.h"
#include "hooks/cvn1/engine_math_hooks.h"
#include "hooks/cvn1/intro_skip_hooks.h"
#include "hooks/cvn1/refcount_hooks.h"
#include "hooks/cvn1/sync_hooks.h"
#include "hooks/engine_hooks.h"
#include "hooks/frame_pacing.h"
#include "hooks/gpu_fence_wait.h"
#include "hooks/memory_hooks.h"
#include "hooks/swap_hooks.h"
#include "hooks/audio_mixer_priority.h"
#include "hooks/game_text_hooks.h"
#include "hooks/save_diagnostics.h"

namespace cvn::cvn1 {

inline constexpr uint32_t kObjectCountMask = 0x3FFFFF;

struct Cvn1Build {
  hooks::FramePacingBuild frame_pacing;
  hooks::SwapHookBuild swap;
  hooks::GpuFenceWaitBuild fence_wait;
  hooks::MemoryHookBuild memory;
  hooks::EngineHookBuild engine;
  EngineMathBuild engine_math;
  RefcountBuild refcount;
  IntroSkipBuild intro_skip;
  DispatchBuild dispatch;
  hooks::ProfileWriteRoutine profile_write;
};

// This program's build.
extern const Cvn1Build kBuild;

}  // namespace cvn::cvn1
