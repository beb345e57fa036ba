#include "hooks/memory_hooks.h"

#include <cstring>

#include "hooks/guest_ranges.h"

namespace cvn::hooks {
namespace {

constexpr uint32_t kPageMask = ~uint32_t{0xFFFF};

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

bool BothFlat(const rex::runtime::MMIOHandler* handler, uint32_t destination, uint32_t source, uint32_t length) {
  return IsFlatGuestRange(handler, destination, length) && IsFlatGuestRange(handler, source, length);
}

// The copy routines store their caller's r3, all 64 bits, in the red zone below the stack.
void StoreStackSideEffect(rex::PPCContext& ctx, uint8_t* base) {
  rex::StoreBE64(base, Low32(ctx.r1) - 8, ctx.r3);
}

}  // namespace

bool IsFlatGuestRange(const rex::runtime::MMIOHandler* handler, uint32_t start, uint32_t length) {
  if (length == 0 || !IsOneHostPiece(start, length)) return false;
  if (handler == nullptr) return false;
  const uint32_t last_page = (start + length - 1) & kPageMask;
  // Counted up to the page of the last byte, so the walk never wraps past 0xFFFF0000.
  for (uint32_t page = start & kPageMask;; page += 0x10000) {
    if (handler->LookupRange(page) != nullptr) return false;
    if (page == last_page) return true;
  }
}

void GuestMemcpy(rex::PPCContext& ctx, uint8_t* base, rex::PPCFunc* generated) {
  const uint32_t destination = Low32(ctx.r3);
  const uint32_t source = Low32(ctx.r4);
  const uint32_t length = Low32(ctx.r5);
  // The guest routine copies forward, so a destination inside the source smears; keep that.
  if (source < destination && destination - source < length) return generated(ctx, base);
  if (length != 0 && !BothFlat(rex::runtime::MMIOHandler::global_handler(), destination, source, length)) {
    return generated(ctx, base);
  }
  StoreStackSideEffect(ctx, base);
  if (length != 0) std::memmove(rex::GuestToHost(base, destination), rex::GuestToHost(base, source), length);
}

void GuestMemmove(rex::PPCContext& ctx, uint8_t* base, const MemoryHookBuild& build, rex::PPCFunc* generated) {
  if (!build.native_memmove->on()) return generated(ctx, base);
  const uint32_t destination = Low32(ctx.r3);
  const uint32_t source = Low32(ctx.r4);
  const uint32_t length = Low32(ctx.r5);
  if (length != 0 && !BothFlat(rex::runtime::MMIOHandler::global_handler(), destination, source, length)) {
    return generated(ctx, base);
  }
  if (destination == source) return;
  // The guest memmove hands a lower destination (signed compare) to its memcpy, which stores.
  if (static_cast<int32_t>(destination) < static_cast<int32_t>(source)) StoreStackSideEffect(ctx, base);
  if (length != 0) std::memmove(rex::GuestToHost(base, destination), rex::GuestToHost(base, source), length);
}

void GuestMemset(rex::PPCContext& ctx, uint8_t* base, rex::PPCFunc* generated) {
  const uint32_t destination = Low32(ctx.r3);
  const uint32_t length = Low32(ctx.r5);
  if (length == 0) return;
  if (!IsFlatGuestRange(rex::runtime::MMIOHandler::global_handler(), destination, length)) {
    return generated(ctx, base);
  }
  std::memset(rex::GuestToHost(base, destination), static_cast<int>(ctx.r4 & 0xFF), length);
}

}  // namespace cvn::hooks
