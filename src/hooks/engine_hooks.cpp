/*
 * Runs the guest's reference counting and matrix compare on the host, taking arguments from the
 * context registers and leaving results there. A hook whose switch is off hands the untouched
 * context to the generated function. Counts change through one compare-exchange loop, and releases
 * go through ReleaseRef, which may call guest code. As that code can overwrite registers, the
 * hooks that still need r3 or r4 afterwards copy them into locals first.
 */
#include "hooks/engine_hooks.h"

#include <xmmintrin.h>

#include <cmath>

#include "hooks/guest_frame.h"

namespace cvn::hooks {
namespace {

constexpr uint32_t kMatrixFloats = 16;

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

// Guest words are big-endian: the arithmetic happens on the swapped value, the exchange on the
// stored bytes.
template <int kDelta>
uint32_t ChangeGuestWord(uint8_t* base, uint32_t address, uint32_t* first_read) {
  auto* word = reinterpret_cast<uint32_t*>(rex::GuestToHost(base, address));
  // A relaxed load will do, since the exchange below checks this value before anything is stored.
  uint32_t observed = __atomic_load_n(word, __ATOMIC_RELAXED);
  if (first_read != nullptr) *first_read = rex::ByteSwap(observed);
  for (;;) {
    // Guest bytes 00 20 00 02 load as 0x02002000 on a little-endian host and swap to 0x00200002. A
    // delta of -1 wraps to 0xFFFFFFFF, so the sum is 0x00200001, which swaps back to 0x01002000
    // for storing.
    const uint32_t next = rex::ByteSwap(uint32_t(rex::ByteSwap(observed) + uint32_t(kDelta)));
    // A failed exchange puts the current word into observed, so the next pass recomputes from it.
    // Acquire-release makes what other threads did before their release visible to the one that
    // destroys the object.
    if (__atomic_compare_exchange_n(word, &observed, next, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
      return rex::ByteSwap(next);
    }
  }
}

// The first call takes r3 as it stands, so whoever calls ReleaseRef must already have the object
// there.
void RunLastReferenceStep(rex::PPCContext& ctx, uint8_t* base, uint32_t object, const LastReferenceStep& step) {
  GuestFrame frame(ctx, base, step.frame_size);
  ctx.lr = step.first_link;
  step.first(ctx, base);
  // Has to come before r3 is reused for the result address.
  ctx.r4 = ctx.r3;
  ctx.r3 = Low32(ctx.r1) + step.result_offset;
  ctx.r5 = object;
  ctx.lr = step.second_link;
  step.second(ctx, base);
}

}  // namespace

uint32_t AddToGuestWord(uint8_t* base, uint32_t address, uint32_t* first_read) {
  return ChangeGuestWord<1>(base, address, first_read);
}

uint32_t SubtractFromGuestWord(uint8_t* base, uint32_t address, uint32_t* first_read) {
  return ChangeGuestWord<-1>(base, address, first_read);
}

void ReleaseRef(rex::PPCContext& ctx, uint8_t* base, uint32_t object, const EngineHookBuild& build) {
  uint32_t remembered = 0;
  // Bits outside the mask do not keep an object alive: with mask 0x7FFFF, a stored 0x00200000 is
  // count 0 and leads to destroy.
  const uint32_t count = SubtractFromGuestWord(base, object + build.count_offset, &remembered) & build.count_mask;
  if (count == 0) {
    ctx.r3 = object;
    build.destroy(ctx, base);
    return;
  }
  const std::optional<LastReferenceStep>& step = build.last_reference;
  if (step && count == 1 && (remembered & step->flag) != 0 && rex::LoadBE32(base, step->gate_address) != 0) {
    RunLastReferenceStep(ctx, base, object, *step);
  }
}

void AddRefHook(rex::PPCContext& ctx, uint8_t* base, const EngineHookBuild& build, rex::PPCFunc* generated) {
  if (!build.lockfree_refcount->on()) return generated(ctx, base);
  AddToGuestWord(base, Low32(ctx.r3) + build.count_offset);
}

void AddRefIfAnyHook(rex::PPCContext& ctx, uint8_t* base, const EngineHookBuild& build, rex::PPCFunc* generated) {
  if (!build.lockfree_refcount->on()) return generated(ctx, base);
  // Without the test, a 0 in r3 would add to the guest word at address count_offset.
  if (const uint32_t object = Low32(ctx.r3); object != 0) AddToGuestWord(base, object + build.count_offset);
}

void ReleaseHook(rex::PPCContext& ctx, uint8_t* base, const EngineHookBuild& build, rex::PPCFunc* generated) {
  if (!build.lockfree_refcount->on()) return generated(ctx, base);
  ReleaseRef(ctx, base, Low32(ctx.r3), build);
}

void AssignRefHook(rex::PPCContext& ctx, uint8_t* base, const EngineHookBuild& build, rex::PPCFunc* generated) {
  if (!build.lockfree_refcount->on()) return generated(ctx, base);
  // Both come from entry: the release below runs guest code that leaves r3 to r12 as it likes.
  const uint32_t slot = Low32(ctx.r3);
  const uint32_t incoming = Low32(ctx.r4);
  // Adding first keeps an object that is assigned to its own slot alive.
  if (incoming != 0) AddToGuestWord(base, incoming + build.count_offset);
  const uint32_t old = rex::LoadBE32(base, slot);
  // The last-reference step inside ReleaseRef expects the object in r3, which has held the slot
  // until now.
  ctx.r3 = old;
  if (old != 0) ReleaseRef(ctx, base, old, build);
  rex::StoreBE32(base, slot, incoming);
  if (build.assign_result == AssignResult::kSlot) ctx.r3 = slot;
}

// Assigning an object to the slot that already holds it drops one count, from 2 to 1 for example,
// because the slot's reference and the caller's become one.
void AssignAdoptedRefHook(rex::PPCContext& ctx, uint8_t* base, const EngineHookBuild& build,
                          rex::PPCFunc* generated) {
  if (!build.lockfree_refcount->on()) return generated(ctx, base);
  const uint32_t slot = Low32(ctx.r3);
  const uint32_t incoming = Low32(ctx.r4);
  const uint32_t old = rex::LoadBE32(base, slot);
  ctx.r3 = old;
  if (old != 0) ReleaseRef(ctx, base, old, build);
  rex::StoreBE32(base, slot, incoming);
  if (build.assign_result == AssignResult::kSlot) ctx.r3 = slot;
}

void SwapRefHook(rex::PPCContext& ctx, uint8_t* base, const EngineHookBuild& build, rex::PPCFunc* generated) {
  if (!build.lockfree_refcount->on()) return generated(ctx, base);
  const uint32_t outgoing = Low32(ctx.r3);
  const uint32_t incoming = Low32(ctx.r4);
  // Adding first matters when both are the same object: a count of 1 goes to 2 and back without
  // reaching 0.
  if (incoming != 0) AddToGuestWord(base, incoming + build.count_offset);
  if (outgoing != 0) ReleaseRef(ctx, base, outgoing, build);
}

void MatrixNearlyEqualHook(rex::PPCContext& ctx, uint8_t* base, const EngineHookBuild& build,
                           rex::PPCFunc* generated) {
  if (!build.native_engine_helpers->on()) return generated(ctx, base);
  // Comes before the subtractions so that very small differences are not flushed to zero.
  EnterScalarFloatMode(ctx);
  const uint32_t a = Low32(ctx.r3);
  const uint32_t b = Low32(ctx.r4);
  const float tolerance = rex::LoadBEFloat(base, build.tolerance_address);
  for (uint32_t i = 0; i < kMatrixFloats; ++i) {
    const float difference = std::fabs(rex::LoadBEFloat(base, b + 4 * i) - rex::LoadBEFloat(base, a + 4 * i));
    // Written as "not below" so that a NaN difference is not equal.
    if (!(difference < tolerance)) {
      ctx.r3 = 0;
      return;
    }
  }
  // Reached only when all 16 differences are below the tolerance. A tolerance of 0 cannot get
  // here, as 0 < 0 is false even for identical matrices.
  ctx.r3 = 1;
}

}  // namespace cvn::hooks
