// Redundant-state filters: setters of the vertex declaration, the shaders, a vertex stream, a
// texture and shader constants that drop a set, or its dirty marking, when it changes nothing,
// so that no upload follows it. Anything a filter does not handle goes to the generated setter.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "hooks/guest_ranges.h"

#include "hooks/hook_switch.h"
#include "rex/ppc.h"

namespace cvn::hooks {

// Where one game build keeps the filtered state (offsets from the device, or from a resource).
struct StateFilterLayout {
  uint32_t vertex_constant_mask;      // BE64, bit 63 - b for block b of four constants
  uint32_t pixel_constant_mask;       // BE64
  uint32_t declaration_mask;          // BE64 holding the vertex declaration's dirty bit
  uint64_t declaration_bit;
  uint32_t texture_mask;              // BE64 holding the fetch constants' dirty bits
  uint32_t constant_area;             // fetch constants (24 bytes each), shader lists index it
  uint32_t stream_fetch_pair;         // two-word vertex fetch constant of stream 0; stream s is 8s below
  uint32_t vertex_constants;          // 256 x 16 bytes
  uint32_t pixel_constants;           // 256 x 16 bytes
  uint32_t use_stamp;                 // BE32 copied into a resource a dropped set keeps
  uint32_t vertex_shader_gate;        // byte; bit 7 sends every vertex shader set on
  uint32_t vertex_declaration;        // BE32
  uint32_t stride_check;              // byte per stream
  uint32_t stream_buffers;            // BE32 per stream
  uint32_t stream_strides;            // byte per stream: stride / 4
  uint32_t textures;                  // BE32 per sampler
  uint32_t pixel_shader;              // BE32
  uint32_t vertex_shader;             // BE32
  uint32_t vertex_shader_header;      // shader + this: its constant record
  uint32_t pixel_shader_header;
  uint32_t list_length;               // in the constant block: BE32 byte length of the lists
  uint32_t list_start;                // in the constant block: first entry
  bool declaration_bit_in_r12 = false;  // the guest setter also leaves the bit in r12
};

// One game build's values for the filters.
struct StateFilterBuild {
  const D3dHookSwitches* switches;  // the program's; each filter reads its own
  StateFilterLayout device;
};

inline constexpr uint32_t kFilteredStreams = 16;
inline constexpr uint32_t kFilteredSamplers = 32;
inline constexpr uint32_t kShaderConstantCount = 256;

// The GPU's view of a guest physical address, as vertex fetch constants hold it.
constexpr uint32_t GpuAddress(uint32_t address) {
  return (address & 0x1FFFFFFF) + (((address >> 20) + 0x200) & 0x1000);
}

enum class ShaderStage { kVertex, kPixel };

// The filters' bodies are inline: a hook that passes a constant build record gets the
// record's offsets folded into its code, as the generated setter has them, instead of loading
// each one from the record at every set.
namespace filter_detail {


// Guest memory as the constant-list walk reads it, through the address rule at every access.
struct RuledGuestView {
  const uint8_t* base;
  uint16_t Load16(uint32_t address) const { return rex::LoadBE16(base, address); }
  uint32_t Load32(uint32_t address) const { return rex::LoadBE32(base, address); }
  bool SameWords(uint32_t a, uint32_t b, uint32_t words) const { return SameGuestBytes(base, a, b, 4 * words); }
};

// The same for a walk whose every read lies below the upper region, where the host address is
// the base plus the guest address and needs no rule; the words compared inline, as an entry holds
// a few, fewer than a call to memcmp costs.
struct LowGuestView {
  const uint8_t* base;
  uint16_t Load16(uint32_t address) const { return rex::ReadBE<uint16_t>(base + address); }
  uint32_t Load32(uint32_t address) const { return rex::ReadBE<uint32_t>(base + address); }
  bool SameWords(uint32_t a, uint32_t b, uint32_t words) const {
    uint32_t differ = 0;
    for (uint32_t i = 0; i < words; ++i) {
      uint32_t x, y;
      std::memcpy(&x, base + a + 4 * i, 4);
      std::memcpy(&y, base + b + 4 * i, 4);
      differ |= x ^ y;
    }
    return differ == 0;
  }
};

// Walks the three list sections of a shader's constant block; false at the first constant the
// set would change, at an odd masked count, or at a malformed section.
template <typename View>
inline bool ConstantListsHoldIn(View view, const StateFilterLayout& layout, uint32_t device, uint32_t block) {
  const uint32_t area = device + layout.constant_area;
  uint32_t entry = block + layout.list_start;
  const uint32_t end = entry + view.Load32(block + layout.list_length);
  // Section 1: 8-byte entries, passed over.
  while (entry < end) {
    const uint16_t count = view.Load16(entry + 2);
    entry += count == 0 ? 4 : 8;
    if (count == 0) break;
  }
  // Section 2: words that must equal the fetch constants at the entry's offset.
  while (entry < end) {
    const uint16_t offset = view.Load16(entry);
    const uint16_t count = view.Load16(entry + 2);
    entry += 4;
    if (count == 0) break;
    if (!view.SameWords(entry, area + offset, count)) return false;
    entry += 4u * count;
  }
  // Section 3: (mask, value) pairs that must leave their fetch-constant word as it is.
  while (entry < end) {
    const uint16_t offset = view.Load16(entry);
    const uint16_t count = view.Load16(entry + 2);
    entry += 4;
    if (count == 0) break;
    if (count % 2 != 0) return false;
    for (uint32_t j = 0; j < count / 2u; ++j) {
      const uint32_t mask = view.Load32(entry + 8 * j);
      const uint32_t value = view.Load32(entry + 8 * j + 4);
      const uint32_t word = view.Load32(area + offset + 4 * j);
      if (((word & mask) | value) != word) return false;
    }
    entry += 4u * count;
  }
  return true;
}

// A declaration set that repeats the bound one, which may be skipped (its word at +48 is set).
template <typename View>
inline bool DeclarationRepeats(View view, const StateFilterLayout& layout, uint32_t device, uint32_t declaration) {
  return view.Load32(device + layout.vertex_declaration) == declaration && view.Load32(declaration + 48) != 0;
}

// Bytes past a walk's end that it may still read: an entry's header and its counted words.
inline constexpr uint64_t kListReadBeyondEnd = 8 + 4 * uint64_t{0xFFFF};

// True when every address the walk can read lies below the upper region: the list up to its end
// and past it by one entry, and the fetch constants up to the largest offset and count.
inline bool ListWalkStaysLow(const uint8_t* base, const StateFilterLayout& layout, uint32_t device, uint32_t block) {
  constexpr uint64_t kLow = rex::kGuestUpperRegionStart;
  if (uint64_t{block} + layout.list_length + 4 > kLow) return false;
  const uint64_t end = uint64_t{block} + layout.list_start + rex::LoadBE32(base, block + layout.list_length);
  const uint64_t area_end = uint64_t{device} + layout.constant_area + 0xFFFF + kListReadBeyondEnd;
  return end + kListReadBeyondEnd <= kLow && area_end <= kLow;
}

inline bool ConstantListsHold(const uint8_t* base, const StateFilterLayout& layout, uint32_t device, uint32_t block) {
  if (ListWalkStaysLow(base, layout, device, block)) [[likely]] {
    return ConstantListsHoldIn(LowGuestView{base}, layout, device, block);
  }
  return ConstantListsHoldIn(RuledGuestView{base}, layout, device, block);
}

// A copy of a fetch constant taken before the generated setter runs, kept in memory across
// the call; compared word by word with the stored words afterwards. The setter writes them word
// by word, and a wider load that spans two stores still in flight cannot take their data: it
// waits for both to reach the cache. Loads of the stored width take it at once.
struct FetchConstantCopy {
  alignas(8) uint8_t bytes[24];
  bool SameAs(const uint8_t* host) const {
    uint32_t differ = 0;
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
      uint32_t now, then;
      std::memcpy(&now, host + 4 * i, 4);
      asm("" : "+r"(now));  // a word load each, as the setter stored them
      std::memcpy(&then, bytes + 4 * i, 4);
      differ |= now ^ then;
    }
    return differ == 0;
  }
};

// Copies the device's use stamp into a kept resource; false when there is none.
inline bool StampResource(uint8_t* base, const StateFilterLayout& layout, uint32_t device, uint32_t resource) {
  const uint32_t stamp = rex::LoadBE32(base, device + layout.use_stamp);
  if (stamp == 0) return false;
  rex::StoreBE32(base, resource + 8, stamp);
  return true;
}

inline bool StreamSetUnchanged(uint8_t* base, const StateFilterLayout& layout, uint32_t device, uint32_t stream,
                        uint32_t buffer, uint32_t offset, uint32_t stride) {
  if (rex::LoadBE32(base, device + layout.stream_buffers + 4 * stream) != buffer) return false;
  const uint32_t quarter = stride >> 2;
  if (rex::LoadBE8(base, device + layout.stream_strides + stream) != uint8_t(quarter)) return false;
  if (quarter != 0 && rex::LoadBE8(base, device + layout.stride_check + stream) != quarter) return false;
  if (buffer == 0) return true;
  const uint32_t pair = device + layout.stream_fetch_pair - 8 * stream;
  if (rex::LoadBE32(base, pair) != GpuAddress(rex::LoadBE32(base, buffer + 24) + offset)) return false;
  if (rex::LoadBE32(base, pair + 4) != rex::LoadBE32(base, buffer + 28) - offset) return false;
  return StampResource(base, layout, device, buffer);
}

}  // namespace filter_detail

inline bool ShaderBindingUnchanged(uint8_t* base, const StateFilterLayout& layout, uint32_t device, uint32_t slot,
                            uint32_t shader, uint32_t header) {
  if (rex::LoadBE32(base, device + slot) != shader) return false;
  if (shader == 0) return true;
  const uint32_t record = shader + header;
  const uint32_t block_offset = rex::LoadBE32(base, record + 20);
  if (block_offset != 0 && !filter_detail::ConstantListsHold(base, layout, device, record + block_offset)) return false;
  return filter_detail::StampResource(base, layout, device, shader);
}

inline void SetVertexDeclarationHook(rex::PPCContext& ctx, uint8_t* base, const StateFilterBuild& build) {
  const StateFilterLayout& layout = build.device;
  const uint32_t device = uint32_t(ctx.r3);
  const uint32_t declaration = uint32_t(ctx.r4);
  if (build.switches->skip_redundant_vertex_declaration.on() && declaration != 0) {
    // Below the upper region (nearly always) the host address is the base plus the guest address.
    const bool low = uint64_t{device} + layout.vertex_declaration + 4 <= rex::kGuestUpperRegionStart &&
                     uint64_t{declaration} + 52 <= rex::kGuestUpperRegionStart;
    if (low ? filter_detail::DeclarationRepeats(filter_detail::LowGuestView{base}, layout, device, declaration)
            : filter_detail::DeclarationRepeats(filter_detail::RuledGuestView{base}, layout, device, declaration)) {
      return;
    }
  }
  rex::StoreBE32(base, device + layout.vertex_declaration, declaration);
  const uint64_t mask = rex::LoadBE64(base, device + layout.declaration_mask) | layout.declaration_bit;
  rex::StoreBE64(base, device + layout.declaration_mask, mask);
  ctx.r11 = mask;
  if (layout.declaration_bit_in_r12) ctx.r12 = layout.declaration_bit;
}

inline void SetVertexShaderHook(rex::PPCContext& ctx, uint8_t* base, const StateFilterBuild& build, rex::PPCFunc* generated) {
  const StateFilterLayout& layout = build.device;
  const uint32_t device = uint32_t(ctx.r3);
  if (build.switches->skip_redundant_vertex_shader.on() && (rex::LoadBE8(base, device + layout.vertex_shader_gate) & 0x80) == 0 &&
      ShaderBindingUnchanged(base, layout, device, layout.vertex_shader, uint32_t(ctx.r4), layout.vertex_shader_header)) {
    return;
  }
  generated(ctx, base);
}

inline void SetPixelShaderHook(rex::PPCContext& ctx, uint8_t* base, const StateFilterBuild& build, rex::PPCFunc* generated) {
  const StateFilterLayout& layout = build.device;
  if (build.switches->skip_redundant_pixel_shader.on() &&
      ShaderBindingUnchanged(base, layout, uint32_t(ctx.r3), layout.pixel_shader, uint32_t(ctx.r4),
                             layout.pixel_shader_header)) {
    return;
  }
  generated(ctx, base);
}

inline void SetStreamSourceHook(rex::PPCContext& ctx, uint8_t* base, const StateFilterBuild& build, rex::PPCFunc* generated) {
  const uint32_t stream = uint32_t(ctx.r4);
  if (build.switches->skip_redundant_stream_source.on() && stream < kFilteredStreams &&
      filter_detail::StreamSetUnchanged(base, build.device, uint32_t(ctx.r3), stream, uint32_t(ctx.r5), uint32_t(ctx.r6), uint32_t(ctx.r7))) {
    return;
  }
  generated(ctx, base);
}

namespace filter_detail {

// Bytes from the device address that hold every field the texture filter reads.
constexpr uint32_t TextureFieldsSpan(const StateFilterLayout& layout) {
  const uint32_t fetch_end = layout.constant_area + 24 * kFilteredSamplers;
  const uint32_t bound_end = layout.textures + 4 * kFilteredSamplers;
  const uint32_t mask_end = layout.texture_mask + 8;
  return std::max({fetch_end, bound_end, mask_end});
}

// The new mask in guest byte order: the bits of `cleared` that the call raised are taken back.
inline uint64_t KeptTextureMask(uint64_t mask_after_raw, uint64_t cleared_raw, bool unchanged) {
  return mask_after_raw & ~(cleared_raw & (0 - uint64_t{unchanged}));
}

// The texture filter with every field reached by the address rule: for a device record that
// reaches into the upper region or past the top of guest memory, rare enough to stay out of line.
[[gnu::noinline, gnu::cold]] inline void SetTextureRuled(rex::PPCContext& ctx, uint8_t* base,
                                                         const StateFilterLayout& layout, rex::PPCFunc* generated) {
  const uint32_t device = uint32_t(ctx.r3);
  const uint32_t sampler = uint32_t(ctx.r4);
  const uint32_t texture = uint32_t(ctx.r5);
  const uint64_t bits = ctx.r6;
  const uint32_t fetch = device + layout.constant_area + 24 * sampler;
  const uint32_t mask_field = device + layout.texture_mask;
  uint8_t before[24];
  ReadGuestBytes(base, fetch, before, sizeof before);
  const uint32_t bound_before = rex::LoadBE32(base, device + layout.textures + 4 * sampler);
  const uint64_t cleared = bound_before == texture ? bits & ~rex::LoadBE64(base, mask_field) : 0;
  generated(ctx, base);
  const bool unchanged = GuestBytesEqual(base, fetch, before, sizeof before);
  rex::StoreBE64(base, mask_field, KeptTextureMask(rex::LoadBE64(base, mask_field), cleared, unchanged));
}

// The set that may take back bits of the mask: the fetch constant's copy, the call, the compare.
// What the mask may lose is worked out before, so that only the copy, the bits and two addresses
// wait across the call, the copy on the stack rather than in saved registers. Inline: out of line
// it cost one edition a sixth of its row, by where it came to lie.
[[gnu::always_inline]] inline void SetTextureComparing(rex::PPCContext& ctx, uint8_t* base, const uint8_t* fetch,
                                                      uint8_t* mask_host, uint64_t cleared_raw,
                                                      rex::PPCFunc* generated) {
  FetchConstantCopy before;
  std::memcpy(before.bytes, fetch, sizeof before.bytes);
  asm("" : "+m"(before.bytes));  // two block moves to the stack, not six words in registers
  generated(ctx, base);
  const bool unchanged = before.SameAs(fetch);
  uint64_t mask_after_raw;
  std::memcpy(&mask_after_raw, mask_host, 8);
  const uint64_t kept = KeptTextureMask(mask_after_raw, cleared_raw, unchanged);
  std::memcpy(mask_host, &kept, 8);
}

}  // namespace filter_detail

// Inlined into each edition's hook, so that its build's offsets fold into the code (left to
// itself the compiler kept one copy that read every offset from the record at every set).
[[gnu::always_inline]] inline void SetTextureHook(rex::PPCContext& ctx, uint8_t* base, const StateFilterBuild& build,
                                                 rex::PPCFunc* generated) {
  const StateFilterLayout& layout = build.device;
  const uint32_t sampler = uint32_t(ctx.r4);
  if (!build.switches->skip_redundant_texture_state.on() || sampler >= kFilteredSamplers) return generated(ctx, base);
  const uint32_t device = uint32_t(ctx.r3);
  // One compare: a record that reaches into the upper region takes the rule per field.
  if (device > rex::kGuestUpperRegionStart - filter_detail::TextureFieldsSpan(layout)) [[unlikely]] {
    return filter_detail::SetTextureRuled(ctx, base, layout, generated);
  }
  // The whole record is one host piece: its host address once, then plain loads.
  uint8_t* record = rex::GuestToHost(base, device);
  uint64_t mask_before_raw;
  std::memcpy(&mask_before_raw, record + layout.texture_mask, 8);
  // A set whose bits are all raised already has nothing to take back: the mask the call leaves
  // is kept, whatever the fetch constant does, so the setter runs alone, with nothing to compare.
  // The test is on the mask alone, which a game's sets between two draws answer alike.
  const uint64_t raised_by_call = rex::ByteSwap(ctx.r6) & ~mask_before_raw;
  if (raised_by_call == 0) return generated(ctx, base);
  // Another texture takes nothing back either; without a branch, as rebinds come and go at random.
  const bool rebinds = rex::ReadBE<uint32_t>(record + layout.textures + 4 * sampler) == uint32_t(ctx.r5);
  // The bits and the record wait across the call, one register each, not the values they came from.
  uint64_t cleared_raw = raised_by_call & (0 - uint64_t{rebinds});
  uint8_t* kept_record = record;
  asm("" : "+r"(cleared_raw), "+r"(kept_record));
  filter_detail::SetTextureComparing(ctx, base, kept_record + layout.constant_area + 24 * sampler,
                                     kept_record + layout.texture_mask, cleared_raw, generated);
}

inline void SetShaderConstantsHook(rex::PPCContext& ctx, uint8_t* base, const StateFilterBuild& build, ShaderStage stage,
                            rex::PPCFunc* generated) {
  const StateFilterLayout& layout = build.device;
  const uint32_t start = uint32_t(ctx.r4);
  const uint32_t source = uint32_t(ctx.r5);
  const uint32_t count = uint32_t(ctx.r6);
  if (!build.switches->skip_redundant_shader_constants.on() || count == 0 || uint64_t(start) + count > kShaderConstantCount) {
    return generated(ctx, base);
  }
  const bool vertex = stage == ShaderStage::kVertex;
  const uint32_t device = uint32_t(ctx.r3);
  const uint32_t destination =
      (device + (vertex ? layout.vertex_constants : layout.pixel_constants) + 16 * start) & ~15u;
  uint64_t changed = 0;
  for (uint32_t j = 0; j < count; ++j) {
    if (!SameGuestBytes(base, destination + 16 * j, source + 16 * j, 16)) changed |= 0x8000000000000000ull >> ((start + j) >> 2);
  }
  if (changed == 0) return;
  CopyGuestBytes(base, destination, source, 16 * count);
  const uint32_t mask_field = device + (vertex ? layout.vertex_constant_mask : layout.pixel_constant_mask);
  rex::StoreBE64(base, mask_field, rex::LoadBE64(base, mask_field) | (changed & ctx.r7));
}


}  // namespace cvn::hooks
