// Reference models of the first game's Direct3D state functions as the generator translates
// them, shared by both editions through a record of the edition's device offsets: the filtered
// setters always do their set, the uploads are the model both games share, and the table-driven
// setters write their shadow words and raise their dirty bits on every call. Included by one
// unit per edition. What the real routines mark beyond what the hooks watch
// is their own; the stand-ins mark one bit of mask 1 each.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

#include <xmmintrin.h>

#include "../common/d3d_upload_model.h"
#include "rex/ppc.h"

namespace cvn::generated::d3d_models {

struct DeviceModel {
  uint32_t texture_mask;   // +24 gold, +16 base: the fetch constants' bits
  uint64_t declaration_bit;
  // When set, SetVertexDeclaration leaves the bit in r12 as well as the new mask in r11.
  bool declaration_bit_in_r12;
  uint32_t write_pointer, limit, end_threshold;
  uint32_t gate, declaration, stride_check, stream_buffers, stream_strides, textures, pixel_shader, vertex_shader;
  // Offsets from the header of a shader's constant lists, not from the device.
  uint32_t list_length, list_start;
  // Four byte arrays in the device record, each indexed by sampler; SamplerStandIn writes them for
  // samplers 0 to 25.
  uint32_t sampler_bytes[4];
  uint32_t sampler_top_bit;  // bit 31 - i (gold) or 43 - i (base)
  // Address of a float in guest memory, read as it stands and not added to the device pointer.
  uint32_t scale_constant;
  rex::PPCFunc* make_space;
  rex::PPCFunc* end_routine;
};

// 32 samplers of 24 bytes fill 1024 to 1791, so the area ends exactly where the vertex constants
// begin.
inline constexpr uint32_t kFetchConstants = 1024;
// Stream pairs run downwards from the end of the fetch constants: stream 0 at 1784, stream 15 at
// 1664. They share storage with samplers 26 to 31, so a texture set there overwrites stream pairs
// and the reverse.
inline constexpr uint32_t kStreamPair = 1784;
// 256 constants of 16 bytes reach from 1792 to 5888, where the pixel constants start.
inline constexpr uint32_t kVertexConstants = 1792;
inline constexpr uint32_t kPixelConstants = 5888;
inline constexpr uint32_t kStamp = 10780;
inline constexpr uint64_t kVertexShaderBit = 0x4, kPixelShaderBit = 0x8, kStreamBit = 0x10, kTextureBit = 0x1;

using upload_model::Low32;

inline void OrMask(uint8_t* base, uint32_t address, uint64_t bits) {
  rex::StoreBE64(base, address, rex::LoadBE64(base, address) | bits);
}
using upload_model::CopyWords;
// A zero stamp leaves the resource's old one in place. The resource must not be null; callers test
// that first.
inline void StampInto(uint8_t* base, uint32_t device, uint32_t resource) {
  const uint32_t stamp = rex::LoadBE32(base, device + kStamp);
  if (stamp != 0) rex::StoreBE32(base, resource + 8, stamp);
}

// ---- Filtered setters -------------------------------------------------------------------------

inline void SetVertexDeclaration(rex::PPCContext& ctx, uint8_t* base, const DeviceModel& m) {
  const uint32_t device = Low32(ctx.r3);
  rex::StoreBE32(base, device + m.declaration, Low32(ctx.r4));
  const uint64_t mask = rex::LoadBE64(base, device + 16) | m.declaration_bit;
  rex::StoreBE64(base, device + 16, mask);
  ctx.r11 = mask;
  if (m.declaration_bit_in_r12) ctx.r12 = m.declaration_bit;
}

// Loads the shader's constants: list 1 passed over, list 2 copied, list 3 merged.
inline void LoadShaderConstants(uint8_t* base, const DeviceModel& m, uint32_t device, uint32_t record) {
  const uint32_t offset = rex::LoadBE32(base, record + 20);
  if (offset == 0) return;
  const uint32_t header = record + offset;
  uint32_t p = header + m.list_start;
  const uint32_t end = p + rex::LoadBE32(base, header + m.list_length);
  int list = 1;
  while (p < end && list <= 3) {
    const uint32_t target = device + kFetchConstants + rex::LoadBE16(base, p);
    const uint32_t count = rex::LoadBE16(base, p + 2);
    if (count == 0) {
      p += 4;
      ++list;
      continue;
    }
    // A list 1 entry is 8 bytes whatever its count says, so the count must not be used to step
    // over it.
    if (list == 1) {
      p += 8;
      continue;
    }
    p += 4;
    if (list == 2) {
      CopyWords(base, target, p, count);
    } else {
      // Here count covers pairs of an AND mask and OR bits, so a count of 4 changes two target
      // words and takes 16 bytes. Target bits that the mask keeps survive from earlier state.
      for (uint32_t j = 0; j < count / 2; ++j) {
        const uint32_t word = rex::LoadBE32(base, target + 4 * j);
        rex::StoreBE32(base, target + 4 * j, (word & rex::LoadBE32(base, p + 8 * j)) | rex::LoadBE32(base, p + 8 * j + 4));
      }
    }
    p += 4 * count;
  }
}

// The record argument is the distance from the shader object to its constant record. A null shader
// still replaces the slot and raises the bit, but loads no constants and stamps nothing.
inline void SetShader(rex::PPCContext& ctx, uint8_t* base, const DeviceModel& m, uint32_t slot, uint32_t record,
                      uint64_t bit) {
  const uint32_t device = Low32(ctx.r3);
  const uint32_t shader = Low32(ctx.r4);
  rex::StoreBE32(base, device + slot, shader);
  if (shader != 0) {
    LoadShaderConstants(base, m, device, shader + record);
    StampInto(base, device, shader);
  }
  OrMask(base, device + 16, bit);
}
inline void SetVertexShader(rex::PPCContext& ctx, uint8_t* base, const DeviceModel& m) {
  SetShader(ctx, base, m, m.vertex_shader, 872, kVertexShaderBit);
}
inline void SetPixelShader(rex::PPCContext& ctx, uint8_t* base, const DeviceModel& m) {
  SetShader(ctx, base, m, m.pixel_shader, 40, kPixelShaderBit);
}

// A stream of 16 or more writes no shadow state, yet the dirty bit is still raised. A null buffer
// updates the slot and stride and leaves the old address pair standing.
inline void SetStreamSource(rex::PPCContext& ctx, uint8_t* base, const DeviceModel& m) {
  const uint32_t device = Low32(ctx.r3);
  const uint32_t stream = Low32(ctx.r4);
  const uint32_t buffer = Low32(ctx.r5);
  const uint32_t offset = Low32(ctx.r6);
  const uint32_t quarter = Low32(ctx.r7) >> 2;
  if (stream < 16) {
    rex::StoreBE32(base, device + m.stream_buffers + 4 * stream, buffer);
    rex::StoreBE8(base, device + m.stream_strides + stream, uint8_t(quarter));
    // The stride is kept in words, so 20 bytes become 5. A zero stride clears the stride byte
    // above but keeps the last nonzero value here.
    if (quarter != 0) rex::StoreBE8(base, device + m.stride_check + stream, uint8_t(quarter));
    if (buffer != 0) {
      const uint32_t address = rex::LoadBE32(base, buffer + 24) + offset;
      // Drops the top three address bits and adds 0x1000 for addresses from 0xE0000000 up:
      // 0xE0001000 gives 0xE00 + 0x200 = 0x1000, hence 0x2000, while 0xA0001000 gives 0x1000.
      const uint32_t gpu = (address & 0x1FFFFFFF) + (((address >> 20) + 0x200) & 0x1000);
      rex::StoreBE32(base, device + kStreamPair - 8 * stream, gpu);
      rex::StoreBE32(base, device + kStreamPair + 4 - 8 * stream, rex::LoadBE32(base, buffer + 28) - offset);
      StampInto(base, device, buffer);
    }
  }
  OrMask(base, device + 16, kStreamBit);
}

// r5 texture (its fetch constant at +32), r6 the sampler's dirty bits.
inline void SetTexture(rex::PPCContext& ctx, uint8_t* base, const DeviceModel& m) {
  const uint32_t device = Low32(ctx.r3);
  const uint32_t sampler = Low32(ctx.r4);
  const uint32_t texture = Low32(ctx.r5);
  if (sampler < 32) {
    rex::StoreBE32(base, device + m.textures + 4 * sampler, texture);
    // A null texture changes the slot alone; the sampler's six fetch-constant words keep their
    // previous contents.
    if (texture != 0) CopyWords(base, device + kFetchConstants + 24 * sampler, texture + 32, 6);
  }
  OrMask(base, device + m.texture_mask, ctx.r6 | kTextureBit);
}

inline void SetShaderConstants(rex::PPCContext& ctx, uint8_t* base, uint32_t area, uint32_t mask) {
  const uint32_t device = Low32(ctx.r3);
  const uint32_t start = Low32(ctx.r4);
  const uint32_t count = Low32(ctx.r6);
  // The sum is taken in 64 bits so that a huge start cannot wrap past the limit. A rejected call
  // leaves the dirty mask alone too, unlike the setters above.
  if (count == 0 || uint64_t(start) + count > 256) return;
  CopyWords(base, (device + area + 16 * start) & ~15u, Low32(ctx.r5), 4 * count);
  OrMask(base, device + mask, ctx.r7);
}
inline void SetVertexShaderConstants(rex::PPCContext& ctx, uint8_t* base, const DeviceModel&) {
  SetShaderConstants(ctx, base, kVertexConstants, 0);
}
inline void SetPixelShaderConstants(rex::PPCContext& ctx, uint8_t* base, const DeviceModel&) {
  SetShaderConstants(ctx, base, kPixelConstants, 8);
}

// ---- Uploads ---------------------------------------------------------------------------------

// A call of the make-space routine, as it arrived. The stand-in writes the run as one packet
// after the write pointer and returns the pointer after it.
struct MakeSpaceCall {
  uint32_t device, write_pointer, first_register, source_minus_4, words, words_per_unit;
};
inline constexpr uint32_t kEndSkip = 0x40;
inline constexpr uint64_t kClobbered = 0xDEADBEEFDEADBEEFull;

struct CallLog {
  std::mutex mutex;
  std::vector<MakeSpaceCall> make_space;
  uint32_t end_calls = 0;
};
// An inline function's static is one object across all units that include it, so both editions
// would share this log within one program.
inline CallLog& Log() {
  static CallLog log;
  return log;
}

inline void MakeSpace(rex::PPCContext& ctx, uint8_t* base) {
  const MakeSpaceCall call{Low32(ctx.r3), Low32(ctx.r4), Low32(ctx.r5), Low32(ctx.r6), Low32(ctx.r7), Low32(ctx.r8)};
  {
    std::lock_guard lock(Log().mutex);
    // Bounds the log's memory: the call that finds 4096 entries empties it and leaves itself as
    // the sole entry.
    if (Log().make_space.size() >= 4096) Log().make_space.clear();
    Log().make_space.push_back(call);
  }
  upload_model::WriteRunAsOnePacket(ctx, base, kClobbered);
}

// Returns the stored write pointer plus kEndSkip without writing it back, so 0x1000 in the record
// comes back as 0x1040 in r3.
inline void EndRoutine(rex::PPCContext& ctx, uint8_t* base, const DeviceModel& m) {
  {
    std::lock_guard lock(Log().mutex);
    ++Log().end_calls;
  }
  ctx.r3 = rex::LoadBE32(base, Low32(ctx.r3) + m.write_pointer) + kEndSkip;
}

// The shared upload model with this edition's device record and routines.
inline upload_model::UploadModel UploadModelOf(const DeviceModel& m) {
  // Designated initialisers have to follow the member order of UploadModel.
  return {.write_pointer = m.write_pointer,
          .limit = m.limit,
          .end_threshold = m.end_threshold,
          .fetch_constants = kFetchConstants,
          .fetch_start_adds_low_bits = true,
          .packet_writer = m.make_space,
          .hand_on = m.end_routine};
}
inline void UploadRegisters(rex::PPCContext& ctx, uint8_t* base, const DeviceModel& m) {
  upload_model::ReferenceUpload(ctx, base, UploadModelOf(m), upload_model::Upload::kRegisters);
}
inline void UploadAluConstants(rex::PPCContext& ctx, uint8_t* base, const DeviceModel& m) {
  upload_model::ReferenceUpload(ctx, base, UploadModelOf(m), upload_model::Upload::kAluConstants);
}
inline void UploadFetchConstants(rex::PPCContext& ctx, uint8_t* base, const DeviceModel& m) {
  upload_model::ReferenceUpload(ctx, base, UploadModelOf(m), upload_model::Upload::kFetchConstants);
}

// ---- Table-driven setters --------------------------------------------------------------------

inline uint32_t V(const rex::PPCContext& ctx) { return Low32(ctx.r4); }
// Sampler setters carry the sampler index in r4, so their value arrives one register later than V
// reads it.
inline uint32_t SamplerV(const rex::PPCContext& ctx) { return Low32(ctx.r5); }
inline uint32_t FetchConstant(const rex::PPCContext& ctx) { return Low32(ctx.r3) + kFetchConstants + 24 * Low32(ctx.r4); }

// Bits 0x8000 and 0x0040 are the x86 flush-to-zero and denormals-are-zero modes. They are switched
// off before scalar float work so that subnormal values survive, and 0x1F80 keeps the float
// exceptions masked. The control register is written just when a mode was on.
inline void ScalarMode(rex::PPCContext& ctx) {
  if ((ctx.fpscr & 0x8040) != 0) {
    ctx.fpscr &= ~0x8040u;
    _mm_setcsr(ctx.fpscr | 0x1F80);
  }
}
inline uint32_t BitsOf(uint32_t low, uint32_t high) {
  const uint32_t count = high - low + 1;
  // A full 32-bit field needs its own case because shifting by 32 is undefined. Bits 4 to 7 give
  // (16 - 1) << 4 = 0xF0.
  return (count == 32 ? 0xFFFFFFFFu : (1u << count) - 1) << low;
}
inline void SetBitsAt(uint8_t* base, uint32_t address, uint32_t low, uint32_t high, uint32_t value) {
  rex::StoreBE32(base, address, (rex::LoadBE32(base, address) & ~BitsOf(low, high)) | ((value << low) & BitsOf(low, high)));
}
inline void SetBits(rex::PPCContext& ctx, uint8_t* base, uint32_t offset, uint32_t low, uint32_t high, uint32_t value) {
  SetBitsAt(base, Low32(ctx.r3) + offset, low, high, value);
}
// Does not trim the value to the field: 0x1F into bits 4 to 7 also sets bit 8, where SetBitsAt
// would store 0xF0.
inline void SetBitsUnmasked(rex::PPCContext& ctx, uint8_t* base, uint32_t offset, uint32_t low, uint32_t high) {
  const uint32_t address = Low32(ctx.r3) + offset;
  rex::StoreBE32(base, address, (rex::LoadBE32(base, address) & ~BitsOf(low, high)) | (V(ctx) << low));
}
inline void SetWord(rex::PPCContext& ctx, uint8_t* base, uint32_t offset, uint32_t value) {
  rex::StoreBE32(base, Low32(ctx.r3) + offset, value);
}
inline void SetByte(rex::PPCContext& ctx, uint8_t* base, uint32_t offset) {
  rex::StoreBE8(base, Low32(ctx.r3) + offset, uint8_t(V(ctx)));
}
inline bool WordSet(rex::PPCContext& ctx, uint8_t* base, uint32_t offset) {
  return rex::LoadBE32(base, Low32(ctx.r3) + offset) != 0;
}
// Unlike OrMask, leaves the resulting mask in r11, even when no new bit is added.
inline void Mark(rex::PPCContext& ctx, uint8_t* base, uint32_t offset, uint64_t bits) {
  const uint64_t mask = rex::LoadBE64(base, Low32(ctx.r3) + offset) | bits;
  rex::StoreBE64(base, Low32(ctx.r3) + offset, mask);
  ctx.r11 = mask;
}
inline void PassFloat(rex::PPCContext& ctx, uint8_t* base, uint32_t offset) {
  ScalarMode(ctx);
  const uint32_t slot = Low32(ctx.r1) + 28;
  rex::StoreBE32(base, slot, V(ctx));
  ctx.f0 = rex::LoadBEFloat(base, slot);
  // Stores the raw word from r4 rather than f0, so no float conversion can alter its bits.
  SetWord(ctx, base, offset, V(ctx));
}
// v, zero-extended, through r1 - 16 as an unsigned integer, times the image's constant.
inline void ScaleByImageConstant(rex::PPCContext& ctx, uint8_t* base, const DeviceModel& m, uint32_t offset) {
  ScalarMode(ctx);
  const uint32_t slot = Low32(ctx.r1) - 16;
  rex::StoreBE64(base, slot, uint64_t(V(ctx)));
  // Read as unsigned, 0x80000000 becomes 2147483648 and not a negative number. The next step
  // rounds to single precision, so 16777217 becomes 16777216 before the multiplication.
  const double as_double = double(rex::LoadBE64(base, slot));
  ctx.f13 = double(float(as_double));
  ctx.f0 = double(float(ctx.f13 * double(rex::LoadBEFloat(base, m.scale_constant))));
  rex::StoreBEFloat(base, Low32(ctx.r3) + offset, float(ctx.f0));
}

inline void MarkSampler(rex::PPCContext& ctx, uint8_t* base, const DeviceModel& m) {
  const uint32_t i = Low32(ctx.r4);
  // Higher samplers take lower bits: with a top bit of 31, sampler 0 marks bit 31 and sampler 31
  // bit 0. The test stops the subtraction from wrapping into an invalid shift; a sampler beyond it
  // adds no bit but still loads r11.
  Mark(ctx, base, m.texture_mask, i <= m.sampler_top_bit ? uint64_t{1} << (m.sampler_top_bit - i) : 0);
}
inline void SetFetchBits(rex::PPCContext& ctx, uint8_t* base, const DeviceModel& m, uint32_t word, uint32_t low,
                         uint32_t high, uint32_t value) {
  SetBitsAt(base, FetchConstant(ctx) + 4 * word, low, high, value);
  MarkSampler(ctx, base, m);
}

// Stand-in of a render wrapper row's setter: v into one compared word, marks in masks 1 and 3.
inline void RenderStandIn(rex::PPCContext& ctx, uint8_t* base, uint32_t k, std::initializer_list<uint32_t> compared) {
  SetWord(ctx, base, *(compared.begin() + k % compared.size()), V(ctx));
  Mark(ctx, base, 32, uint64_t{1} << (k % 64));
  Mark(ctx, base, 16, uint64_t{1} << ((k * 7) % 64));
}
// Stand-in of a sampler wrapper row's setter: v into a fetch-constant word (even k) or a check
// byte (odd k) of sampler i, then the sampler's mark.
inline void SamplerStandIn(rex::PPCContext& ctx, uint8_t* base, const DeviceModel& m, uint32_t k) {
  const uint32_t i = Low32(ctx.r4);
  // For k = 6 this picks word 3 of the fetch constant; for k = 7 the next line picks byte array 3.
  // Samplers out of range skip the store but still reach MarkSampler.
  if (i < 32 && k % 2 == 0) rex::StoreBE32(base, FetchConstant(ctx) + 4 * ((k / 2) % 6), SamplerV(ctx));
  if (i < 26 && k % 2 == 1) rex::StoreBE8(base, Low32(ctx.r3) + m.sampler_bytes[(k / 2) % 4] + i, uint8_t(SamplerV(ctx)));
  MarkSampler(ctx, base, m);
}

}  // namespace cvn::generated::d3d_models
