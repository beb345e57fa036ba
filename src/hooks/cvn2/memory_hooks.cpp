// The second game's memcpy (row 7), memset (row 8) and memmove (row 15).
#include "generated/cvn2/generated_functions.h"
#include "hooks/cvn2/cvn2_hooks.h"

namespace cvn::cvn2 {

const hooks::MemoryHookBuild kMemoryHookBuild{&g_hook_switches.memory.native_memmove};

}  // namespace cvn::cvn2

PPC_FUNC(sub_82A616F0) { cvn::hooks::GuestMemcpy(ctx, base, __imp__sub_82A616F0); }

PPC_FUNC(sub_82A61C20) { cvn::hooks::GuestMemset(ctx, base, __imp__sub_82A61C20); }

PPC_FUNC(sub_82A65700) {
  cvn::hooks::GuestMemmove(ctx, base, cvn::cvn2::kMemoryHookBuild, __imp__sub_82A65700);
}
