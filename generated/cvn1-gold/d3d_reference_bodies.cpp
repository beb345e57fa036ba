// The gold build's Direct3D state functions: the shared reference models with this build's
// device record, row by row. Written from the game layer's own tables of the device record and
// of the 96 setters, apart from the table the hooks are made from, so that a slip on either side
// shows in the differential tests.
#include "generated_functions.h"
#include "../cvn1-common/d3d_reference_models.h"

using namespace cvn::generated::d3d_models;

namespace {

const DeviceModel kModel{
    .texture_mask = 24,
    .declaration_bit = uint64_t{1} << 19,
    .declaration_bit_in_r12 = false,
    .write_pointer = 48,
    .limit = 52,
    .end_threshold = 56,
    .gate = 10814,
    .declaration = 11684,
    .stride_check = 11696,
    .stream_buffers = 12324,
    .stream_strides = 12392,
    .textures = 12408,
    .pixel_shader = 12556,
    .vertex_shader = 12560,
    .list_length = 16,
    .list_start = 20,
    .sampler_bytes = {11788, 11814, 11840, 11866},
    .sampler_top_bit = 31,
    .scale_constant = 0x8200A700,
    .make_space = sub_8249F5F8,
    .end_routine = sub_8248B578,
};

}  // namespace

PPC_FUNC_IMPL(__imp__sub_8248F378) { SetVertexDeclaration(ctx, base, kModel); }
PPC_FUNC_IMPL(__imp__sub_8248F160) { SetVertexShader(ctx, base, kModel); }
PPC_FUNC_IMPL(__imp__sub_8248EE60) { SetPixelShader(ctx, base, kModel); }
PPC_FUNC_IMPL(__imp__sub_82487220) { SetStreamSource(ctx, base, kModel); }
PPC_FUNC_IMPL(__imp__sub_8248A0A0) { SetTexture(ctx, base, kModel); }
PPC_FUNC_IMPL(__imp__sub_8248EA90) { SetVertexShaderConstants(ctx, base, kModel); }
PPC_FUNC_IMPL(__imp__sub_8248EB98) { SetPixelShaderConstants(ctx, base, kModel); }
PPC_FUNC_IMPL(__imp__sub_8249FC30) { UploadRegisters(ctx, base, kModel); }
PPC_FUNC_IMPL(__imp__sub_8249FFD0) { UploadAluConstants(ctx, base, kModel); }
PPC_FUNC_IMPL(__imp__sub_8249FE70) { UploadFetchConstants(ctx, base, kModel); }

PPC_FUNC(sub_8249F5F8) { MakeSpace(ctx, base); }
PPC_FUNC(sub_8248B578) { EndRoutine(ctx, base, kModel); }

PPC_FUNC_IMPL(__imp__sub_82484E28) { SetBits(ctx, base, 10440, 0, 2, V(ctx) & 0x7); Mark(ctx, base, 16, 0x40); }  // 0
PPC_FUNC_IMPL(__imp__sub_82484E58) { SetBits(ctx, base, 10440, 3, 10, V(ctx) & 0xFF); Mark(ctx, base, 16, 0x40); }  // 1
PPC_FUNC_IMPL(__imp__sub_82484E88) { SetBits(ctx, base, 10428, 3, 3, V(ctx) & 0x1); Mark(ctx, base, 16, 0x40200); }  // 2
PPC_FUNC_IMPL(__imp__sub_82484EC0) { RenderStandIn(ctx, base, 3, {10424, 10456, 10460, 10464, 11716}); }  // 3
PPC_FUNC_IMPL(__imp__sub_82484F50) { RenderStandIn(ctx, base, 4, {10424, 10456, 10460, 10464, 11712}); }  // 4
PPC_FUNC_IMPL(__imp__sub_82484FE0) { RenderStandIn(ctx, base, 5, {10424, 10456, 10460, 10464, 11712}); }  // 5
PPC_FUNC_IMPL(__imp__sub_82485070) { RenderStandIn(ctx, base, 6, {10424, 10456, 10460, 10464, 11712}); }  // 6
PPC_FUNC_IMPL(__imp__sub_82485100) { RenderStandIn(ctx, base, 7, {10424, 10456, 10460, 10464, 11712}); }  // 7
PPC_FUNC_IMPL(__imp__sub_82485170) { RenderStandIn(ctx, base, 8, {10424, 10456, 10460, 10464, 11712}); }  // 8
PPC_FUNC_IMPL(__imp__sub_824851E0) { RenderStandIn(ctx, base, 9, {10424, 10456, 10460, 10464, 11712}); }  // 9
PPC_FUNC_IMPL(__imp__sub_82485250) { RenderStandIn(ctx, base, 10, {10424, 10456, 10460, 10464, 11716}); }  // 10
PPC_FUNC_IMPL(__imp__sub_824852E8) { ScaleByImageConstant(ctx, base, kModel, 10372); Mark(ctx, base, 16, 0x8000000); }  // 11
PPC_FUNC_IMPL(__imp__sub_82485350) { SetBits(ctx, base, 10428, 0, 2, V(ctx) & 0x7); Mark(ctx, base, 16, 0x200); }  // 12
PPC_FUNC_IMPL(__imp__sub_82485380) { RenderStandIn(ctx, base, 13, {10336, 10340, 10344, 10348}); }  // 13
PPC_FUNC_IMPL(__imp__sub_82485548) { RenderStandIn(ctx, base, 14, {10420, 11740}); }  // 14
PPC_FUNC_IMPL(__imp__sub_82485588) { SetBits(ctx, base, 10420, 2, 2, V(ctx) & 0x1); Mark(ctx, base, 16, 0x800); }  // 15
PPC_FUNC_IMPL(__imp__sub_824855B8) { SetBits(ctx, base, 10420, 4, 6, V(ctx) & 0x7); Mark(ctx, base, 16, 0x20800); }  // 16
PPC_FUNC_IMPL(__imp__sub_824855F0) { SetWord(ctx, base, 11744, V(ctx)); SetBits(ctx, base, 10420, 0, 0, WordSet(ctx, base, 12320) ? V(ctx) & 0x1 : 0); Mark(ctx, base, 16, 0x20800); }  // 17
PPC_FUNC_IMPL(__imp__sub_82485630) { SetBits(ctx, base, 10420, 7, 7, V(ctx) & 0x1); Mark(ctx, base, 16, 0x20800); }  // 18
PPC_FUNC_IMPL(__imp__sub_82485668) { SetBits(ctx, base, 10420, 8, 10, V(ctx) & 0x7); Mark(ctx, base, 16, 0x800); }  // 19
PPC_FUNC_IMPL(__imp__sub_82485698) { SetBits(ctx, base, 10420, 11, 13, V(ctx) & 0x7); Mark(ctx, base, 16, 0x20800); }  // 20
PPC_FUNC_IMPL(__imp__sub_824856D0) { SetBits(ctx, base, 10420, 17, 19, V(ctx) & 0x7); Mark(ctx, base, 16, 0x20800); }  // 21
PPC_FUNC_IMPL(__imp__sub_82485708) { SetBits(ctx, base, 10420, 14, 16, V(ctx) & 0x7); Mark(ctx, base, 16, 0x800); }  // 22
PPC_FUNC_IMPL(__imp__sub_82485738) { SetBits(ctx, base, 10420, 20, 22, V(ctx) & 0x7); Mark(ctx, base, 16, 0x800); }  // 23
PPC_FUNC_IMPL(__imp__sub_82485768) { SetBits(ctx, base, 10420, 23, 25, V(ctx) & 0x7); Mark(ctx, base, 16, 0x20800); }  // 24
PPC_FUNC_IMPL(__imp__sub_824857A0) { SetBits(ctx, base, 10420, 29, 31, V(ctx) & 0x7); Mark(ctx, base, 16, 0x20800); }  // 25
PPC_FUNC_IMPL(__imp__sub_824857D8) { SetBits(ctx, base, 10420, 26, 28, V(ctx) & 0x7); Mark(ctx, base, 16, 0x800); }  // 26
PPC_FUNC_IMPL(__imp__sub_82485808) { SetByte(ctx, base, 10371); Mark(ctx, base, 16, 0x10000000); }  // 27
PPC_FUNC_IMPL(__imp__sub_82485828) { SetByte(ctx, base, 10370); Mark(ctx, base, 16, 0x10000000); }  // 28
PPC_FUNC_IMPL(__imp__sub_82485848) { SetByte(ctx, base, 10369); Mark(ctx, base, 16, 0x10000000); }  // 29
PPC_FUNC_IMPL(__imp__sub_82485868) { SetByte(ctx, base, 10367); Mark(ctx, base, 16, 0x20000000); }  // 30
PPC_FUNC_IMPL(__imp__sub_82485888) { SetByte(ctx, base, 10366); Mark(ctx, base, 16, 0x20000000); }  // 31
PPC_FUNC_IMPL(__imp__sub_824858A8) { SetByte(ctx, base, 10365); Mark(ctx, base, 16, 0x20000000); }  // 32
PPC_FUNC_IMPL(__imp__sub_824858C8) { SetWord(ctx, base, 10292, V(ctx) != 0 ? 0x1000 : 0x0); SetBitsUnmasked(ctx, base, 10436, 0, 5); Mark(ctx, base, 16, 0x100000000080); }  // 33
PPC_FUNC_IMPL(__imp__sub_82485920) { RenderStandIn(ctx, base, 34, {10440, 10704, 10712}); }  // 34
PPC_FUNC_IMPL(__imp__sub_824859E8) { RenderStandIn(ctx, base, 35, {10440, 10708, 10716}); }  // 35
PPC_FUNC_IMPL(__imp__sub_82485A90) { SetBits(ctx, base, 10440, 15, 15, V(ctx) & 0x1); Mark(ctx, base, 16, 0x40); }  // 36
PPC_FUNC_IMPL(__imp__sub_82485AC0) { SetWord(ctx, base, 10624, V(ctx) & 0xFFFF); Mark(ctx, base, 32, 0x80000); }  // 37
PPC_FUNC_IMPL(__imp__sub_82485AE0) { SetWord(ctx, base, 11724, V(ctx)); SetBits(ctx, base, 10332, 0, 3, WordSet(ctx, base, 12304) ? V(ctx) & 0xF : 0); Mark(ctx, base, 16, 0x2000000000); }  // 38
PPC_FUNC_IMPL(__imp__sub_82485B20) { SetWord(ctx, base, 11728, V(ctx)); SetBits(ctx, base, 10332, 4, 7, WordSet(ctx, base, 12308) ? V(ctx) & 0xF : 0); Mark(ctx, base, 16, 0x2000000000); }  // 39
PPC_FUNC_IMPL(__imp__sub_82485B60) { SetWord(ctx, base, 11732, V(ctx)); SetBits(ctx, base, 10332, 8, 11, WordSet(ctx, base, 12312) ? V(ctx) & 0xF : 0); Mark(ctx, base, 16, 0x2000000000); }  // 40
PPC_FUNC_IMPL(__imp__sub_82485BA0) { SetWord(ctx, base, 11736, V(ctx)); SetBits(ctx, base, 10332, 12, 15, WordSet(ctx, base, 12316) ? V(ctx) & 0xF : 0); Mark(ctx, base, 16, 0x2000000000); }  // 41
PPC_FUNC_IMPL(__imp__sub_82485D00) { SetBitsUnmasked(ctx, base, 10412, 0, 3); Mark(ctx, base, 16, 0x2000); }  // 42
PPC_FUNC_IMPL(__imp__sub_82485D20) { SetBitsUnmasked(ctx, base, 10412, 4, 7); Mark(ctx, base, 16, 0x2000); }  // 43
PPC_FUNC_IMPL(__imp__sub_82485D48) { SetBitsUnmasked(ctx, base, 10412, 8, 11); Mark(ctx, base, 16, 0x2000); }  // 44
PPC_FUNC_IMPL(__imp__sub_82485D70) { SetBitsUnmasked(ctx, base, 10412, 12, 15); Mark(ctx, base, 16, 0x2000); }  // 45
PPC_FUNC_IMPL(__imp__sub_82485D98) { SetBitsUnmasked(ctx, base, 10412, 16, 19); Mark(ctx, base, 16, 0x2000); }  // 46
PPC_FUNC_IMPL(__imp__sub_82485DC0) { SetBitsUnmasked(ctx, base, 10412, 20, 23); Mark(ctx, base, 16, 0x2000); }  // 47
PPC_FUNC_IMPL(__imp__sub_82485DE8) { SetBitsUnmasked(ctx, base, 10412, 24, 27); Mark(ctx, base, 16, 0x2000); }  // 48
PPC_FUNC_IMPL(__imp__sub_82485E10) { SetBits(ctx, base, 10412, 28, 31, V(ctx) & 0xF); Mark(ctx, base, 16, 0x2000); }  // 49
PPC_FUNC_IMPL(__imp__sub_82485E30) { SetBitsUnmasked(ctx, base, 10416, 0, 3); Mark(ctx, base, 16, 0x1000); }  // 50
PPC_FUNC_IMPL(__imp__sub_82485E50) { SetBitsUnmasked(ctx, base, 10416, 4, 7); Mark(ctx, base, 16, 0x1000); }  // 51
PPC_FUNC_IMPL(__imp__sub_82485E78) { SetBitsUnmasked(ctx, base, 10416, 8, 11); Mark(ctx, base, 16, 0x1000); }  // 52
PPC_FUNC_IMPL(__imp__sub_82485EA0) { SetBitsUnmasked(ctx, base, 10416, 12, 15); Mark(ctx, base, 16, 0x1000); }  // 53
PPC_FUNC_IMPL(__imp__sub_82485EC8) { SetBitsUnmasked(ctx, base, 10416, 16, 19); Mark(ctx, base, 16, 0x1000); }  // 54
PPC_FUNC_IMPL(__imp__sub_82485EF0) { SetBitsUnmasked(ctx, base, 10416, 20, 23); Mark(ctx, base, 16, 0x1000); }  // 55
PPC_FUNC_IMPL(__imp__sub_82485F18) { SetBitsUnmasked(ctx, base, 10416, 24, 27); Mark(ctx, base, 16, 0x1000); }  // 56
PPC_FUNC_IMPL(__imp__sub_82485F40) { SetBits(ctx, base, 10416, 28, 31, V(ctx) & 0xF); Mark(ctx, base, 16, 0x1000); }  // 57
PPC_FUNC_IMPL(__imp__sub_82486060) { SetWord(ctx, base, 10444, V(ctx) != 0 ? 0x43F : 0x400); SetBits(ctx, base, 10436, 16, 16, V(ctx) != 0 ? 0 : 1); Mark(ctx, base, 16, 0xA0); }  // 58
PPC_FUNC_IMPL(__imp__sub_82486370) { PassFloat(ctx, base, 10496); Mark(ctx, base, 24, 0x800000000000); }  // 59
PPC_FUNC_IMPL(__imp__sub_824863A8) { PassFloat(ctx, base, 10492); Mark(ctx, base, 24, 0x1000000000000); }  // 60
PPC_FUNC_IMPL(__imp__sub_824863E0) { SetBits(ctx, base, 10488, 0, 1, V(ctx) & 0x3); Mark(ctx, base, 24, 0x2000000000000); }  // 61
PPC_FUNC_IMPL(__imp__sub_82486418) { SetBits(ctx, base, 10560, 0, 0, V(ctx) & 0x1); Mark(ctx, base, 32, 0x800000000); }  // 62
PPC_FUNC_IMPL(__imp__sub_82486450) { SetBits(ctx, base, 10440, 21, 21, V(ctx) & 0x1); Mark(ctx, base, 16, 0x40); }  // 63
PPC_FUNC_IMPL(__imp__sub_82486480) { SetWord(ctx, base, 10328, V(ctx)); Mark(ctx, base, 16, 0x4000000000); }  // 64
PPC_FUNC_IMPL(__imp__sub_824864A8) { SetBits(ctx, base, 10428, 4, 4, V(ctx) & 0x1); Mark(ctx, base, 16, 0x200); }  // 65
PPC_FUNC_IMPL(__imp__sub_824864D8) { SetBits(ctx, base, 10428, 24, 31, V(ctx) & 0xFF); Mark(ctx, base, 16, 0x200); }  // 66
PPC_FUNC_IMPL(__imp__sub_82486510) { PassFloat(ctx, base, 10572); Mark(ctx, base, 32, 0x100000000); }  // 67
PPC_FUNC_IMPL(__imp__sub_82486540) { PassFloat(ctx, base, 10564); Mark(ctx, base, 32, 0x400000000); }  // 68
PPC_FUNC_IMPL(__imp__sub_82486570) { PassFloat(ctx, base, 10576); Mark(ctx, base, 32, 0x80000000); }  // 69
PPC_FUNC_IMPL(__imp__sub_82486598) { PassFloat(ctx, base, 10568); Mark(ctx, base, 32, 0x200000000); }  // 70
PPC_FUNC_IMPL(__imp__sub_824865C8) { SetBits(ctx, base, 11716, 20, 22, V(ctx) & 0x7); Mark(ctx, base, 16, 0x20000); }  // 71
PPC_FUNC_IMPL(__imp__sub_82486660) { SetBits(ctx, base, 10432, 3, 3, V(ctx) & 0x1); Mark(ctx, base, 16, 0x100); }  // 72
PPC_FUNC_IMPL(__imp__sub_82486690) { SetBits(ctx, base, 10432, 2, 2, V(ctx) & 0x1); Mark(ctx, base, 16, 0x100); }  // 73
PPC_FUNC_IMPL(__imp__sub_824866C0) { SetBits(ctx, base, 10432, 5, 5, V(ctx) & 0x1); Mark(ctx, base, 16, 0x100); }  // 74
PPC_FUNC_IMPL(__imp__sub_824866F0) { SetByte(ctx, base, 10434); Mark(ctx, base, 16, 0x100); }  // 75
PPC_FUNC_IMPL(__imp__sub_82486740) { SamplerStandIn(ctx, base, kModel, 76); }  // 76
PPC_FUNC_IMPL(__imp__sub_82486830) { SamplerStandIn(ctx, base, kModel, 77); }  // 77
PPC_FUNC_IMPL(__imp__sub_824868C8) { SamplerStandIn(ctx, base, kModel, 78); }  // 78
PPC_FUNC_IMPL(__imp__sub_824869B8) { SamplerStandIn(ctx, base, kModel, 79); }  // 79
PPC_FUNC_IMPL(__imp__sub_82486A50) { SetFetchBits(ctx, base, kModel, 3, 23, 24, SamplerV(ctx) & 0x3); }  // 80
PPC_FUNC_IMPL(__imp__sub_82486AA8) { SamplerStandIn(ctx, base, kModel, 81); }  // 81
PPC_FUNC_IMPL(__imp__sub_82486B40) { SamplerStandIn(ctx, base, kModel, 82); }  // 82
PPC_FUNC_IMPL(__imp__sub_82486BB8) { SamplerStandIn(ctx, base, kModel, 83); }  // 83
PPC_FUNC_IMPL(__imp__sub_82486C60) { SamplerStandIn(ctx, base, kModel, 84); }  // 84
PPC_FUNC_IMPL(__imp__sub_82486D00) { SamplerStandIn(ctx, base, kModel, 85); }  // 85
PPC_FUNC_IMPL(__imp__sub_82486D80) { SamplerStandIn(ctx, base, kModel, 86); }  // 86
PPC_FUNC_IMPL(__imp__sub_82486E00) { SetFetchBits(ctx, base, kModel, 5, 0, 1, SamplerV(ctx) != 0 ? 1 : 0); }  // 87
PPC_FUNC_IMPL(__imp__sub_82486E70) { SetFetchBits(ctx, base, kModel, 0, 10, 12, SamplerV(ctx) & 0x7); }  // 88
PPC_FUNC_IMPL(__imp__sub_82486EC0) { SetFetchBits(ctx, base, kModel, 0, 13, 15, SamplerV(ctx) & 0x7); }  // 89
PPC_FUNC_IMPL(__imp__sub_82486F10) { SetFetchBits(ctx, base, kModel, 0, 16, 18, SamplerV(ctx) & 0x7); }  // 90
PPC_FUNC_IMPL(__imp__sub_82486F60) { SetFetchBits(ctx, base, kModel, 5, 3, 4, SamplerV(ctx) & 0x3); }  // 91
PPC_FUNC_IMPL(__imp__sub_82486FB8) { SetFetchBits(ctx, base, kModel, 4, 22, 26, SamplerV(ctx) & 0x1F); }  // 92
PPC_FUNC_IMPL(__imp__sub_82487010) { SetFetchBits(ctx, base, kModel, 4, 27, 31, SamplerV(ctx) & 0x1F); }  // 93
PPC_FUNC_IMPL(__imp__sub_82487068) { SetFetchBits(ctx, base, kModel, 5, 2, 2, SamplerV(ctx) & 0x1); }  // 94
PPC_FUNC_IMPL(__imp__sub_824870C0) { SetFetchBits(ctx, base, kModel, 1, 11, 11, SamplerV(ctx) != 0 ? 0 : 1); }  // 95
