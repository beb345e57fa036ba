// The first game's filtered setters and device layout, in the edition the binary is linked with.
#include "../editions/state_filter_edition.h"

#include "edition.h"
#include "generated_functions.h"

namespace cvn::testing {

namespace {

#define CVN1_FILTER_FUNCTION(row, name) FilterFunction{name, __imp__##name},
// Declaration, vertex and pixel shader, stream, texture, vertex and pixel constants, uploads.
constexpr FilterFunction kFunctions[] = {CVN1_D3D_STATE_FUNCTIONS(CVN1_FILTER_FUNCTION)};
#undef CVN1_FILTER_FUNCTION

// Base and gold build values side by side, as the game lays its device out.
constexpr cvn::hooks::StateFilterLayout Device(bool gold) {
  const auto pick = [gold](uint32_t base, uint32_t gold_value) { return gold ? gold_value : base; };
  return {
      .vertex_constant_mask = 0,
      .pixel_constant_mask = 8,
      .declaration_mask = 16,
      .declaration_bit = uint64_t{1} << pick(51, 19),
      .texture_mask = pick(16, 24),
      .constant_area = 1024,
      .stream_fetch_pair = 1784,
      .vertex_constants = 1792,
      .pixel_constants = 5888,
      .use_stamp = 10780,
      .vertex_shader_gate = pick(10810, 10814),
      .vertex_declaration = pick(11536, 11684),
      .stride_check = pick(11552, 11696),
      .stream_buffers = pick(12188, 12324),
      .stream_strides = pick(12256, 12392),
      .textures = pick(12272, 12408),
      .pixel_shader = pick(12416, 12556),
      .vertex_shader = pick(12420, 12560),
      .vertex_shader_header = 872,
      .pixel_shader_header = 40,
      .list_length = pick(24, 16),
      .list_start = pick(32, 20),
      .declaration_bit_in_r12 = !gold,
  };
}

}  // namespace

const StateFilterEdition kFilterEdition{
    .declaration = kFunctions[0],
    .vertex_shader = kFunctions[1],
    .pixel_shader = kFunctions[2],
    .stream = kFunctions[3],
    .texture = kFunctions[4],
    .vertex_constants = kFunctions[5],
    .pixel_constants = kFunctions[6],
    .device = Device(kGold),
};

}  // namespace cvn::testing
