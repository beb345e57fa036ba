#include "hooks/cvn1/refcount_hooks.h"

#include "hooks/engine_hooks.h"

namespace cvn::cvn1 {
namespace {

constexpr uint32_t kObjectCountOffset = 4;
constexpr uint32_t kListCount = 8;
constexpr uint32_t kListCapacity = 12;
constexpr uint32_t kListArray = 16;
constexpr uint32_t kDependentResource = 24;
constexpr uint32_t kDependentFlagsMask = 0x4000000F;
constexpr uint32_t kDependentFlags = 0x40000004;

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

// Drops the text's reference (count at text - 4); at 0 frees its block through `free_call`.
template <typename FreeCall>
void ReleaseText(rex::PPCContext& ctx, uint8_t* base, uint32_t text, FreeCall free_call) {
  ctx.r4 = text - 8;
  if (hooks::SubtractFromGuestWord(base, text - 4) != 0) return;
  ctx.r3 = rex::LoadBE32(base, text - 8);
  free_call();
}

}  // namespace

void ReleaseStringHook(rex::PPCContext& ctx, uint8_t* base, const RefcountBuild& build, rex::PPCFunc* generated) {
  if (!build.string_and_resource_refs->on()) return generated(ctx, base);
  const uint32_t text = rex::LoadBE32(base, Low32(ctx.r3));
  if (text == 0) return;
  ReleaseText(ctx, base, text, [&] { build.string_free(ctx, base); });
}

void AssignStringHook(rex::PPCContext& ctx, uint8_t* base, const RefcountBuild& build, rex::PPCFunc* generated) {
  if (!build.string_and_resource_refs->on()) return generated(ctx, base);
  // Both from entry: the steps are guest code and leave r3 to r12 as they like.
  const uint32_t slot = Low32(ctx.r3);
  const uint64_t source = ctx.r4;
  hooks::GuestFrame frame(ctx, base, kStringAssignFrame);
  hooks::CallGuest(ctx, base, build.string_assign_first);
  ctx.r4 = source;
  hooks::CallGuest(ctx, base, build.string_assign_second);
  const uint32_t fresh = Low32(ctx.r3);
  const uint32_t old = rex::LoadBE32(base, slot);
  if (old != 0) {
    ReleaseText(ctx, base, old, [&] { hooks::CallGuest(ctx, base, {build.string_free, build.string_free_link}); });
  }
  ctx.r3 = slot;
  rex::StoreBE32(base, slot, fresh);
}

void ReleaseResourceHook(rex::PPCContext& ctx, uint8_t* base, const RefcountBuild& build,
                         rex::PPCFunc* generated) {
  if (!build.string_and_resource_refs->on()) return generated(ctx, base);
  const uint32_t resource = Low32(ctx.r3);
  const uint32_t count = hooks::SubtractFromGuestWord(base, resource + kObjectCountOffset);
  ctx.r3 = count;
  if (count != 0) return;
  hooks::GuestFrame frame(ctx, base, kReleaseResourceFrame);
  if ((rex::LoadBE32(base, resource) & kDependentFlagsMask) == kDependentFlags) {
    ctx.r3 = rex::LoadBE32(base, resource + kDependentResource);
    hooks::CallGuest(ctx, base, {build.release_resource, build.dependent_release_link});
  }
  ctx.r3 = resource;
  hooks::CallGuest(ctx, base, build.resource_destroy);
  ctx.r3 = 0;
}

void AppendRefHook(rex::PPCContext& ctx, uint8_t* base, const RefcountBuild& build, rex::PPCFunc* generated) {
  if (!build.string_and_resource_refs->on()) return generated(ctx, base);
  const uint32_t list = Low32(ctx.r3);
  const uint32_t object = Low32(ctx.r4);
  if (object != 0) hooks::AddToGuestWord(base, object + kObjectCountOffset);
  const int32_t count = static_cast<int32_t>(rex::LoadBE32(base, list + kListCount));
  const int32_t capacity = static_cast<int32_t>(rex::LoadBE32(base, list + kListCapacity));
  if (count < capacity) {
    rex::StoreBE32(base, list + kListCount, uint32_t(count + 1));
  } else {
    hooks::GuestFrame frame(ctx, base, kAppendRefFrame);
    ctx.r3 = list;
    ctx.r4 = uint32_t(count + 1);
    ctx.r5 = 4;
    hooks::CallGuest(ctx, base, build.list_grow);
  }
  const uint32_t array = rex::LoadBE32(base, list + kListArray);
  rex::StoreBE32(base, array + 4 * uint32_t(count), object);
}

}  // namespace cvn::cvn1
