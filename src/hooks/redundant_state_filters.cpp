/*
 * Decides whether a guest device-state setter would change anything, by comparing its arguments,
 * taken from the guest registers, with the state already held in guest memory. The shader and
 * stream filters skip the generated setter on a match and otherwise pass the call on with its
 * registers intact. The declaration and constant filters do the store and the dirty marking
 * themselves, while the texture filter lets the setter run and then takes back the dirty bits it
 * need not have raised. A kept shader or non-null buffer gets the device's use stamp, and without
 * a stamp the set goes through.
 */
#include "hooks/redundant_state_filters.h"

#include <cstring>

#include "hooks/guest_ranges.h"

namespace cvn::hooks {
namespace {

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

// Walks the three list sections of a shader's constant block; false at the first constant the
// set would change, at an odd masked count, or at a malformed section.
bool ConstantListsHold(const uint8_t* base, const StateFilterLayout& layout, uint32_t device, uint32_t block) {
  const uint32_t area = device + layout.constant_area;
  uint32_t entry = block + layout.list_start;
  // One end bounds all three sections, so a length of 0 skips every loop and the lists hold.
  const uint32_t end = entry + rex::LoadBE32(base, block + layout.list_length);
  // Section 1: 8-byte entries, passed over.
  while (entry < end) {
    const uint16_t count = rex::LoadBE16(base, entry + 2);
    // A zero count closes the section and has no second word, so only its 4 bytes are passed and
    // the next section starts right after them.
    entry += count == 0 ? 4 : 8;
    if (count == 0) break;
  }
  // Section 2: words that must equal the fetch constants at the entry's offset.
  while (entry < end) {
    const uint16_t offset = rex::LoadBE16(base, entry);
    const uint16_t count = rex::LoadBE16(base, entry + 2);
    entry += 4;
    if (count == 0) break;
    // The offset is in bytes from the fetch constants, while the count is in 32-bit words.
    if (!SameGuestBytes(base, entry, area + offset, 4u * count)) return false;
    entry += 4u * count;
  }
  // Section 3: (mask, value) pairs that must leave their fetch-constant word as it is.
  while (entry < end) {
    const uint16_t offset = rex::LoadBE16(base, entry);
    const uint16_t count = rex::LoadBE16(base, entry + 2);
    entry += 4;
    if (count == 0) break;
    if (count % 2 != 0) return false;
    for (uint32_t j = 0; j < count / 2u; ++j) {
      const uint32_t mask = rex::LoadBE32(base, entry + 8 * j);
      const uint32_t value = rex::LoadBE32(base, entry + 8 * j + 4);
      const uint32_t word = rex::LoadBE32(base, area + offset + 4 * j);
      // The mask selects the bits kept and the value is then ORed in. With word 0x12 and mask
      // 0xF0, value 0x02 gives 0x12 and holds; value 0x03 gives 0x13 and fails.
      if (((word & mask) | value) != word) return false;
    }
    // The count covers masks and values alike, so a count of 6 is three pairs and 24 bytes.
    entry += 4u * count;
  }
  return true;
}

// Copies the device's use stamp into a kept resource; false when there is none.
bool StampResource(uint8_t* base, const StateFilterLayout& layout, uint32_t device, uint32_t resource) {
  const uint32_t stamp = rex::LoadBE32(base, device + layout.use_stamp);
  if (stamp == 0) return false;
  rex::StoreBE32(base, resource + 8, stamp);
  return true;
}

bool StreamSetUnchanged(uint8_t* base, const StateFilterLayout& layout, uint32_t device, uint32_t stream,
                        uint32_t buffer, uint32_t offset, uint32_t stride) {
  if (rex::LoadBE32(base, device + layout.stream_buffers + 4 * stream) != buffer) return false;
  const uint32_t quarter = stride >> 2;
  if (rex::LoadBE8(base, device + layout.stream_strides + stream) != uint8_t(quarter)) return false;
  // The compare above sees only the low byte. A stride of 1024 gives a quarter of 256, which
  // matches a stored 0 there but can equal no byte here, so the set goes through.
  if (quarter != 0 && rex::LoadBE8(base, device + layout.stride_check + stream) != quarter) return false;
  if (buffer == 0) return true;
  // The pairs run downwards in memory: stream 2 has its pair 16 bytes below that of stream 0.
  const uint32_t pair = device + layout.stream_fetch_pair - 8 * stream;
  if (rex::LoadBE32(base, pair) != GpuAddress(rex::LoadBE32(base, buffer + 24) + offset)) return false;
  // The second word must equal the buffer's word at +28 less the offset, so a new offset into the
  // same buffer fails the match.
  if (rex::LoadBE32(base, pair + 4) != rex::LoadBE32(base, buffer + 28) - offset) return false;
  // The stamp comes last because it writes to the buffer, which must happen only once all the
  // compares have passed.
  return StampResource(base, layout, device, buffer);
}

}  // namespace

// The same shader pointer is not enough: its lists are checked against the present fetch
// constants, which may have been altered since it was bound.
bool ShaderBindingUnchanged(uint8_t* base, const StateFilterLayout& layout, uint32_t device, uint32_t slot,
                            uint32_t shader, uint32_t header) {
  if (rex::LoadBE32(base, device + slot) != shader) return false;
  if (shader == 0) return true;
  const uint32_t record = shader + header;
  const uint32_t block_offset = rex::LoadBE32(base, record + 20);
  // The block offset counts from the record, not from the shader, and 0 means there are no lists
  // to check.
  if (block_offset != 0 && !ConstantListsHold(base, layout, device, record + block_offset)) return false;
  return StampResource(base, layout, device, shader);
}

// Takes no generated setter, so the path below must leave the memory and registers as the guest's
// callers expect. A null declaration is never filtered and is stored and marked like a new one.
void SetVertexDeclarationHook(rex::PPCContext& ctx, uint8_t* base, const StateFilterBuild& build) {
  const StateFilterLayout& layout = build.device;
  const uint32_t device = Low32(ctx.r3);
  const uint32_t declaration = Low32(ctx.r4);
  if (build.switches->skip_redundant_vertex_declaration.on() && declaration != 0 &&
      rex::LoadBE32(base, device + layout.vertex_declaration) == declaration &&
      rex::LoadBE32(base, declaration + 48) != 0) {
    return;
  }
  rex::StoreBE32(base, device + layout.vertex_declaration, declaration);
  const uint64_t mask = rex::LoadBE64(base, device + layout.declaration_mask) | layout.declaration_bit;
  rex::StoreBE64(base, device + layout.declaration_mask, mask);
  ctx.r11 = mask;
  if (layout.declaration_bit_in_r12) ctx.r12 = layout.declaration_bit;
}

void SetVertexShaderHook(rex::PPCContext& ctx, uint8_t* base, const StateFilterBuild& build, rex::PPCFunc* generated) {
  const StateFilterLayout& layout = build.device;
  const uint32_t device = Low32(ctx.r3);
  // The gate is tested first because a successful match already writes the stamp into the shader.
  if (build.switches->skip_redundant_vertex_shader.on() && (rex::LoadBE8(base, device + layout.vertex_shader_gate) & 0x80) == 0 &&
      ShaderBindingUnchanged(base, layout, device, layout.vertex_shader, Low32(ctx.r4), layout.vertex_shader_header)) {
    return;
  }
  generated(ctx, base);
}

void SetPixelShaderHook(rex::PPCContext& ctx, uint8_t* base, const StateFilterBuild& build, rex::PPCFunc* generated) {
  const StateFilterLayout& layout = build.device;
  if (build.switches->skip_redundant_pixel_shader.on() &&
      ShaderBindingUnchanged(base, layout, Low32(ctx.r3), layout.pixel_shader, Low32(ctx.r4),
                             layout.pixel_shader_header)) {
    return;
  }
  generated(ctx, base);
}

void SetStreamSourceHook(rex::PPCContext& ctx, uint8_t* base, const StateFilterBuild& build, rex::PPCFunc* generated) {
  const uint32_t stream = Low32(ctx.r4);
  // The stream number is bounded before it indexes the per-stream fields.
  if (build.switches->skip_redundant_stream_source.on() && stream < kFilteredStreams &&
      StreamSetUnchanged(base, build.device, Low32(ctx.r3), stream, Low32(ctx.r5), Low32(ctx.r6), Low32(ctx.r7))) {
    return;
  }
  generated(ctx, base);
}

void SetTextureHook(rex::PPCContext& ctx, uint8_t* base, const StateFilterBuild& build, rex::PPCFunc* generated) {
  const StateFilterLayout& layout = build.device;
  const uint32_t sampler = Low32(ctx.r4);
  if (!build.switches->skip_redundant_texture_state.on() || sampler >= kFilteredSamplers) return generated(ctx, base);
  const uint32_t device = Low32(ctx.r3);
  const uint32_t texture = Low32(ctx.r5);
  const uint64_t bits = ctx.r6;
  const uint32_t fetch = device + layout.constant_area + 24 * sampler;
  const uint32_t mask_field = device + layout.texture_mask;
  uint8_t fetch_before[24];
  // The copy, the bound texture and the mask must be read before the call, which may overwrite
  // them; the arguments are likewise taken out of the registers first.
  ReadGuestBytes(base, fetch, fetch_before, sizeof fetch_before);
  const uint32_t bound_before = rex::LoadBE32(base, device + layout.textures + 4 * sampler);
  const uint64_t mask_before = rex::LoadBE64(base, mask_field);
  generated(ctx, base);
  if (bound_before == texture && GuestBytesEqual(base, fetch, fetch_before, sizeof fetch_before)) {
    // Clears only those of the caller's bits that were clear before the call. With 0001 before,
    // bits 0011 and 0111 after, the result is 0101: bit 0 was already pending and bit 2 is not the
    // caller's.
    rex::StoreBE64(base, mask_field, rex::LoadBE64(base, mask_field) & (mask_before | ~bits));
  }
}

void SetShaderConstantsHook(rex::PPCContext& ctx, uint8_t* base, const StateFilterBuild& build, ShaderStage stage,
                            rex::PPCFunc* generated) {
  const StateFilterLayout& layout = build.device;
  const uint32_t start = Low32(ctx.r4);
  const uint32_t source = Low32(ctx.r5);
  const uint32_t count = Low32(ctx.r6);
  // The sum is taken in 64 bits so that a start near the top of the 32-bit range cannot wrap round
  // and pass.
  if (!build.switches->skip_redundant_shader_constants.on() || count == 0 || uint64_t(start) + count > kShaderConstantCount) {
    return generated(ctx, base);
  }
  const bool vertex = stage == ShaderStage::kVertex;
  const uint32_t device = Low32(ctx.r3);
  const uint32_t destination =
      (device + (vertex ? layout.vertex_constants : layout.pixel_constants) + 16 * start) & ~15u;
  uint64_t changed = 0;
  for (uint32_t j = 0; j < count; ++j) {
    // Each mask bit stands for four constants, from bit 63 down. With start 6 and count 3,
    // constants 6 and 7 mark bit 62 and constant 8 marks bit 61; the limit of 256 keeps the shift
    // below 64.
    if (!SameGuestBytes(base, destination + 16 * j, source + 16 * j, 16)) changed |= 0x8000000000000000ull >> ((start + j) >> 2);
  }
  if (changed == 0) return;
  CopyGuestBytes(base, destination, source, 16 * count);
  const uint32_t mask_field = device + (vertex ? layout.vertex_constant_mask : layout.pixel_constant_mask);
  // Only blocks that differ and that the caller's mask in r7 names are marked; bits already
  // pending stay set.
  rex::StoreBE64(base, mask_field, rex::LoadBE64(base, mask_field) | (changed & ctx.r7));
}

}  // namespace cvn::hooks
