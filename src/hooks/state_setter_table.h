// Table-driven state setters: one engine for the Direct3D layer's small render-state and
// texture/sampler-state setters, each a row of data. A native row does the setter's writes and
// dirty marking itself; a wrapper row calls the generated setter. Both undo the marking when the
// state they watch ends as it was, while their build's filter switch is on.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "hooks/hook_switch.h"
#include "rex/ppc.h"

namespace cvn::hooks {

enum class SetterForm : uint8_t { kNative, kWrapper };
// Render rows take v in r4; texture rows f in r4, v in r5 and write fetch constant f.
enum class SetterState : uint8_t { kRender, kTexture };

// What one write does to its word (bits a..b are low .. low + width - 1; bit 0 is the least
// significant of the big-endian word).
enum class ShadowWrite : uint8_t {
  kNone,
  kField,          // bits a..b take v AND the field's mask
  kFieldUnmasked,  // bits a..b cleared, then v << a ORed in: high bits of v spill above b
  kWord,           // the whole word takes v AND the low `width` bits
  kByte,           // the byte at the offset takes v AND 0xFF
  kChoice,         // bits a..b take if_set when v is not 0, else if_clear
  kFieldIfWord,    // bits a..b take v AND mask when the word at `condition` is not 0, else 0
  kScaledFloat,    // the word takes the single-precision v times the build's scale constant
  kFloatBits,      // the word takes v, which is also stored at r1 + 28 and left in f0
};

struct ShadowField {
  ShadowWrite kind = ShadowWrite::kNone;
  uint16_t offset = 0;  // from the device; texture rows: from fetch constant f
  uint8_t low = 0;
  uint8_t width = 0;
  uint16_t condition = 0;
  uint32_t if_clear = 0;
  uint32_t if_set = 0;
};

inline constexpr size_t kMaxComparedWords = 5;

struct SetterRow {
  std::string_view symbol;  // the guest setter, "sub_XXXXXXXX"
  SetterForm form;
  SetterState state;
  std::array<ShadowField, 2> writes{};                   // native rows, in order
  uint8_t mask = 0;                                      // native render rows: index into the masks
  uint64_t dirty = 0;                                    // ORed into that mask
  std::array<uint16_t, kMaxComparedWords> compared{};    // render wrapper rows
  uint8_t compared_count = 0;
  bool leaves_word_in_r4 = false;                        // the merged shadow word of the first write
  // Native render rows that also mark a bit in a second mask, never `mask` itself (bits of that
  // one go into `dirty`); r11 then ends with that mask.
  uint8_t extra_mask = 0;
  uint64_t extra_dirty = 0;
};

// Where one game build keeps the setters' state (offsets from the device).
struct SetterDeviceLayout {
  std::array<uint32_t, 3> masks;            // BE64 dirty masks of the register groups
  uint32_t fetch_constants;                 // 24 bytes per fetch constant
  uint32_t sampler_mask;                    // BE64 mask holding the fetch constants' bits
  std::array<uint32_t, 4> sampler_bytes;    // per-sampler byte arrays, entry f at + f
  uint32_t filtered_samplers;               // texture rows filter only f below this
  uint32_t scale_constant;                  // guest address of the float of kScaledFloat
  // The sampler's dirty bit: 0x8000000000000000 >> ((f + 32) & 0x7F) when it wraps, else bit
  // sampler_top_bit - f and none above it.
  bool sampler_bit_wraps = true;
  uint8_t sampler_top_bit = 31;
};

struct StateSetterBuild {
  const D3dHookSwitches* switches;  // the program's; the setters read the render and texture state's
  SetterDeviceLayout device;
};

// The dirty bit of fetch constant f: bit 31 - f, none once the shift reaches 64.
constexpr uint64_t FetchConstantDirtyBit(uint32_t f) {
  const uint32_t shift = (f + 32) & 0x7F;
  return shift < 64 ? 0x8000000000000000ull >> shift : 0;
}

constexpr uint64_t SamplerDirtyBit(const SetterDeviceLayout& layout, uint32_t f) {
  if (layout.sampler_bit_wraps) return FetchConstantDirtyBit(f);
  return f <= layout.sampler_top_bit ? uint64_t{1} << (layout.sampler_top_bit - f) : 0;
}

}  // namespace cvn::hooks
