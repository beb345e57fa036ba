// The second game's filtered setters and device layout.
#include "../editions/state_filter_edition.h"

#include "generated/cvn2/generated_functions.h"

namespace cvn::testing {

const StateFilterEdition kFilterEdition{
    .declaration = {sub_829C1DB8, __imp__sub_829C1DB8},
    .vertex_shader = {sub_829C1BE8, __imp__sub_829C1BE8},
    .pixel_shader = {sub_829C1A28, __imp__sub_829C1A28},
    .stream = {sub_829BE740, __imp__sub_829BE740},
    .texture = {sub_829C6108, __imp__sub_829C6108},
    .vertex_constants = {sub_829C16E0, __imp__sub_829C16E0},
    .pixel_constants = {sub_829C17B8, __imp__sub_829C17B8},
    // Written out apart from the hooks' record, in one line per group of the device.
    .device = {.vertex_constant_mask = 0, .pixel_constant_mask = 8, .declaration_mask = 16, .declaration_bit = 0x80000,
               .texture_mask = 24,
               .constant_area = 1152, .stream_fetch_pair = 1912, .vertex_constants = 1920, .pixel_constants = 6016,
               .use_stamp = 10908, .vertex_shader_gate = 10942,
               .vertex_declaration = 11824, .stride_check = 11840, .stream_buffers = 12468, .stream_strides = 12536,
               .textures = 12552, .pixel_shader = 12700, .vertex_shader = 12704,
               .vertex_shader_header = 872, .pixel_shader_header = 40, .list_length = 16, .list_start = 20},
};

}  // namespace cvn::testing
