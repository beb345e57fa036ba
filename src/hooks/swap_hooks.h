// Every frame the game presents goes through the guest kernel's VdSwap. The host defines that
// import itself, so each counted present is paced and feeds the frame statistics; the game's own
// swap function is hooked to recognise the one call site whose swaps are neither.
#pragma once

#include <cstdint>

#include "rex/ppc.h"

namespace cvn::hooks {

struct SwapHookBuild {
  uint32_t uncounted_caller_link;  // the guest return address of the swap that is not counted
};

// The game's swap function.
void SwapFunctionHook(rex::PPCContext& ctx, uint8_t* base, const SwapHookBuild& build, rex::PPCFunc* generated);
// The body of __imp__VdSwap.
void VdSwapHook(rex::PPCContext& ctx, uint8_t* base);
// Passes the guest call (r3 to r10, the words at r1 + 84 and r1 + 92) on to the kernel.
void ForwardVdSwap(rex::PPCContext& ctx, uint8_t* base);

}  // namespace cvn::hooks
