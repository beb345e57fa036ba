// Reference models of the second game's engine helpers as the generator translates them: the
// count word changes inside the guest's interrupt-disabled section (the runtime's global
// critical region), and the guest callees that the release path reaches.
#include <cmath>
#include <deque>
#include <mutex>

#include <xmmintrin.h>

#include "generated_functions.h"
#include "rex/thread_state.h"

namespace {

constexpr uint32_t kCountMask = 0x7FFFF;
constexpr uint32_t kLastReferenceFlag = 0x00200000;
constexpr uint32_t kLastReferenceGate = 0x8336CBF4;
constexpr uint32_t kTolerance = 0x8213BE64;

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

// The guest's lwarx/stwcx. loop, run with interrupts disabled. Returns {first read, stored}.
struct WordChange {
  uint32_t before;
  uint32_t after;
};
WordChange ChangeCountLocked(uint8_t* base, uint32_t object, int32_t delta) {
  std::lock_guard lock(rex::thread::global_critical_region::mutex());
  auto* word = reinterpret_cast<uint32_t*>(rex::GuestToHost(base, object + 4));
  uint32_t raw = __atomic_load_n(word, __ATOMIC_RELAXED);
  const uint32_t before = rex::ByteSwap(raw);
  uint32_t next;
  do {
    next = rex::ByteSwap(uint32_t(rex::ByteSwap(raw) + uint32_t(delta)));
  } while (!__atomic_compare_exchange_n(word, &raw, next, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
  return {before, rex::ByteSwap(next)};
}

std::mutex g_log_mutex;
std::deque<cvn::generated::GuestCall> g_log;  // the last 4096 calls

void RecordCall(uint32_t function, const rex::PPCContext& ctx) {
  std::lock_guard lock(g_log_mutex);
  if (g_log.size() >= 4096) g_log.pop_front();
  g_log.push_back({function, ctx.r1, ctx.lr, ctx.r3, ctx.r4, ctx.r5});
}

// Guest code leaves the volatile registers as it likes.
void ClobberVolatileRegisters(rex::PPCContext& ctx) {
  for (uint64_t* r : {&ctx.r0, &ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7, &ctx.r8, &ctx.r9, &ctx.r10, &ctx.r11, &ctx.r12}) {
    *r = cvn::generated::kClobberedRegister;
  }
}

}  // namespace

namespace cvn::generated {

std::vector<GuestCall> GuestCallLog() {
  std::lock_guard lock(g_log_mutex);
  return {g_log.begin(), g_log.end()};
}

void ClearGuestCallLog() {
  std::lock_guard lock(g_log_mutex);
  g_log.clear();
}

}  // namespace cvn::generated

// Destroys the object in r3.
PPC_FUNC(sub_8228F440) {
  RecordCall(0x8228F440, ctx);
  ClobberVolatileRegisters(ctx);
  ctx.r3 = 0;
}

// First call of the last-reference step: r3 the object; returns a value for the second. The game
// marks the object as left with its last reference (the stand-in counts the marks in the
// object's word at +16), so a step that did not run shows in the object.
PPC_FUNC(sub_82261A00) {
  RecordCall(0x82261A00, ctx);
  const uint32_t object = Low32(ctx.r3);
  if (object != 0) rex::StoreBE32(base, object + 16, rex::LoadBE32(base, object + 16) + 1);
  ClobberVolatileRegisters(ctx);
  ctx.r3 = cvn::generated::LastReferenceFirstResult(object);
}

// Second call: r3 a result block in the caller's frame, r4 the first call's result, r5 the
// object.
PPC_FUNC(sub_82286D78) {
  RecordCall(0x82286D78, ctx);
  ClobberVolatileRegisters(ctx);
  ctx.r3 = 0;
}

PPC_FUNC_IMPL(__imp__sub_8228F700) { ChangeCountLocked(base, Low32(ctx.r3), +1); }

PPC_FUNC_IMPL(__imp__sub_8228F728) {
  if (Low32(ctx.r3) != 0) ChangeCountLocked(base, Low32(ctx.r3), +1);
}

PPC_FUNC_IMPL(__imp__sub_8228F638) {
  const uint32_t object = Low32(ctx.r3);
  const WordChange change = ChangeCountLocked(base, object, -1);
  const uint32_t count = change.after & kCountMask;
  if (count == 0) {
    ctx.r3 = object;
    sub_8228F440(ctx, base);
    return;
  }
  if (count != 1 || (change.before & kLastReferenceFlag) == 0 || rex::LoadBE32(base, kLastReferenceGate) == 0) {
    return;
  }
  // stwu r1,-112(r1) / mflr ... / bl / bl / addi r1,r1,112 / mtlr.
  const uint64_t saved_r1 = ctx.r1;
  const uint64_t saved_lr = ctx.lr;
  ctx.r1 = Low32(ctx.r1) - 112;
  rex::StoreBE32(base, Low32(ctx.r1), Low32(saved_r1));
  ctx.lr = 0x8228F6CC;
  sub_82261A00(ctx, base);
  ctx.r4 = ctx.r3;
  ctx.r3 = Low32(ctx.r1) + 80;
  ctx.r5 = object;
  ctx.lr = 0x8228F6DC;
  sub_82286D78(ctx, base);
  ctx.r1 = saved_r1;
  ctx.lr = saved_lr;
}

// The slot and the new object live in non-volatile registers across the release call.
PPC_FUNC_IMPL(__imp__sub_822163E8) {
  const uint32_t slot = Low32(ctx.r3);
  const uint32_t incoming = Low32(ctx.r4);
  if (incoming != 0) ChangeCountLocked(base, incoming, +1);
  const uint32_t old = rex::LoadBE32(base, slot);
  ctx.r3 = old;
  if (old != 0) sub_8228F638(ctx, base);
  rex::StoreBE32(base, slot, incoming);
  ctx.r3 = slot;
}

PPC_FUNC_IMPL(__imp__sub_822911E0) {
  const uint32_t outgoing = Low32(ctx.r3);
  const uint32_t incoming = Low32(ctx.r4);
  if (incoming != 0) ChangeCountLocked(base, incoming, +1);
  if (outgoing != 0) {
    ctx.r3 = outgoing;
    sub_8228F638(ctx, base);
  }
}

PPC_FUNC_IMPL(__imp__sub_82282660) {
  if ((ctx.fpscr & 0x8040) != 0) {
    ctx.fpscr &= ~0x8040u;
    _mm_setcsr(ctx.fpscr | 0x1F80);
  }
  const uint32_t a = Low32(ctx.r3);
  const uint32_t b = Low32(ctx.r4);
  const float tolerance = rex::LoadBEFloat(base, kTolerance);
  uint64_t result = 1;
  for (uint32_t offset = 0; offset < 64; offset += 4) {
    const float d = std::fabs(rex::LoadBEFloat(base, b + offset) - rex::LoadBEFloat(base, a + offset));
    if (!(d < tolerance)) {
      result = 0;
      break;
    }
  }
  ctx.r3 = result;
}
