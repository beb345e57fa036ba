#include "hooks/cvn1/sync_hooks.h"

#include <immintrin.h>

#include <array>
#include <atomic>
#include <thread>

#include "rex/kernel.h"

namespace cvn::cvn1 {
namespace {

constexpr uint32_t kEnabledWord = 0x130;
constexpr uint32_t kParticipantWords = 0x134;
constexpr uint32_t kParticipants = 6;
constexpr uint32_t kHardwareThreadByte = 0x10C;
constexpr uint64_t kArrivalMask = 0xFF;
constexpr uint32_t kEventType = 0;
constexpr uint32_t kEventSignal = 4;
constexpr uint32_t kEventTag = 8;
constexpr uint32_t kRexTag = 0x52455800;  // "REX\0"

struct BarrierSlot {
  std::atomic<uint32_t> key{0};
  std::atomic<uint64_t> state{0};  // generation << 8 | arrival mask
};
std::array<BarrierSlot, kBarrierSlots> g_slots;

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

BarrierSlot* ClaimSlot(uint32_t key) {
  for (BarrierSlot& slot : g_slots) {
    uint32_t seen = slot.key.load();
    if (seen == 0 && slot.key.compare_exchange_strong(seen, key)) return &slot;
    if (seen == key) return &slot;
  }
  return nullptr;
}

uint32_t ParticipantMask(const uint8_t* base, uint32_t owner) {
  uint32_t mask = 0;
  for (uint32_t n = 0; n < kParticipants; ++n) {
    if (rex::LoadBE32(base, owner + kParticipantWords + 4 * n) != 0) mask |= 1u << n;
  }
  return mask;
}

bool StopRequested() {
  const rex::system::KernelState* state = rex::system::kernel_state();
  return state != nullptr && state->stop_requested();
}

void WaitForGeneration(const BarrierSlot& slot, uint64_t generation) {
  if ((slot.state.load(std::memory_order_acquire) >> 8) != generation) return;
  for (uint64_t round = 1;; ++round) {
    if (round % kBarrierYieldInterval != 0) {
      _mm_pause();
    } else {
      if (StopRequested()) return;
      std::this_thread::yield();
    }
    if ((slot.state.load(std::memory_order_acquire) >> 8) != generation) return;
  }
}

}  // namespace

void AudioBarrierHook(rex::PPCContext& ctx, uint8_t* base, rex::PPCFunc* generated) {
  const uint32_t owner = Low32(ctx.r3);
  if (rex::LoadBE32(base, owner + kEnabledWord) == 0) return;
  const uint32_t thread = rex::LoadBE8(base, Low32(ctx.r13) + kHardwareThreadByte);
  if (thread > 7) return generated(ctx, base);
  BarrierSlot* slot = ClaimSlot(Low32(ctx.r4));
  if (slot == nullptr) return generated(ctx, base);
  const uint64_t participants = ParticipantMask(base, owner);
  uint64_t old = slot->state.load();
  uint64_t next;
  do {
    const uint64_t arrived = (old & kArrivalMask) | (1u << thread);
    const uint64_t generation = old >> 8;
    next = (arrived & participants) == participants ? (generation + 1) << 8 : (generation << 8) | arrived;
  } while (!slot->state.compare_exchange_weak(old, next));
  if ((next >> 8) != (old >> 8)) return;
  WaitForGeneration(*slot, old >> 8);
}

void ResetEventHook(rex::PPCContext& ctx, uint8_t* base, rex::PPCFunc* reset_event) {
  const uint32_t event = Low32(ctx.r3);
  ctx.r11 = 0;
  rex::StoreBE32(base, event + kEventSignal, 0);
  if (rex::LoadBE8(base, event + kEventType) > 1 || rex::LoadBE32(base, event + kEventTag) != kRexTag) return;
  reset_event(ctx, base);
  ctx.r3 = event;
  ctx.r11 = 0;
}

uint32_t BarrierSlotKey(uint32_t slot) { return g_slots[slot].key.load(); }
uint64_t BarrierSlotState(uint32_t slot) { return g_slots[slot].state.load(); }
#if defined(CVN_TEST_SEAMS)
void ResetBarrierSlotsForTest() {
  for (BarrierSlot& slot : g_slots) {
    slot.key.store(0);
    slot.state.store(0);
  }
}
#endif

}  // namespace cvn::cvn1
