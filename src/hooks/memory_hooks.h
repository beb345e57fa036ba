// The guest C library's memcpy, memmove and memset run as the host's routines wherever the
// ranges are flat guest memory; everything else goes to the generated function, which reaches
// memory-mapped I/O through the runtime. The copy hooks leave the guest routines' one stack
// side effect (r3 stored at r1 - 8).
#pragma once

#include <cstdint>

#include "hooks/hook_switch.h"
#include "rex/memory.h"
#include "rex/ppc.h"

namespace cvn::hooks {

// One game build's values for the memory hooks.
struct MemoryHookBuild {
  const HookSwitch* native_memmove;  // memmove runs natively only while this is on
};

// A range of n > 0 bytes at `start` is flat when it does not wrap, does not cross 0xE0000000,
// a handler exists and no 64 KiB page from the first to the last byte has an I/O range.
bool IsFlatGuestRange(const rex::runtime::MMIOHandler* handler, uint32_t start, uint32_t length);

// The hooks, given the generated function of their own guest address for the fallback.
// r3 destination, r4 source (memset: fill byte), r5 length; r3 is left as it was.
void GuestMemcpy(rex::PPCContext& ctx, uint8_t* base, rex::PPCFunc* generated);
void GuestMemmove(rex::PPCContext& ctx, uint8_t* base, const MemoryHookBuild& build, rex::PPCFunc* generated);
void GuestMemset(rex::PPCContext& ctx, uint8_t* base, rex::PPCFunc* generated);

}  // namespace cvn::hooks
