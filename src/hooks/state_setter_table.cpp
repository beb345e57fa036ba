#include "hooks/state_setter_table.h"

#include <bit>
#include <cstring>

#include "hooks/engine_hooks.h"

namespace cvn::hooks {
namespace {

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

constexpr uint32_t FieldMask(uint32_t width) { return width >= 32 ? ~0u : (1u << width) - 1; }

// The stored bytes a row's filter compares before and after: at most the fetch constant and
// its four sampler bytes, or five words.
struct WatchedState {
  uint8_t bytes[28];
  uint32_t length = 0;
  void Add(const uint8_t* host, uint32_t n) {
    std::memcpy(bytes + length, host, n);
    length += n;
  }
};

struct RowPlace {
  uint32_t device;
  uint32_t fields;  // the address the row's write offsets count from
};

uint32_t WriteLength(const ShadowField& write) { return write.kind == ShadowWrite::kByte ? 1 : 4; }

void WatchWrites(const uint8_t* base, const SetterRow& row, RowPlace place, WatchedState& state) {
  for (const ShadowField& write : row.writes) {
    if (write.kind == ShadowWrite::kNone) break;
    state.Add(rex::GuestToHost(base, place.fields + write.offset), WriteLength(write));
  }
}

void WatchComparedWords(const uint8_t* base, const SetterRow& row, uint32_t device, WatchedState& state) {
  for (uint32_t i = 0; i < row.compared_count; ++i) state.Add(rex::GuestToHost(base, device + row.compared[i]), 4);
}

void WatchSampler(const uint8_t* base, const SetterDeviceLayout& layout, uint32_t device, uint32_t f,
                  WatchedState& state) {
  state.Add(rex::GuestToHost(base, device + layout.fetch_constants + 24 * f), 24);
  for (uint32_t array : layout.sampler_bytes) state.Add(rex::GuestToHost(base, device + array + f), 1);
}

bool SameState(const WatchedState& a, const WatchedState& b) {
  return a.length == b.length && std::memcmp(a.bytes, b.bytes, a.length) == 0;
}

// v converted as a 64-bit integer, narrowed to single precision, times the constant, narrowed.
uint32_t ScaledFloat(rex::PPCContext& ctx, uint8_t* base, uint32_t v, uint32_t constant_address) {
  rex::StoreBE64(base, Low32(ctx.r1) - 16, v);
  const double narrowed = static_cast<float>(static_cast<double>(static_cast<int64_t>(uint64_t{v})));
  const double product = static_cast<float>(narrowed * static_cast<double>(rex::LoadBEFloat(base, constant_address)));
  ctx.f13 = narrowed;
  ctx.f0 = product;
  return std::bit_cast<uint32_t>(static_cast<float>(product));
}

void ApplyWrite(rex::PPCContext& ctx, uint8_t* base, const SetterRow& row, const ShadowField& write,
                uint32_t address, uint32_t v, uint32_t device, uint32_t scale_constant) {
  switch (write.kind) {
    case ShadowWrite::kNone:
      return;
    case ShadowWrite::kByte:
      rex::StoreBE8(base, address, uint8_t(v));
      return;
    case ShadowWrite::kScaledFloat:
      EnterScalarFloatMode(ctx);
      rex::StoreBE32(base, address, ScaledFloat(ctx, base, v, scale_constant));
      return;
    case ShadowWrite::kFloatBits:
      EnterScalarFloatMode(ctx);
      rex::StoreBE32(base, Low32(ctx.r1) + 28, v);
      ctx.f0 = std::bit_cast<float>(v);
      rex::StoreBE32(base, address, v);
      return;
    default: {
      const uint32_t condition = write.kind == ShadowWrite::kFieldIfWord ? rex::LoadBE32(base, device + write.condition) : 0;
      const uint32_t merged = MergeShadowWord(write, rex::LoadBE32(base, address), v, condition);
      rex::StoreBE32(base, address, merged);
      if (row.leaves_word_in_r4 && &write == &row.writes[0]) ctx.r4 = merged;
      return;
    }
  }
}

// Does a native row's writes and raises its bit; r11 is left holding the marked mask.
void RunNativeRow(rex::PPCContext& ctx, uint8_t* base, const StateSetterBuild& build, const SetterRow& row,
                  RowPlace place, uint32_t v, uint32_t mask_field, uint64_t dirty) {
  for (const ShadowField& write : row.writes) {
    ApplyWrite(ctx, base, row, write, place.fields + write.offset, v, place.device, build.device.scale_constant);
  }
  const uint64_t mask = rex::LoadBE64(base, mask_field) | dirty;
  rex::StoreBE64(base, mask_field, mask);
  ctx.r11 = mask;
}

struct SavedMasks {
  uint64_t values[3];
};

SavedMasks SaveMasks(const uint8_t* base, const SetterDeviceLayout& layout, uint32_t device) {
  return {{rex::LoadBE64(base, device + layout.masks[0]), rex::LoadBE64(base, device + layout.masks[1]),
           rex::LoadBE64(base, device + layout.masks[2])}};
}

void RestoreMasks(uint8_t* base, const SetterDeviceLayout& layout, uint32_t device, const SavedMasks& saved) {
  for (int i = 0; i < 3; ++i) rex::StoreBE64(base, device + layout.masks[i], saved.values[i]);
}

void RunRenderRow(rex::PPCContext& ctx, uint8_t* base, const StateSetterBuild& build, const SetterRow& row,
                  rex::PPCFunc* generated) {
  const bool filter = build.render_state->on();
  const SetterDeviceLayout& layout = build.device;
  const uint32_t device = Low32(ctx.r3);
  if (row.form == SetterForm::kWrapper && !filter) return generated(ctx, base);
  SavedMasks masks{};
  WatchedState before;
  if (filter) {
    masks = SaveMasks(base, layout, device);
    if (row.form == SetterForm::kNative) WatchWrites(base, row, {device, device}, before);
    else WatchComparedWords(base, row, device, before);
  }
  if (row.form == SetterForm::kNative) {
    RunNativeRow(ctx, base, build, row, {device, device}, Low32(ctx.r4), device + layout.masks[row.mask], row.dirty);
  } else {
    generated(ctx, base);
  }
  if (!filter) return;
  WatchedState after;
  if (row.form == SetterForm::kNative) WatchWrites(base, row, {device, device}, after);
  else WatchComparedWords(base, row, device, after);
  if (SameState(before, after)) RestoreMasks(base, layout, device, masks);
}

void RunTextureRow(rex::PPCContext& ctx, uint8_t* base, const StateSetterBuild& build, const SetterRow& row,
                   rex::PPCFunc* generated) {
  const SetterDeviceLayout& layout = build.device;
  const uint32_t device = Low32(ctx.r3);
  const uint32_t f = Low32(ctx.r4);
  const bool filter = build.texture_state->on() && f < layout.filtered_samplers;
  if (row.form == SetterForm::kWrapper && !filter) return generated(ctx, base);
  const uint32_t mask_field = device + layout.sampler_mask;
  uint64_t mask_before = 0;
  WatchedState before;
  if (filter) {
    mask_before = rex::LoadBE64(base, mask_field);
    WatchSampler(base, layout, device, f, before);
  }
  if (row.form == SetterForm::kNative) {
    const RowPlace place{device, device + layout.fetch_constants + 24 * f};
    RunNativeRow(ctx, base, build, row, place, Low32(ctx.r5), mask_field, FetchConstantDirtyBit(f));
  } else {
    generated(ctx, base);
  }
  if (!filter) return;
  WatchedState after;
  WatchSampler(base, layout, device, f, after);
  if (SameState(before, after)) rex::StoreBE64(base, mask_field, mask_before);
}

}  // namespace

uint32_t MergeShadowWord(const ShadowField& write, uint32_t old_word, uint32_t v, uint32_t condition_word) {
  const uint32_t field = FieldMask(write.width) << write.low;
  const auto place = [&](uint32_t value) { return (old_word & ~field) | ((value << write.low) & field); };
  switch (write.kind) {
    case ShadowWrite::kField:
      return place(v);
    case ShadowWrite::kFieldUnmasked:
      return (old_word & ~field) | (v << write.low);
    case ShadowWrite::kWord:
      return v & FieldMask(write.width);
    case ShadowWrite::kChoice:
      return place(v != 0 ? write.if_set : write.if_clear);
    case ShadowWrite::kFieldIfWord:
      return place(condition_word != 0 ? v : 0);
    default:
      return old_word;
  }
}

void RunStateSetter(rex::PPCContext& ctx, uint8_t* base, const StateSetterBuild& build, const SetterRow& row,
                    rex::PPCFunc* generated) {
  if (row.state == SetterState::kRender) RunRenderRow(ctx, base, build, row, generated);
  else RunTextureRow(ctx, base, build, row, generated);
}

}  // namespace cvn::hooks
