// Redundant-state filters: setters of the vertex declaration, the shaders, a vertex stream, a
// texture and shader constants that drop a set, or its dirty marking, when it changes nothing,
// so that no upload follows it. Anything a filter does not handle goes to the generated setter.
#pragma once

#include <cstdint>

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

// True when the shader bound at device + slot is `shader` and every constant its lists set
// already holds; then the device's use stamp, when not 0, is copied into the shader.
bool ShaderBindingUnchanged(uint8_t* base, const StateFilterLayout& layout, uint32_t device, uint32_t slot,
                            uint32_t shader, uint32_t header);

// The GPU's view of a guest physical address, as vertex fetch constants hold it.
constexpr uint32_t GpuAddress(uint32_t address) {
  return (address & 0x1FFFFFFF) + (((address >> 20) + 0x200) & 0x1000);
}

// r3 device, r4 declaration. Never calls the generated function: its store and dirty bit are
// done here, r11 (and r12 where the build says so) left as the guest setter leaves them.
void SetVertexDeclarationHook(rex::PPCContext& ctx, uint8_t* base, const StateFilterBuild& build);
// r3 device, r4 shader.
void SetVertexShaderHook(rex::PPCContext& ctx, uint8_t* base, const StateFilterBuild& build, rex::PPCFunc* generated);
void SetPixelShaderHook(rex::PPCContext& ctx, uint8_t* base, const StateFilterBuild& build, rex::PPCFunc* generated);
// r3 device, r4 stream, r5 vertex buffer, r6 offset, r7 stride.
void SetStreamSourceHook(rex::PPCContext& ctx, uint8_t* base, const StateFilterBuild& build, rex::PPCFunc* generated);
// r3 device, r4 sampler, r5 texture, r6 (64 bits) the sampler's fetch-constant dirty bits.
void SetTextureHook(rex::PPCContext& ctx, uint8_t* base, const StateFilterBuild& build, rex::PPCFunc* generated);

enum class ShaderStage { kVertex, kPixel };
// r3 device, r4 first constant, r5 source, r6 count, r7 (64 bits) block bits.
void SetShaderConstantsHook(rex::PPCContext& ctx, uint8_t* base, const StateFilterBuild& build, ShaderStage stage,
                            rex::PPCFunc* generated);

}  // namespace cvn::hooks
