// The first game's string, D3D resource and object-list reference counts, changed lock-free by
// one compare-exchange on the guest word; only the work after a count reaches 0 (freeing,
// destroying, growing a list) runs the guest's own routines. Object counts (release and both
// assignments) are the shared engine hooks with this game's values.
#pragma once

#include <cstdint>

#include "hooks/guest_frame.h"
#include "hooks/hook_switch.h"
#include "rex/ppc.h"

namespace cvn::cvn1 {

// One build's values for these hooks.
struct RefcountBuild {
  const hooks::HookSwitch* string_and_resource_refs;
  rex::PPCFunc* string_free;                  // r3 = the word at text - 8
  hooks::GuestRoutine string_assign_first;    // with the registers as they came in
  hooks::GuestRoutine string_assign_second;   // r4 = source; returns the new text in r3
  uint32_t string_free_link;                  // the free call inside the assignment
  hooks::GuestRoutine resource_destroy;       // r3 = resource
  uint32_t dependent_release_link;
  rex::PPCFunc* release_resource;             // the hook itself, for a dependent resource
  hooks::GuestRoutine list_grow;              // r3 = list, r4 = count + 1, r5 = 4
};

inline constexpr uint32_t kStringAssignFrame = 112;
inline constexpr uint32_t kReleaseResourceFrame = 96;
inline constexpr uint32_t kAppendRefFrame = 112;

// r3 = slot holding a text pointer.
void ReleaseStringHook(rex::PPCContext& ctx, uint8_t* base, const RefcountBuild& build, rex::PPCFunc* generated);
// r3 = slot, r4 = source string; r3 = slot on return.
void AssignStringHook(rex::PPCContext& ctx, uint8_t* base, const RefcountBuild& build, rex::PPCFunc* generated);
// r3 = resource; r3 = the new count, or 0 when the resource was destroyed.
void ReleaseResourceHook(rex::PPCContext& ctx, uint8_t* base, const RefcountBuild& build,
                         rex::PPCFunc* generated);
// r3 = object list, r4 = object or 0.
void AppendRefHook(rex::PPCContext& ctx, uint8_t* base, const RefcountBuild& build, rex::PPCFunc* generated);

}  // namespace cvn::cvn1
