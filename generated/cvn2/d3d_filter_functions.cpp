// Reference models of the second game's vertex declaration, shader, stream, texture and shader
// constant setters as the generator translates them. Each always does its set: it binds the
// resource, writes the state the resource carries into the device and raises its dirty bits.
// What the real setters mark beyond what the filters watch is their own; the stand-ins mark one
// bit of the first register mask each.
#include "generated_functions.h"

namespace {

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

constexpr uint64_t kVertexShaderBit = 0x4;
constexpr uint64_t kPixelShaderBit = 0x8;
constexpr uint64_t kStreamBit = 0x10;
constexpr uint64_t kTextureBit = 0x1;

void OrMask(uint8_t* base, uint32_t address, uint64_t bits) {
  rex::StoreBE64(base, address, rex::LoadBE64(base, address) | bits);
}

void CopyWords(uint8_t* base, uint32_t destination, uint32_t source, uint32_t words) {
  for (uint32_t i = 0; i < words; ++i) rex::StoreBE32(base, destination + 4 * i, rex::LoadBE32(base, source + 4 * i));
}

void StampInto(uint8_t* base, uint32_t device, uint32_t resource) {
  const uint32_t stamp = rex::LoadBE32(base, device + 10908);
  if (stamp != 0) rex::StoreBE32(base, resource + 8, stamp);
}

// Loads the shader's constants into the device: section 1 passed over, section 2 copied,
// section 3 merged as (word AND mask) OR value.
void LoadShaderConstants(uint8_t* base, uint32_t device, uint32_t shader, uint32_t header) {
  const uint32_t offset = rex::LoadBE32(base, shader + header + 20);
  if (offset == 0) return;
  const uint32_t block = shader + header + offset;
  const uint32_t end = block + 20 + rex::LoadBE32(base, block + 16);
  uint32_t p = block + 20;
  int section = 1;
  while (p < end && section <= 3) {
    const uint32_t target = device + 1152 + rex::LoadBE16(base, p);
    const uint32_t count = rex::LoadBE16(base, p + 2);
    if (count == 0) {
      p += 4;
      ++section;
      continue;
    }
    if (section == 1) {
      p += 8;
      continue;
    }
    p += 4;
    if (section == 2) {
      CopyWords(base, target, p, count);
    } else {
      for (uint32_t j = 0; j < count / 2; ++j) {
        const uint32_t word = rex::LoadBE32(base, target + 4 * j);
        rex::StoreBE32(base, target + 4 * j, (word & rex::LoadBE32(base, p + 8 * j)) | rex::LoadBE32(base, p + 8 * j + 4));
      }
    }
    p += 4 * count;
  }
}

void SetShader(rex::PPCContext& ctx, uint8_t* base, uint32_t slot, uint32_t header, uint64_t bit) {
  const uint32_t device = Low32(ctx.r3);
  const uint32_t shader = Low32(ctx.r4);
  rex::StoreBE32(base, device + slot, shader);
  if (shader != 0) {
    LoadShaderConstants(base, device, shader, header);
    StampInto(base, device, shader);
  }
  OrMask(base, device + 16, bit);
}

void SetShaderConstants(rex::PPCContext& ctx, uint8_t* base, uint32_t area, uint32_t mask) {
  const uint32_t device = Low32(ctx.r3);
  const uint32_t start = Low32(ctx.r4);
  const uint32_t count = Low32(ctx.r6);
  if (count == 0 || uint64_t(start) + count > 256) return;
  CopyWords(base, (device + area + 16 * start) & ~15u, Low32(ctx.r5), 4 * count);
  OrMask(base, device + mask, ctx.r7);
}

}  // namespace

// Vertex declaration: r3 device, r4 declaration; r11 is left holding the new mask.
PPC_FUNC_IMPL(__imp__sub_829C1DB8) {
  const uint32_t device = Low32(ctx.r3);
  rex::StoreBE32(base, device + 11824, Low32(ctx.r4));
  const uint64_t mask = rex::LoadBE64(base, device + 16) | 0x80000;
  rex::StoreBE64(base, device + 16, mask);
  ctx.r11 = mask;
}

PPC_FUNC_IMPL(__imp__sub_829C1BE8) { SetShader(ctx, base, 12704, 872, kVertexShaderBit); }
PPC_FUNC_IMPL(__imp__sub_829C1A28) { SetShader(ctx, base, 12700, 40, kPixelShaderBit); }

// Stream source: r3 device, r4 stream, r5 buffer, r6 offset, r7 stride.
PPC_FUNC_IMPL(__imp__sub_829BE740) {
  const uint32_t device = Low32(ctx.r3);
  const uint32_t stream = Low32(ctx.r4);
  const uint32_t buffer = Low32(ctx.r5);
  const uint32_t offset = Low32(ctx.r6);
  const uint32_t quarter = Low32(ctx.r7) >> 2;
  if (stream < 16) {
    rex::StoreBE32(base, device + 12468 + 4 * stream, buffer);
    rex::StoreBE8(base, device + 12536 + stream, uint8_t(quarter));
    if (quarter != 0) rex::StoreBE8(base, device + 11840 + stream, uint8_t(quarter));
    if (buffer != 0) {
      const uint32_t address = rex::LoadBE32(base, buffer + 24) + offset;
      const uint32_t gpu = (address & 0x1FFFFFFF) + (((address >> 20) + 0x200) & 0x1000);
      rex::StoreBE32(base, device + 1912 - 8 * stream, gpu);
      rex::StoreBE32(base, device + 1916 - 8 * stream, rex::LoadBE32(base, buffer + 28) - offset);
      StampInto(base, device, buffer);
    }
  }
  OrMask(base, device + 16, kStreamBit);
}

// Texture: r3 device, r4 sampler, r5 texture (its fetch constant at +32), r6 dirty bits.
PPC_FUNC_IMPL(__imp__sub_829C6108) {
  const uint32_t device = Low32(ctx.r3);
  const uint32_t sampler = Low32(ctx.r4);
  const uint32_t texture = Low32(ctx.r5);
  if (sampler < 32) {
    rex::StoreBE32(base, device + 12552 + 4 * sampler, texture);
    if (texture != 0) CopyWords(base, device + 1152 + 24 * sampler, texture + 32, 6);
  }
  OrMask(base, device + 24, ctx.r6 | kTextureBit);
}

PPC_FUNC_IMPL(__imp__sub_829C16E0) { SetShaderConstants(ctx, base, 1920, 0); }
PPC_FUNC_IMPL(__imp__sub_829C17B8) { SetShaderConstants(ctx, base, 6016, 8); }
