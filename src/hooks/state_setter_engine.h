// The setter engine's body, inline: a hook that includes it with a constant row lets the
// compiler fold the row's data into straight-line code.
#pragma once

#include <bit>
#include <cstring>

#include "hooks/engine_hooks.h"
#include "hooks/state_setter_table.h"

namespace cvn::hooks {

constexpr uint32_t ShadowFieldMask(uint32_t width) { return width >= 32 ? ~0u : (1u << width) - 1; }

// The new value of a word after `write` with value v; `condition_word` is the word at
// `write.condition` (kFieldIfWord only). Not for kByte, kScaledFloat or kFloatBits.
[[gnu::always_inline]] inline uint32_t MergeShadowWord(const ShadowField& write, uint32_t old_word, uint32_t v,
                                                       uint32_t condition_word) {
  const uint32_t field = ShadowFieldMask(write.width) << write.low;
  const auto place = [&](uint32_t value) { return (old_word & ~field) | ((value << write.low) & field); };
  switch (write.kind) {
    case ShadowWrite::kField:
      return place(v);
    case ShadowWrite::kFieldUnmasked:
      return (old_word & ~field) | (v << write.low);
    case ShadowWrite::kWord:
      return v & ShadowFieldMask(write.width);
    case ShadowWrite::kChoice:
      return place(v != 0 ? write.if_set : write.if_clear);
    case ShadowWrite::kFieldIfWord:
      return place(condition_word != 0 ? v : 0);
    default:
      return old_word;
  }
}

namespace setter_engine {

[[gnu::always_inline]] inline uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

// The stored words a row's filter compares before and after, raw: at most the fetch constant
// and its four sampler bytes packed in one word, or five words.
struct WatchedState {
  uint32_t words[kMaxComparedWords + 2];
  uint32_t count = 0;
  void Add(const uint8_t* host) { std::memcpy(&words[count++], host, 4); }
};

// Bytes from the device address that hold every field a row reads or writes, fetch constants
// below kFetchConstantsInRecord included.
inline constexpr uint32_t kSetterDeviceSpan = 0x4000;
inline constexpr uint32_t kFetchConstantsInRecord = 32;
// The highest device address whose record lies below the upper region.
inline constexpr uint32_t kLastPlainDevice = rex::kGuestUpperRegionStart - kSetterDeviceSpan;

// Host addresses of a row's fields. A device record below the upper region (nearly
// always) needs no address rule at all; any other takes the rule per field.
template <bool kPlain>
struct RowFields {
  uint8_t* base;
  uint32_t device;
  uint32_t fields;  // the address the row's write offsets count from
  uint8_t* device_host;
  uint8_t* fields_host;

  // kPlain: the whole record lies below 0xE0000000, where host = base + address.
  RowFields(uint8_t* guest_base, uint32_t device_address, uint32_t fields_address)
      : base(guest_base), device(device_address), fields(fields_address) {
    if constexpr (kPlain) {
      device_host = base + device;
      fields_host = device_host + (fields - device);
    }
  }
  uint8_t* Device(uint32_t offset) const {
    if constexpr (kPlain) return device_host + offset;
    return rex::GuestToHost(base, device + offset);
  }
  uint8_t* Field(uint32_t offset) const {
    if constexpr (kPlain) return fields_host + offset;
    return rex::GuestToHost(base, fields + offset);
  }
};

template <bool kPlain>
[[gnu::always_inline]] inline void WatchComparedWords(const RowFields<kPlain>& at, const SetterRow& row,
                                                      WatchedState& state) {
#pragma GCC unroll 8
  for (uint32_t i = 0; i < row.compared_count; ++i) state.Add(at.Device(row.compared[i]));
}

template <bool kPlain>
[[gnu::always_inline]] inline void WatchSampler(const RowFields<kPlain>& at, const SetterDeviceLayout& layout,
                                                uint32_t f, WatchedState& state) {
  // Word by word through the address rule: a fetch constant may straddle a boundary of the view.
#pragma GCC unroll 6
  for (uint32_t i = 0; i < 6; ++i) state.Add(at.Field(4 * i));
  uint32_t bytes = 0;
#pragma GCC unroll 4
  for (uint32_t array : layout.sampler_bytes) bytes = (bytes << 8) | *at.Device(array + f);
  state.words[state.count++] = bytes;
}

[[gnu::always_inline]] inline bool SameState(const WatchedState& a, const WatchedState& b) {
  uint32_t differ = 0;
#pragma GCC unroll 8
  for (uint32_t i = 0; i < a.count; ++i) differ |= a.words[i] ^ b.words[i];
  return differ == 0;
}

// v converted as a 64-bit integer, narrowed to single precision, times the constant, narrowed.
[[gnu::always_inline]] inline uint32_t ScaledFloat(rex::PPCContext& ctx, uint8_t* base, uint32_t v,
                                                   uint32_t constant_address) {
  rex::StoreBE64(base, Low32(ctx.r1) - 16, v);
  const double narrowed = static_cast<float>(static_cast<double>(static_cast<int64_t>(uint64_t{v})));
  const double product = static_cast<float>(narrowed * static_cast<double>(rex::LoadBEFloat(base, constant_address)));
  ctx.f13 = narrowed;
  ctx.f0 = product;
  return std::bit_cast<uint32_t>(static_cast<float>(product));
}

// Does one write; true when its word or byte holds what it held before.
template <bool kPlain>
[[gnu::always_inline]] inline bool ApplyWrite(rex::PPCContext& ctx, uint8_t* base, const SetterRow& row,
                                              const ShadowField& write, const RowFields<kPlain>& fields, uint32_t v,
                                              uint32_t scale_constant) {
  uint8_t* host = fields.Field(write.offset);
  const uint32_t old = write.kind == ShadowWrite::kByte ? *host : rex::ReadBE<uint32_t>(host);
  uint32_t value;
  switch (write.kind) {
    case ShadowWrite::kNone:
      return true;
    case ShadowWrite::kByte:
      *host = uint8_t(v);
      return old == uint8_t(v);
    case ShadowWrite::kScaledFloat:
      EnterScalarFloatMode(ctx);
      value = ScaledFloat(ctx, base, v, scale_constant);
      break;
    case ShadowWrite::kFloatBits:
      EnterScalarFloatMode(ctx);
      rex::StoreBE32(base, Low32(ctx.r1) + 28, v);
      ctx.f0 = std::bit_cast<float>(v);
      value = v;
      break;
    default: {
      const uint32_t condition =
          write.kind == ShadowWrite::kFieldIfWord ? rex::ReadBE<uint32_t>(fields.Device(write.condition)) : 0;
      value = MergeShadowWord(write, old, v, condition);
      if (row.leaves_word_in_r4 && &write == &row.writes[0]) ctx.r4 = value;
      break;
    }
  }
  rex::WriteBE<uint32_t>(host, value);
  return old == value;
}

// A dirty mask as stored, in guest byte order.
[[gnu::always_inline]] inline uint64_t RawMask(const uint8_t* host) {
  uint64_t raw;
  std::memcpy(&raw, host, 8);
  return raw;
}

// Stores the mask read before as `old_raw` with `dirty` ORed in and leaves the marked value in
// r11; with `keep` nothing is ORed in, the same end state as storing the saved mask back. Stored
// either way and without a branch: whether a set repeats is data the processor cannot predict.
// The bits are chosen apart from the mask, so that the mask's own chain from one set to the next
// is one OR, as in the generated setter.
[[gnu::always_inline]] inline void MarkOrKeep(rex::PPCContext& ctx, uint8_t* host, uint64_t old_raw, uint64_t dirty,
                                              bool keep) {
  // In guest byte order: the swapped bits, or none. The selection is a mask the compiler cannot
  // see through: left to itself it turned `keep ? 0 : bits` into a branch in some rows and not in
  // others (whichever its heuristics picked per function), and that one row's sets, repeating
  // at random, cost it twice the time of the others.
  uint64_t not_kept = uint64_t{keep} - 1;  // all ones when the bits are added, 0 when kept
  asm("" : "+r"(not_kept));
  const uint64_t added_raw = rex::ByteSwap(dirty) & not_kept;
  ctx.r11 = rex::ByteSwap(old_raw) | dirty;
  const uint64_t stored = old_raw | added_raw;
  std::memcpy(host, &stored, 8);
}

// Does a native row's writes and marks its bit, leaving the marked mask in r11. With the filter
// on and every written word as it was, the mask keeps its old value: the same end state as
// storing the saved masks back. The common paths pass `filter` as a constant, so that each of
// their copies folds: with the filter off no compare is left.
template <bool kPlain>
[[gnu::always_inline]] inline void RunNativeRow(rex::PPCContext& ctx, uint8_t* base, const StateSetterBuild& build,
                                                const SetterRow& row, const RowFields<kPlain>& fields, uint32_t v,
                                                uint32_t mask_offset, uint64_t dirty, bool filter) {
  // The masks are read before the row's stores: no field a row writes lies on a mask, and a load
  // behind stores waits on every one whose address might match (the stack slot of a float row,
  // 4 KiB apart from a mask, looks like one).
  const bool extra = row.extra_dirty != 0 && row.state == SetterState::kRender;
  uint8_t* mask_host = fields.Device(mask_offset);
  uint8_t* extra_host = extra ? fields.Device(build.device.masks[row.extra_mask]) : nullptr;
  const uint64_t old_mask = RawMask(mask_host);
  const uint64_t old_extra = extra ? RawMask(extra_host) : 0;
  // Unrolled, so that a constant row folds into straight-line code.
  const ShadowField& first = row.writes[0];
  const ShadowField& second = row.writes[1];
  bool unchanged = ApplyWrite(ctx, base, row, first, fields, v, build.device.scale_constant);
  if (second.kind != ShadowWrite::kNone) {
    unchanged &= ApplyWrite(ctx, base, row, second, fields, v, build.device.scale_constant);
  }
  const bool keep = filter & unchanged;
  MarkOrKeep(ctx, mask_host, old_mask, dirty, keep);
  if (extra) MarkOrKeep(ctx, extra_host, old_extra, row.extra_dirty, keep);
}

// A device record at or across the upper region's boundary, or a fetch constant beyond the
// record: rare, so out of line and with the arguments taken from the registers again, so that
// the common path reaches it by a jump and keeps its registers free.
[[gnu::noinline, gnu::cold]] inline void RunNativeRowRuled(rex::PPCContext& ctx, uint8_t* base,
                                                           const StateSetterBuild& build, const SetterRow& row) {
  const SetterDeviceLayout& layout = build.device;
  const uint32_t device = Low32(ctx.r3);
  const bool render = row.state == SetterState::kRender;
  const uint32_t f = Low32(ctx.r4);
  const bool filter = render ? build.switches->skip_redundant_render_state.on()
                             : build.switches->skip_redundant_texture_state.on() && f < layout.filtered_samplers;
  const RowFields<false> at(base, device, render ? device : device + layout.fetch_constants + 24 * f);
  const uint32_t v = render ? Low32(ctx.r4) : Low32(ctx.r5);
  const uint32_t mask_offset = render ? layout.masks[row.mask] : layout.sampler_mask;
  const uint64_t dirty = render ? row.dirty : SamplerDirtyBit(layout, f);
  RunNativeRow<false>(ctx, base, build, row, at, v, mask_offset, dirty, filter);
}

// A native render row: without the address rule when the record lies below the upper region.
[[gnu::always_inline]] inline void RunNativeRenderRow(rex::PPCContext& ctx, uint8_t* base,
                                                      const StateSetterBuild& build, const SetterRow& row,
                                                      uint32_t device, bool filter) {
  if (device <= kLastPlainDevice) {
    return RunNativeRow<true>(ctx, base, build, row, RowFields<true>(base, device, device), Low32(ctx.r4),
                              build.device.masks[row.mask], row.dirty, filter);
  }
  RunNativeRowRuled(ctx, base, build, row);
}

// A native texture row: fetch constant f inside a record below the upper region needs no address
// rule. It writes one word of the fetch constant and nothing else of the bytes a wrapper watches.
[[gnu::always_inline]] inline void RunNativeTextureRow(rex::PPCContext& ctx, uint8_t* base,
                                                       const StateSetterBuild& build, const SetterRow& row,
                                                       uint32_t device, uint32_t f, bool filter) {
  const SetterDeviceLayout& layout = build.device;
  if (device <= kLastPlainDevice && f < kFetchConstantsInRecord) {
    const uint32_t fields = device + layout.fetch_constants + 24 * f;
    return RunNativeRow<true>(ctx, base, build, row, RowFields<true>(base, device, fields), Low32(ctx.r5),
                              layout.sampler_mask, SamplerDirtyBit(layout, f), filter);
  }
  RunNativeRowRuled(ctx, base, build, row);
}

// The three masks in guest byte order, to be put back unchanged.
struct SavedMasks {
  uint64_t raw[3];
};

template <bool kPlain>
[[gnu::always_inline]] inline SavedMasks SaveMasks(const RowFields<kPlain>& at, const SetterDeviceLayout& layout) {
  SavedMasks saved;
  for (int i = 0; i < 3; ++i) saved.raw[i] = RawMask(at.Device(layout.masks[i]));
  return saved;
}

template <bool kPlain>
[[gnu::always_inline]] inline void RestoreMasks(const RowFields<kPlain>& at, const SetterDeviceLayout& layout,
                                                const SavedMasks& saved) {
  for (int i = 0; i < 3; ++i) std::memcpy(at.Device(layout.masks[i]), &saved.raw[i], 8);
}

// A wrapper render row while its filter is on: the generated setter, its marks taken back when
// every compared word ends as it was.
template <bool kPlain>
[[gnu::always_inline]] inline void RunRenderWrapper(rex::PPCContext& ctx, uint8_t* base,
                                                    const SetterDeviceLayout& layout, const SetterRow& row,
                                                    const RowFields<kPlain>& at, rex::PPCFunc* generated) {
  const SavedMasks masks = SaveMasks(at, layout);
  WatchedState before;
  WatchComparedWords(at, row, before);
  generated(ctx, base);
  WatchedState after;
  WatchComparedWords(at, row, after);
  if (SameState(before, after)) RestoreMasks(at, layout, masks);
}

// A wrapper texture row while its filter is on: the sampler mask word taken back when fetch
// constant f and its four sampler bytes end as they were.
template <bool kPlain>
[[gnu::always_inline]] inline void RunTextureWrapper(rex::PPCContext& ctx, uint8_t* base,
                                                     const SetterDeviceLayout& layout, uint32_t f,
                                                     const RowFields<kPlain>& at, rex::PPCFunc* generated) {
  const uint64_t mask_before = RawMask(at.Device(layout.sampler_mask));
  WatchedState before;
  WatchSampler(at, layout, f, before);
  generated(ctx, base);
  WatchedState after;
  WatchSampler(at, layout, f, after);
  if (SameState(before, after)) std::memcpy(at.Device(layout.sampler_mask), &mask_before, 8);
}

[[gnu::always_inline]] inline void RunRenderRow(rex::PPCContext& ctx, uint8_t* base, const StateSetterBuild& build,
                                                const SetterRow& row, rex::PPCFunc* generated) {
  const bool filter = build.switches->skip_redundant_render_state.on();
  const SetterDeviceLayout& layout = build.device;
  const uint32_t device = Low32(ctx.r3);
  if (row.form == SetterForm::kNative) {
    // The switch is one predictable branch, so that with the filter off no compare is left.
    if (filter) return RunNativeRenderRow(ctx, base, build, row, device, true);
    return RunNativeRenderRow(ctx, base, build, row, device, false);
  }
  // The plain wrapper is one jump and gets the straight line; the filtered one saves and
  // compares around the body, where a taken branch more is lost in its work.
  if (!filter) [[likely]] return generated(ctx, base);
  if (device <= kLastPlainDevice) {
    return RunRenderWrapper(ctx, base, layout, row, RowFields<true>(base, device, device), generated);
  }
  RunRenderWrapper(ctx, base, layout, row, RowFields<false>(base, device, device), generated);
}

[[gnu::always_inline]] inline void RunTextureRow(rex::PPCContext& ctx, uint8_t* base, const StateSetterBuild& build,
                                                 const SetterRow& row, rex::PPCFunc* generated) {
  const SetterDeviceLayout& layout = build.device;
  const uint32_t device = Low32(ctx.r3);
  const uint32_t f = Low32(ctx.r4);
  const bool on = build.switches->skip_redundant_texture_state.on();
  if (row.form == SetterForm::kNative) {
    // Both tests are predictable: the switch is set once, and the game's sets keep to the
    // filtered samplers. With the filter off no compare is left.
    if (on && f < layout.filtered_samplers) return RunNativeTextureRow(ctx, base, build, row, device, f, true);
    return RunNativeTextureRow(ctx, base, build, row, device, f, false);
  }
  if (!on) [[likely]] return generated(ctx, base);
  if (f >= layout.filtered_samplers) return generated(ctx, base);
  // A filtered f lies inside the record.
  const uint32_t fetch = device + layout.fetch_constants + 24 * f;
  if (device <= kLastPlainDevice && layout.filtered_samplers <= kFetchConstantsInRecord) {
    return RunTextureWrapper(ctx, base, layout, f, RowFields<true>(base, device, fetch), generated);
  }
  RunTextureWrapper(ctx, base, layout, f, RowFields<false>(base, device, fetch), generated);
}

}  // namespace setter_engine

[[gnu::always_inline]] inline void RunStateSetterInline(rex::PPCContext& ctx, uint8_t* base,
                                                        const StateSetterBuild& build, const SetterRow& row,
                                                        rex::PPCFunc* generated) {
  if (row.state == SetterState::kRender)
    setter_engine::RunRenderRow(ctx, base, build, row, generated);
  else
    setter_engine::RunTextureRow(ctx, base, build, row, generated);
}

}  // namespace cvn::hooks
