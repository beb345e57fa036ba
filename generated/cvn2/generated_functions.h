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
#include "rex/runtime.h"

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

// The stand-in of the game's main loop, one frame per call: options once, a world update, a
// seeded spread of the game's work through the function table, the present callback with the
// game's own vertical-blank interval, and the swap.
PPC_EXTERN_FUNC(sub_821F0100);
// The back-buffer set-up and the device creation, where the aspect hooks sit.
PPC_EXTERN_FUNC(sub_8252D400);
PPC_EXTERN_FUNC(sub_82271DF8);
// The player record set-up, where the player-name copy sits.
PPC_EXTERN_FUNC(sub_82919468);

// Frame pacing and swap: present callback, swap function, world update, options initialisation,
// and the kernel import VdSwap, which the host defines.
PPC_EXTERN_FUNC(sub_829C6410);
PPC_EXTERN_FUNC(sub_829C6A98);
PPC_EXTERN_FUNC(sub_826011D8);
PPC_EXTERN_FUNC(sub_82533548);
PPC_EXTERN_FUNC(__imp__sub_829C6410);
PPC_EXTERN_FUNC(__imp__sub_829C6A98);
PPC_EXTERN_FUNC(__imp__sub_826011D8);
PPC_EXTERN_FUNC(__imp__sub_82533548);
PPC_EXTERN_FUNC(__imp__VdSwap);

// GPU fence waits: the begin of a wait and the poll.
PPC_EXTERN_FUNC(sub_829BB820);
PPC_EXTERN_FUNC(sub_829BB918);
PPC_EXTERN_FUNC(__imp__sub_829BB820);
PPC_EXTERN_FUNC(__imp__sub_829BB918);

// Hooks without a switch: audio mixer callback, save diagnostics, menu text, title exit and
// player names. The import thunks (829AC518, 829AC528, 829ACA80, 828FCA38) have no generated
// body: their hooks call the kernel exports.
PPC_EXTERN_FUNC(sub_82A25E50);  // audio mixer callback
PPC_EXTERN_FUNC(sub_82A4EF08);  // profile settings read
PPC_EXTERN_FUNC(sub_82A4EF70);  // profile settings write
PPC_EXTERN_FUNC(sub_829AC488);  // content create
PPC_EXTERN_FUNC(sub_829AC518);  // import thunk: XamContentClose
PPC_EXTERN_FUNC(sub_829AC528);  // import thunk: XamContentCreateEnumerator
PPC_EXTERN_FUNC(sub_829ACA80);  // import thunk: XamShowDeviceSelectorUI
PPC_EXTERN_FUNC(sub_8239C3C8);  // menu text loader
PPC_EXTERN_FUNC(sub_828FCA38);  // import thunk: XamLoaderTerminateTitle
PPC_EXTERN_FUNC(sub_8260BA78);  // name of a local player
PPC_EXTERN_FUNC(__imp__sub_82A25E50);
PPC_EXTERN_FUNC(__imp__sub_82A4EF08);
PPC_EXTERN_FUNC(__imp__sub_82A4EF70);
PPC_EXTERN_FUNC(__imp__sub_829AC488);
PPC_EXTERN_FUNC(__imp__sub_8239C3C8);
PPC_EXTERN_FUNC(__imp__sub_8260BA78);

// The host's mid-function hooks inside generated bodies, declared here as the code generator
// declares them from its configuration: in the back-buffer set-up (r11 x r10, then f13), the
// device creation (r7 x r8) and the player record set-up (r31 the record, r28 the player).
extern "C" void cvn_aspect_back_buffer(uint64_t* r11, uint64_t* r10);
extern "C" void cvn_aspect_display_aspect(double* f13);
extern "C" void cvn_upscale_device_back_buffer(uint64_t* r7, uint64_t* r8);
namespace cvn::hooks {
void CopyPlayerNameToRecord(uint64_t* r31, uint64_t* r28);
}  // namespace cvn::hooks

// Guest functions the engine hooks call: object destruction and the two calls of the
// last-reference step.
PPC_EXTERN_FUNC(sub_8228F440);
PPC_EXTERN_FUNC(sub_82261A00);
PPC_EXTERN_FUNC(sub_82286D78);

namespace cvn::generated {

// Sorted by guest address, ended by {0, 0}.
extern const rex::PPCFuncMapping kGuestFunctionTable[];
// The generated body of every hooked guest function that has one, ended by {0, 0}.
extern const rex::PPCFuncMapping kGeneratedBodies[];
// The image: code base and size, image base and size, and the function table.
extern const rex::PPCImageInfo kImageInfo;
// The guest function the kit stand-in runs as the game's frame.
inline constexpr uint32_t kStandInEntry = 0x821F0100;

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


// The status the stand-in bodies of 82A4EF08, 82A4EF70 and 829AC488 return in r3 (0 until set),
// and the calls of the audio mixer callback; for tests.
void SetStubStatus(uint32_t function, uint32_t status);
uint32_t StubStatus(uint32_t function);
extern std::atomic<uint32_t> g_audio_callbacks;
// The r3 the stand-in present callback last received, and the world update's stand-in frame
// step (seconds) that its body writes at +0x68C at its first call on a thread (later calls the
// real time since the previous one, at most 0.1 s).
extern std::atomic<uint64_t> g_last_present_argument;
inline constexpr float kStandInFrameStep = 1.0f / 30.0f;
// Where the stand-in player-name body keeps the default names: 16 bytes per player.
inline constexpr uint32_t kDefaultPlayerNames = 0x82010000u;

}  // namespace cvn::generated
