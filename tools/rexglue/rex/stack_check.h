#pragma once

// The kit's guest stack check: generated code runs it before it lowers r1 by a frame.

#include <cstdint>
#include <functional>

#include "rex/ppc.h"

namespace rex::ppc {

// Ends the process with a fatal log line when `new_r1` is not above the thread's stack limit
// (the big-endian word at r13 + 0x74); no check when r13 or that word is 0.
void stack_bounds_check(PPCContext& ctx, uint8_t* base, uint32_t new_r1);

// Test seam: called with the new r1 instead of ending the process on a failed check. Null: end.
void SetStackCheckFailureHandler(std::function<void(uint32_t new_r1, uint32_t limit)> handler);

}  // namespace rex::ppc
