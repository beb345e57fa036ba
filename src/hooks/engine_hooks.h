// Engine reference counts and the 4x4 matrix compare. The engine changes its counts inside a
// guest interrupt-disabled section, which generated code turns into the runtime's global
// critical region; these hooks make each change one compare-exchange on the same guest word,
// so both paths may run at once on the same objects.
#pragma once

#include <xmmintrin.h>

#include <cstdint>
#include <optional>

#include "hooks/hook_switch.h"
#include "rex/ppc.h"

namespace cvn::hooks {

// The engine's extra step for flagged objects whose count drops to 1: two guest calls in a
// frame of their own, as the generated release makes them.
struct LastReferenceStep {
  uint32_t flag;          // bit of the remembered count word that marks such objects
  uint32_t gate_address;  // guest word; the step runs only while it is not 0
  uint32_t frame_size;
  rex::PPCFunc* first;    // called with r3 = the object
  uint32_t first_link;
  rex::PPCFunc* second;   // called with r4 = first's r3, r3 = r1 + result_offset, r5 = the object
  uint32_t second_link;
  uint32_t result_offset;
};

// What the assign hook leaves in r3.
enum class AssignResult { kSlot, kOldObject };

// One game build's values for the engine hooks.
struct EngineHookBuild {
  const HookSwitch* lockfree_refcount;
  const HookSwitch* native_engine_helpers;
  uint32_t count_offset;  // of the count word in an object
  uint32_t count_mask;    // the count's bits of the word
  rex::PPCFunc* destroy;  // called with r3 = the object when its count reaches 0
  std::optional<LastReferenceStep> last_reference;
  AssignResult assign_result;
  uint32_t tolerance_address;  // big-endian float of the matrix compare
};

// Adds 1 to, or subtracts 1 from, the whole big-endian word at `address` by a compare-exchange
// loop; returns the value stored. `first_read`, when given, receives the word as first read.
uint32_t AddToGuestWord(uint8_t* base, uint32_t address, uint32_t* first_read = nullptr);
uint32_t SubtractFromGuestWord(uint8_t* base, uint32_t address, uint32_t* first_read = nullptr);

// The release worker: no switch of its own.
void ReleaseRef(rex::PPCContext& ctx, uint8_t* base, uint32_t object, const EngineHookBuild& build);

// The hooks, given the generated function of their own guest address for the fallback.
// r3 object.
void AddRefHook(rex::PPCContext& ctx, uint8_t* base, const EngineHookBuild& build, rex::PPCFunc* generated);
// r3 object or 0.
void AddRefIfAnyHook(rex::PPCContext& ctx, uint8_t* base, const EngineHookBuild& build, rex::PPCFunc* generated);
// r3 object.
void ReleaseHook(rex::PPCContext& ctx, uint8_t* base, const EngineHookBuild& build, rex::PPCFunc* generated);
// r3 slot address, r4 new object or 0.
void AssignRefHook(rex::PPCContext& ctx, uint8_t* base, const EngineHookBuild& build, rex::PPCFunc* generated);
// As AssignRefHook, but the slot takes over the new object's reference: no count is added.
void AssignAdoptedRefHook(rex::PPCContext& ctx, uint8_t* base, const EngineHookBuild& build,
                          rex::PPCFunc* generated);
// r3 outgoing object or 0, r4 incoming object or 0.
void SwapRefHook(rex::PPCContext& ctx, uint8_t* base, const EngineHookBuild& build, rex::PPCFunc* generated);
// r3, r4 matrices of 16 big-endian floats; r3 = 1 when every |b - a| is below the tolerance.
void MatrixNearlyEqualHook(rex::PPCContext& ctx, uint8_t* base, const EngineHookBuild& build,
                           rex::PPCFunc* generated);

// Scalar floating-point mode of the generated functions: when the context's control word has
// flush-to-zero or denormals-are-zero set, clear both there and load the host's control
// register with it (all exceptions masked). Inline: the setters that need it are a handful of
// instructions themselves.
inline constexpr uint32_t kFlushToZeroAndDenormalsAreZero = 0x8040;
inline constexpr uint32_t kAllExceptionsMasked = 0x1F80;
inline void EnterScalarFloatMode(rex::PPCContext& ctx) {
  if ((ctx.fpscr & kFlushToZeroAndDenormalsAreZero) == 0) return;
  ctx.fpscr &= ~kFlushToZeroAndDenormalsAreZero;
  _mm_setcsr(ctx.fpscr | kAllExceptionsMasked);
}

}  // namespace cvn::hooks
