// Stand-in generated code of the second game: the declarations other units call.
// For a hooked guest address the generator emits the body as __imp__sub_X and leaves sub_X to
// the host, whose hook generated callers and the function table use.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "d3d_functions.h"
#include "placeholder_functions.h"
#include "rex/function_table.h"
#include "rex/ppc.h"

#define CVN2_DECLARE_PLACEHOLDER(name) PPC_EXTERN_FUNC(name);
CVN2_PLACEHOLDER_FUNCTIONS(CVN2_DECLARE_PLACEHOLDER)
#undef CVN2_DECLARE_PLACEHOLDER

// Hooked guest functions: the hooks (host) and the generated bodies.
PPC_EXTERN_FUNC(sub_82A616F0);  // memcpy
PPC_EXTERN_FUNC(sub_82A61C20);  // memset
PPC_EXTERN_FUNC(sub_82A65700);  // memmove
PPC_EXTERN_FUNC(sub_8228F700);  // add a reference
PPC_EXTERN_FUNC(sub_8228F728);  // add a reference when not 0
PPC_EXTERN_FUNC(sub_8228F638);  // release
PPC_EXTERN_FUNC(sub_822163E8);  // assign a reference slot
PPC_EXTERN_FUNC(sub_822911E0);  // swap references
PPC_EXTERN_FUNC(sub_82282660);  // matrices nearly equal
PPC_EXTERN_FUNC(__imp__sub_82A616F0);
PPC_EXTERN_FUNC(__imp__sub_82A61C20);
PPC_EXTERN_FUNC(__imp__sub_82A65700);
PPC_EXTERN_FUNC(__imp__sub_8228F700);
PPC_EXTERN_FUNC(__imp__sub_8228F728);
PPC_EXTERN_FUNC(__imp__sub_8228F638);
PPC_EXTERN_FUNC(__imp__sub_822163E8);
PPC_EXTERN_FUNC(__imp__sub_822911E0);
PPC_EXTERN_FUNC(__imp__sub_82282660);

// Guest functions the engine hooks call: object destruction and the two calls of the
// last-reference step.
PPC_EXTERN_FUNC(sub_8228F440);
PPC_EXTERN_FUNC(sub_82261A00);
PPC_EXTERN_FUNC(sub_82286D78);

namespace cvn::generated {

// Sorted by guest address, ended by {0, 0}.
extern const rex::PPCFuncMapping kGuestFunctionTable[];

// Calls of the placeholder functions.
extern std::atomic<uint32_t> g_placeholder_calls;

// A call of one of the engine's guest callees, as it arrived.
struct GuestCall {
  uint32_t function;  // guest address
  uint64_t r1, lr, r3, r4, r5;
};
// The callees' calls so far (at most the last 4096) and a way to start afresh; for tests.
std::vector<GuestCall> GuestCallLog();
void ClearGuestCallLog();
// What sub_82261A00 returns in r3 for an object: the value the step hands on in r4.
constexpr uint32_t LastReferenceFirstResult(uint32_t object) { return 0x8A000000u | (object & 0xFFFFu); }
// Guest callees leave the volatile registers r0 and r4 to r12 holding this.
inline constexpr uint64_t kClobberedRegister = 0xC10BBE2EDu;

}  // namespace cvn::generated
