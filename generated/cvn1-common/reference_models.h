// Reference models of the first game's hooked guest functions, as the generator translates
// them: count changes inside the guest's interrupt-disabled section (the runtime's global
// critical region), guest frames built and taken down by hand, byte loops through the address
// rule. Included once by each edition's bodies, which pass the hook's own symbol as `self` (a
// guest call to the function itself reaches the hook).
#pragma once

#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "../common/stand_in_world.h"
#include "profile_write_model.h"
#include "rex/function_table.h"
#include "rex/kernel_exports.h"
#include "rex/memory.h"
#include "rex/thread_state.h"

namespace cvn::generated::models {

using rex::PPCContext;
using rex::PPCFunc;

inline uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

// lwarx / stwcx. under the global lock; returns the stored value. The conditional store is a
// compare-exchange on the word: it fails when another thread changed the word in between.
inline uint32_t ChangeWordLocked(uint8_t* base, uint32_t address, int32_t delta) {
  std::lock_guard lock(rex::thread::global_critical_region::mutex());
  auto* word = reinterpret_cast<uint32_t*>(rex::GuestToHost(base, address));
  uint32_t reserved = __atomic_load_n(word, __ATOMIC_RELAXED);
  uint32_t next;
  do {
    next = rex::ByteSwap(uint32_t(rex::ByteSwap(reserved) + uint32_t(delta)));
  } while (!__atomic_compare_exchange_n(word, &reserved, next, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
  return rex::ByteSwap(next);
}

// stwu r1,-size(r1) ... addi r1,r1,size / mtlr: no unwinding, as guest code.
struct Frame {
  uint64_t r1, lr;
};
inline Frame Push(PPCContext& ctx, uint8_t* base, uint32_t size) {
  const Frame saved{ctx.r1, ctx.lr};
  ctx.r1 = Low32(ctx.r1) - size;
  rex::StoreBE32(base, Low32(ctx.r1), Low32(saved.r1));
  return saved;
}
inline void Pop(PPCContext& ctx, const Frame& saved) {
  ctx.r1 = saved.r1;
  ctx.lr = saved.lr;
}

inline void SetScalarMode(PPCContext& ctx) {
  if ((ctx.fpscr & 0x8040) != 0) {
    ctx.fpscr &= ~0x8040u;
    _mm_setcsr(ctx.fpscr | 0x1F80);
  }
}

inline void Record(uint32_t function, const PPCContext& ctx) { RecordCall(function, ctx); }

// --- Shared families' guest functions -----------------------------------------------------

// The present callback waits for the vertical blanks (60 Hz) its argument asks for, counted from
// its previous call on the thread: the gold build reads them from bits 0xF00, the base build
// takes an argument from 1 to 4 as the count and presents any other at once.
inline uint32_t PresentVerticalBlanks(uint32_t argument) {
  if (kEditionName == "gold") return (argument >> 8) & 0xF;
  return argument >= 1 && argument <= 4 ? argument : 0;
}
inline void PresentCallback(PPCContext& ctx, uint8_t*, PPCFunc*) {
  g_last_present_argument = ctx.r3;
  cvn::stand_in::WaitForVerticalBlanks(PresentVerticalBlanks(Low32(ctx.r3)));
}
inline void Swap(PPCContext& ctx, uint8_t* base, PPCFunc*) { __imp__VdSwap(ctx, base); }
inline void WorldUpdate(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  // The real time since the previous update, clamped; the first takes the native step.
  rex::StoreBEFloat(base, Low32(ctx.r3) + kConstants.world_delta_offset, cvn::stand_in::RealTimeStep(kStandInFrameStep));
}
inline void OptionsInit(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  rex::StoreBEFloat(base, Low32(ctx.r3) + 24, 1.0f / 30.0f);
}
inline void FenceBegin(PPCContext& ctx, uint8_t*, PPCFunc*) { ctx.r3 = 0; }
inline void FencePoll(PPCContext& ctx, uint8_t* base, PPCFunc*) { ctx.r3 = rex::LoadBE32(base, Low32(ctx.r3) + 8); }
inline void AudioRender(PPCContext& ctx, uint8_t*, PPCFunc*) {
  g_audio_callbacks.fetch_add(1);
  ctx.r3 = 0;
}
// The C library routines go byte by byte through the kit's access trap: a byte on an I/O page
// reaches its range's callbacks.
inline void Memcpy(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  cvn::stand_in::g_memory_routine_bodies.fetch_add(1);
  rex::StoreBE64(base, Low32(ctx.r1) - 8, ctx.r3);
  for (uint32_t i = 0; i < Low32(ctx.r5); ++i) {
    rex::runtime::StoreGuestByte(base, Low32(ctx.r3) + i, rex::runtime::LoadGuestByte(base, Low32(ctx.r4) + i));
  }
}
inline void Memset(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  cvn::stand_in::g_memory_routine_bodies.fetch_add(1);
  for (uint32_t i = 0; i < Low32(ctx.r5); ++i) {
    rex::runtime::StoreGuestByte(base, Low32(ctx.r3) + i, uint8_t(ctx.r4));
  }
}
inline void Memmove(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  cvn::stand_in::g_memory_routine_bodies.fetch_add(1);
  const uint32_t destination = Low32(ctx.r3), source = Low32(ctx.r4), length = Low32(ctx.r5);
  if (destination == source) return;
  if (int32_t(destination) < int32_t(source)) {
    rex::StoreBE64(base, Low32(ctx.r1) - 8, ctx.r3);
    for (uint32_t i = 0; i < length; ++i) {
      rex::runtime::StoreGuestByte(base, destination + i, rex::runtime::LoadGuestByte(base, source + i));
    }
    return;
  }
  for (uint32_t i = length; i > 0; --i) {
    rex::runtime::StoreGuestByte(base, destination + i - 1, rex::runtime::LoadGuestByte(base, source + i - 1));
  }
}
inline void ProfileRead(PPCContext& ctx, uint8_t*, PPCFunc*) { ctx.r3 = 0; }
inline void ProfileWrite(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  RecordCall(kProfileWriteBody, ctx);
  ProfileWriteBody(ctx, base, kProfileWriteValues);
}
inline void ContentCreate(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  if (Low32(ctx.r7) != 0) rex::StoreBE32(base, Low32(ctx.r7), 1);
  ctx.r3 = 0;
}
inline void ContentClose(PPCContext& ctx, uint8_t* base, PPCFunc*) { __imp__XamContentClose(ctx, base); }
inline void ContentEnumerate(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  __imp__XamContentCreateEnumerator(ctx, base);
}
inline void DeviceSelector(PPCContext& ctx, uint8_t* base, PPCFunc*) { __imp__XamShowDeviceSelectorUI(ctx, base); }
inline void PlayerName(PPCContext& ctx, uint8_t*, PPCFunc*) { ctx.r3 = kDefaultPlayerNames + 16 * (Low32(ctx.r3) & 3); }

inline void AddRef(PPCContext& ctx, uint8_t* base, PPCFunc*) { ChangeWordLocked(base, Low32(ctx.r3) + 4, +1); }

inline void MatrixNearlyEqual(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  SetScalarMode(ctx);
  const float epsilon = rex::LoadBEFloat(base, kConstants.matrix_epsilon);
  uint64_t result = 1;
  for (uint32_t offset = 0; offset < 64 && result != 0; offset += 4) {
    const float d = std::fabs(rex::LoadBEFloat(base, Low32(ctx.r4) + offset) - rex::LoadBEFloat(base, Low32(ctx.r3) + offset));
    if (!(d < epsilon)) result = 0;
  }
  ctx.r3 = result;
}

// --- Object, string, resource and list references -----------------------------------------

inline void Release(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  const uint32_t object = Low32(ctx.r3);
  if ((ChangeWordLocked(base, object + 4, -1) & 0x3FFFFF) != 0) return;
  ctx.r3 = object;
  kRoutines.object_destroy(ctx, base);
}

inline void AssignWith(PPCContext& ctx, uint8_t* base, bool add) {
  // r31 and r30 hold the slot and the new object across the calls.
  const uint32_t slot = Low32(ctx.r3);
  const uint32_t incoming = Low32(ctx.r4);
  if (add && incoming != 0) ChangeWordLocked(base, incoming + 4, +1);
  const uint32_t old = rex::LoadBE32(base, slot);
  ctx.r3 = old;
  if (old != 0 && (ChangeWordLocked(base, old + 4, -1) & 0x3FFFFF) == 0) {
    ctx.r3 = old;
    kRoutines.object_destroy(ctx, base);
  }
  rex::StoreBE32(base, slot, incoming);
}
inline void AssignRef(PPCContext& ctx, uint8_t* base, PPCFunc*) { AssignWith(ctx, base, true); }
inline void AssignAdoptedRef(PPCContext& ctx, uint8_t* base, PPCFunc*) { AssignWith(ctx, base, false); }

inline void ReleaseString(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  const uint32_t text = rex::LoadBE32(base, Low32(ctx.r3));
  if (text == 0) return;
  ctx.r4 = text - 8;
  if (ChangeWordLocked(base, text - 4, -1) != 0) return;
  ctx.r3 = rex::LoadBE32(base, text - 8);
  kRoutines.string_free(ctx, base);
}

inline void AssignString(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  const uint32_t slot = Low32(ctx.r3);
  const uint64_t source = ctx.r4;
  const Frame saved = Push(ctx, base, 112);
  ctx.lr = kConstants.string_assign_first_link;
  kRoutines.string_assign_first(ctx, base);
  ctx.r4 = source;
  ctx.lr = kConstants.string_assign_second_link;
  kRoutines.string_assign_second(ctx, base);
  const uint32_t fresh = Low32(ctx.r3);
  const uint32_t old = rex::LoadBE32(base, slot);
  if (old != 0) {
    ctx.r4 = old - 8;
    if (ChangeWordLocked(base, old - 4, -1) == 0) {
      ctx.r3 = rex::LoadBE32(base, old - 8);
      ctx.lr = kConstants.string_free_link;
      kRoutines.string_free(ctx, base);
    }
  }
  ctx.r3 = slot;
  rex::StoreBE32(base, slot, fresh);
  Pop(ctx, saved);
}

inline void ReleaseResource(PPCContext& ctx, uint8_t* base, PPCFunc* self) {
  const uint32_t resource = Low32(ctx.r3);
  const uint32_t count = ChangeWordLocked(base, resource + 4, -1);
  ctx.r3 = count;
  if (count != 0) return;
  const Frame saved = Push(ctx, base, 96);
  if ((rex::LoadBE32(base, resource) & 0x4000000F) == 0x40000004) {
    ctx.r3 = rex::LoadBE32(base, resource + 24);
    ctx.lr = kConstants.dependent_release_link;
    self(ctx, base);
  }
  ctx.r3 = resource;
  ctx.lr = kConstants.resource_destroy_link;
  kRoutines.resource_destroy(ctx, base);
  ctx.r3 = 0;
  Pop(ctx, saved);
}

inline void AppendRef(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  const uint32_t list = Low32(ctx.r3);
  const uint32_t object = Low32(ctx.r4);
  if (object != 0) ChangeWordLocked(base, object + 4, +1);
  const int32_t count = int32_t(rex::LoadBE32(base, list + 8));
  if (count < int32_t(rex::LoadBE32(base, list + 12))) {
    rex::StoreBE32(base, list + 8, uint32_t(count + 1));
  } else {
    const Frame saved = Push(ctx, base, 112);
    ctx.r3 = list;
    ctx.r4 = uint32_t(count + 1);
    ctx.r5 = 4;
    ctx.lr = kConstants.list_grow_link;
    kRoutines.list_grow(ctx, base);
    Pop(ctx, saved);
  }
  rex::StoreBE32(base, rex::LoadBE32(base, list + 16) + 4 * uint32_t(count), object);
}

// --- Engine math ---------------------------------------------------------------------------

inline void AndMasks(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  uint32_t d = Low32(ctx.r3), s = Low32(ctx.r4), value = 0;
  for (int n = 21; n > 0; --n, d += 4, s += 4) {
    value = rex::LoadBE32(base, d);
    rex::StoreBE32(base, d, value & rex::LoadBE32(base, s));
  }
  ctx.r3 = value;
  ctx.r4 = s;
}

inline void IndexAllowed(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  const uint32_t rule = Low32(ctx.r3);
  const int32_t index = int32_t(Low32(ctx.r4));
  uint64_t result = 0;
  if (index >= 0 && index < int32_t(rex::LoadBE32(base, rule + 12))) {
    result = 1;
    const uint32_t list = rex::LoadBE32(base, rule + 20);
    const int32_t n = int32_t(rex::LoadBE32(base, list + 8));
    const uint32_t entries = rex::LoadBE32(base, list + 16);
    for (int32_t i = 0; i < n; ++i) {
      if (rex::LoadBE16(base, entries + 2 * uint32_t(i)) == uint32_t(index)) {
        result = 0;
        break;
      }
    }
  }
  ctx.r3 = result;
}

// bctrl through the host pointer table, or the runtime's resolver.
inline void IndirectCall(PPCContext& ctx, uint8_t* base, uint32_t target) {
  ctx.ctr = target;
  PPCFunc* function = nullptr;
  const uint32_t offset = target - kConstants.code_base;
  if (target >= kConstants.code_base && offset <= kConstants.served_range) {
    std::memcpy(&function, rex::GuestToHost(base, kConstants.indirect_table_base + 2 * offset), sizeof(function));
  }
  if (function == nullptr) function = rex::runtime::ResolveIndirectFunction(target);
  if (function == nullptr) {
    ctx.r3 = 0;
    return;
  }
  function(ctx, base);
}

inline void IsOfType(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  const uint32_t wanted = Low32(ctx.r4);
  const Frame saved = Push(ctx, base, 96);
  ctx.lr = kConstants.is_of_type_link;
  IndirectCall(ctx, base, rex::LoadBE32(base, rex::LoadBE32(base, Low32(ctx.r3)) + 80));
  Pop(ctx, saved);
  uint32_t type = Low32(ctx.r3);
  uint64_t result = 0;
  if (wanted != 0) {
    for (; type != 0; type = rex::LoadBE32(base, type + 56)) {
      if (type == wanted) {
        result = 1;
        break;
      }
    }
  }
  ctx.r3 = result;
}

inline void MatrixMultiply(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  // The guest routine computes through its stack in the same orders; the generated translation
  // has no overlap rule of its own, so it reads each input as it needs it.
  static constexpr int kOrder[4][4] = {{0, 3, 1, 2}, {0, 3, 2, 1}, {1, 0, 3, 2}, {0, 3, 2, 1}};
  SetScalarMode(ctx);
  const uint32_t out = Low32(ctx.r3), a = Low32(ctx.r4), b = Low32(ctx.r5);
  float in_a[16], in_b[16];
  for (uint32_t i = 0; i < 16; ++i) {
    in_a[i] = rex::LoadBEFloat(base, a + 4 * i);
    in_b[i] = rex::LoadBEFloat(base, b + 4 * i);
  }
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      double acc = 0;
      for (int step = 0; step < 4; ++step) {
        const int k = kOrder[r][step];
        const double term_a = in_a[4 * r + k], term_b = in_b[4 * k + c];
        acc = step == 0 ? double(float(term_a * term_b)) : double(float(std::fma(term_a, term_b, acc)));
      }
      rex::StoreBEFloat(base, out + 16 * r + 4 * c, float(acc));
    }
  }
}

inline void MatrixCopy(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  SetScalarMode(ctx);
  for (uint32_t offset = 0; offset < 64; offset += 4) {
    rex::StoreBE32(base, Low32(ctx.r3) + offset, rex::LoadBE32(base, Low32(ctx.r4) + offset));
  }
}

// --- Synchronisation, dispatch, menus, intro: the hooks' fallbacks record the call ----------

// The guest's own barrier spins on its arrival array (r4): the generation word, then the mask of
// the hardware threads that have arrived; the last participant moves the generation on. A
// thread that takes no part passes.
inline void AudioBarrier(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  Record(kAudioBarrierBody, ctx);
  static std::mutex arrivals_lock;  // the guest's reservation on the array
  const uint32_t owner = Low32(ctx.r3), generation_word = Low32(ctx.r4), mask_word = Low32(ctx.r4) + 4;
  if (rex::LoadBE32(base, owner + 0x130) == 0) return;
  const uint32_t thread = rex::LoadBE8(base, Low32(ctx.r13) + 0x10C);
  uint32_t participants = 0;
  for (uint32_t n = 0; n < 6; ++n) participants |= rex::LoadBE32(base, owner + 0x134 + 4 * n) != 0 ? 1u << n : 0;
  if (thread >= 6 || (participants >> thread & 1) == 0) return;
  auto* generation = reinterpret_cast<uint32_t*>(rex::GuestToHost(base, generation_word));
  uint32_t seen;
  {
    std::lock_guard lock(arrivals_lock);
    seen = __atomic_load_n(generation, __ATOMIC_ACQUIRE);
    const uint32_t arrived = rex::LoadBE32(base, mask_word) | 1u << thread;
    if ((arrived & participants) == participants) {
      rex::StoreBE32(base, mask_word, 0);
      __atomic_store_n(generation, rex::ByteSwap(rex::ByteSwap(seen) + 1), __ATOMIC_RELEASE);
      return;
    }
    rex::StoreBE32(base, mask_word, arrived);
  }
  for (uint64_t round = 1; __atomic_load_n(generation, __ATOMIC_ACQUIRE) == seen; ++round) {
    if (round % 4096 != 0) continue;
    const rex::system::KernelState* state = rex::system::kernel_state();
    if (state != nullptr && state->stop_requested()) return;
    std::this_thread::yield();
  }
}

inline void ResetEvent(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  const uint32_t event = Low32(ctx.r3);
  ctx.r11 = 0;
  rex::StoreBE32(base, event + 4, 0);
  if (rex::LoadBE8(base, event) <= 1 && rex::LoadBE32(base, event + 8) == 0x52455800) {
    __imp__KeResetEvent(ctx, base);
    ctx.r3 = event;
    ctx.r11 = 0;
  }
}

inline void IndirectTailCall(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  ctx.r10 = uint64_t(Low32(ctx.r4)) * 12;
  const uint32_t target = rex::LoadBE32(base, kConstants.dispatch_table + Low32(ctx.r4) * 12);
  ctx.r11 = target;
  ctx.ctr = target;
  if (PPCFunc* function = rex::runtime::ResolveIndirectFunction(target)) function(ctx, base);
}

inline void ExitGameItem(PPCContext& ctx, uint8_t*, PPCFunc*) { Record(kExitGameItemBody, ctx); }
inline void MenuCommand(PPCContext& ctx, uint8_t*, PPCFunc*) { Record(kMenuCommandBody, ctx); }

// The intro ends once its flag byte asks for it: the state byte's bit 0x40 turns on.
inline void IntroTimer(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  Record(kIntroTimerBody, ctx);
  const uint32_t intro = Low32(ctx.r3);
  if ((rex::LoadBE8(base, intro + 48) & 0x40) != 0) {
    rex::StoreBE8(base, intro + 40, rex::LoadBE8(base, intro + 40) | 0x40);
  }
}
// The intro's other steps leave their line in the game's memory: the boot script's command and
// the screen or menu the start step opens by the text they name.
inline void IntroExtraSteps(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  Record(kIntroExtraStepsBody, ctx);
  LogIntroCall(base, kIntroExtraStepsBody, ctx, false);
}
inline void BootCommand(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  Record(kBootCommandBody, ctx);
  LogIntroCall(base, kBootCommandBody, ctx, true);
}
inline void StartCommand(PPCContext& ctx, uint8_t* base, PPCFunc*) {
  Record(kStartCommandBody, ctx);
  LogIntroCall(base, kStartCommandBody, ctx, true);
}

}  // namespace cvn::generated::models
