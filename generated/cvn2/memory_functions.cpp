// Reference models of the second game's C library routines as the generator translates them:
// byte loops through the guest address rule, with the copy's stack store. Each byte goes through
// the kit's access trap, so a byte on an I/O page reaches its range's callbacks.
#include "../common/memory_routine_calls.h"
#include "generated_functions.h"
#include "rex/memory.h"

namespace {

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

}  // namespace

// memcpy: stores its caller's r3 at r1 - 8 on entry, then copies forward byte by byte.
PPC_FUNC_IMPL(__imp__sub_82A616F0) {
  cvn::stand_in::g_memory_routine_bodies.fetch_add(1);
  rex::StoreBE64(base, Low32(ctx.r1) - 8, ctx.r3);
  const uint32_t destination = Low32(ctx.r3);
  const uint32_t source = Low32(ctx.r4);
  const uint32_t length = Low32(ctx.r5);
  for (uint32_t i = 0; i < length; ++i) {
    rex::runtime::StoreGuestByte(base, destination + i, rex::runtime::LoadGuestByte(base, source + i));
  }
}

// memset: fills with the low byte of r4.
PPC_FUNC_IMPL(__imp__sub_82A61C20) {
  cvn::stand_in::g_memory_routine_bodies.fetch_add(1);
  const uint32_t destination = Low32(ctx.r3);
  const uint8_t value = static_cast<uint8_t>(ctx.r4);
  const uint32_t length = Low32(ctx.r5);
  for (uint32_t i = 0; i < length; ++i) rex::runtime::StoreGuestByte(base, destination + i, value);
}

// memmove: a lower destination (signed compare) goes to memcpy, a higher one is copied
// backward.
PPC_FUNC_IMPL(__imp__sub_82A65700) {
  cvn::stand_in::g_memory_routine_bodies.fetch_add(1);
  const uint32_t destination = Low32(ctx.r3);
  const uint32_t source = Low32(ctx.r4);
  const uint32_t length = Low32(ctx.r5);
  if (destination == source) return;
  if (static_cast<int32_t>(destination) < static_cast<int32_t>(source)) return sub_82A616F0(ctx, base);
  for (uint32_t i = length; i > 0; --i) {
    rex::runtime::StoreGuestByte(base, destination + i - 1, rex::runtime::LoadGuestByte(base, source + i - 1));
  }
}
