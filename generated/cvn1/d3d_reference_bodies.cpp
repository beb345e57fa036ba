// The base build's Direct3D state functions: the shared reference models with this build's
// device record, row by row. Written from the game layer's own tables of the device record and
// of the 96 setters, apart from the table the hooks are made from, so that a slip on either side
// shows in the differential tests.
#include "generated_functions.h"
#include "../cvn1-common/d3d_reference_models.h"

using namespace cvn::generated::d3d_models;

namespace {

// Offsets and routine pointers that fit the shared models to this build. They hold for this build
// alone: write_pointer is 40 here, while the gold frame's kEdition has 0x30, which is 48.
// Designated initialisers must keep the order of the struct's members, and a member left out takes
// its default or zero. The sampler_bytes offsets step by 26, from 11652 to 11678, 11704 and 11730.
// The pointers at the end name two functions defined further down.
const DeviceModel kModel{
    .texture_mask = 16,
    .declaration_bit = uint64_t{1} << 51,
    .declaration_bit_in_r12 = true,
    .write_pointer = 40,
    .limit = 44,
    .end_threshold = 48,
    .gate = 10810,
    .declaration = 11536,
    .stride_check = 11552,
    .stream_buffers = 12188,
    .stream_strides = 12256,
    .textures = 12272,
    .pixel_shader = 12416,
    .vertex_shader = 12420,
    .list_length = 24,
    .list_start = 32,
    .sampler_bytes = {11652, 11678, 11704, 11730},
    .sampler_top_bit = 43,
    .scale_constant = 0x8200A770,
    .make_space = sub_82486008,
    .end_routine = sub_82472E98,
};

}  // namespace

// The ten bodies from here follow rows 32 to 41 of CVN1_D3D_STATE_FUNCTIONS in order. They take
// the __imp__ name, which leaves the plain name to the host's hook, so a test can run both on the
// same input and compare the results.
PPC_FUNC_IMPL(__imp__sub_824766D8) { SetVertexDeclaration(ctx, base, kModel); }
PPC_FUNC_IMPL(__imp__sub_824764C8) { SetVertexShader(ctx, base, kModel); }
PPC_FUNC_IMPL(__imp__sub_824761C0) { SetPixelShader(ctx, base, kModel); }
PPC_FUNC_IMPL(__imp__sub_8246EF10) { SetStreamSource(ctx, base, kModel); }
PPC_FUNC_IMPL(__imp__sub_824719D0) { SetTexture(ctx, base, kModel); }
PPC_FUNC_IMPL(__imp__sub_82475E00) { SetVertexShaderConstants(ctx, base, kModel); }
PPC_FUNC_IMPL(__imp__sub_82475F10) { SetPixelShaderConstants(ctx, base, kModel); }
PPC_FUNC_IMPL(__imp__sub_824864D0) { UploadRegisters(ctx, base, kModel); }
PPC_FUNC_IMPL(__imp__sub_82486870) { UploadAluConstants(ctx, base, kModel); }
// This upload works with the make-space and end routines held in kModel, so a change to either of
// the two definitions below can change its result.
PPC_FUNC_IMPL(__imp__sub_82486710) { UploadFetchConstants(ctx, base, kModel); }

// Defined under the plain name, unlike the setters, because the header declares no __imp__ twin
// for it. kModel.make_space points here, and its address must agree with kMakeSpaceAddress.
PPC_FUNC(sub_82486008) { MakeSpace(ctx, base); }
// kModel points to this function and is also passed to it. That works because the header's
// declaration is enough to take the address before the body appears.
PPC_FUNC(sub_82472E98) { EndRoutine(ctx, base, kModel); }

// Pattern of the simple setters: write the field, then mark it. SetBits takes the word's offset,
// the first and last bit and the value, whose mask is as wide as the range: three bits here, so 9
// & 0x7 leaves 1. The mark goes with the word: 10440 has 0x40, 10436 has 0x80, 10432 has 0x100 and
// 10428 has 0x200. The number at the end of the line is the setter number, and adding
// kFirstSetterRow gives the hook row, 42 for this one.
PPC_FUNC_IMPL(__imp__sub_8246C9F8) { SetBits(ctx, base, 10440, 0, 2, V(ctx) & 0x7); Mark(ctx, base, 16, 0x40); }  // 0
PPC_FUNC_IMPL(__imp__sub_8246CA28) { SetBits(ctx, base, 10440, 3, 10, V(ctx) & 0xFF); Mark(ctx, base, 16, 0x40); }  // 1
// Besides 0x200 for word 10428 this mark has bit 50, which setters 12, 65 and 66 on the same word
// do not use.
PPC_FUNC_IMPL(__imp__sub_8246CA58) { SetBits(ctx, base, 10428, 3, 3, V(ctx) & 0x1); Mark(ctx, base, 16, 0x4000000000200); }  // 2
// These calls pass the setter number and a list of record offsets in place of a bit range. The
// number must match the row. Setters 3 and 10 end their list with 11580, while 4 to 9 end it with
// 11576.
PPC_FUNC_IMPL(__imp__sub_8246CA98) { RenderStandIn(ctx, base, 3, {10424, 10456, 10460, 10464, 11580}); }  // 3
PPC_FUNC_IMPL(__imp__sub_8246CB28) { RenderStandIn(ctx, base, 4, {10424, 10456, 10460, 10464, 11576}); }  // 4
PPC_FUNC_IMPL(__imp__sub_8246CBB8) { RenderStandIn(ctx, base, 5, {10424, 10456, 10460, 10464, 11576}); }  // 5
PPC_FUNC_IMPL(__imp__sub_8246CC48) { RenderStandIn(ctx, base, 6, {10424, 10456, 10460, 10464, 11576}); }  // 6
PPC_FUNC_IMPL(__imp__sub_8246CCD8) { RenderStandIn(ctx, base, 7, {10424, 10456, 10460, 10464, 11576}); }  // 7
PPC_FUNC_IMPL(__imp__sub_8246CD48) { RenderStandIn(ctx, base, 8, {10424, 10456, 10460, 10464, 11576}); }  // 8
PPC_FUNC_IMPL(__imp__sub_8246CDB8) { RenderStandIn(ctx, base, 9, {10424, 10456, 10460, 10464, 11576}); }  // 9
PPC_FUNC_IMPL(__imp__sub_8246CE28) { RenderStandIn(ctx, base, 10, {10424, 10456, 10460, 10464, 11580}); }  // 10
// The model is passed because the factor's guest address, scale_constant, differs by build; the
// other argument is the offset the result belongs to.
PPC_FUNC_IMPL(__imp__sub_8246CEC0) { ScaleByImageConstant(ctx, base, kModel, 10372); Mark(ctx, base, 24, 0x100); }  // 11
PPC_FUNC_IMPL(__imp__sub_8246CF28) { SetBits(ctx, base, 10428, 0, 2, V(ctx) & 0x7); Mark(ctx, base, 16, 0x200); }  // 12
PPC_FUNC_IMPL(__imp__sub_8246CF58) { RenderStandIn(ctx, base, 13, {10336, 10340, 10344, 10348}); }  // 13
PPC_FUNC_IMPL(__imp__sub_8246D070) { RenderStandIn(ctx, base, 14, {10420, 11604}); }  // 14
// Setters 15, 16 and 18 to 26 pack their fields into the one word at 10420 without overlap, so a
// wrong bit range here would damage a neighbour's state.
PPC_FUNC_IMPL(__imp__sub_8246D0B8) { SetBits(ctx, base, 10420, 2, 2, V(ctx) & 0x1); Mark(ctx, base, 16, 0x800); }  // 15
// 0x2000000000800 is bit 49 together with 0x800, the mark of word 10420. Setters 16, 18, 20, 21,
// 24 and 25 carry the extra bit; 15, 19, 22, 23 and 26 do not.
PPC_FUNC_IMPL(__imp__sub_8246D0E8) { SetBits(ctx, base, 10420, 4, 6, V(ctx) & 0x7); Mark(ctx, base, 16, 0x2000000000800); }  // 16
PPC_FUNC_IMPL(__imp__sub_8246D128) { RenderStandIn(ctx, base, 17, {10420, 11608}); }  // 17
PPC_FUNC_IMPL(__imp__sub_8246D170) { SetBits(ctx, base, 10420, 7, 7, V(ctx) & 0x1); Mark(ctx, base, 16, 0x2000000000800); }  // 18
PPC_FUNC_IMPL(__imp__sub_8246D1B0) { SetBits(ctx, base, 10420, 8, 10, V(ctx) & 0x7); Mark(ctx, base, 16, 0x800); }  // 19
PPC_FUNC_IMPL(__imp__sub_8246D1E0) { SetBits(ctx, base, 10420, 11, 13, V(ctx) & 0x7); Mark(ctx, base, 16, 0x2000000000800); }  // 20
PPC_FUNC_IMPL(__imp__sub_8246D220) { SetBits(ctx, base, 10420, 17, 19, V(ctx) & 0x7); Mark(ctx, base, 16, 0x2000000000800); }  // 21
PPC_FUNC_IMPL(__imp__sub_8246D260) { SetBits(ctx, base, 10420, 14, 16, V(ctx) & 0x7); Mark(ctx, base, 16, 0x800); }  // 22
PPC_FUNC_IMPL(__imp__sub_8246D290) { SetBits(ctx, base, 10420, 20, 22, V(ctx) & 0x7); Mark(ctx, base, 16, 0x800); }  // 23
PPC_FUNC_IMPL(__imp__sub_8246D2C0) { SetBits(ctx, base, 10420, 23, 25, V(ctx) & 0x7); Mark(ctx, base, 16, 0x2000000000800); }  // 24
PPC_FUNC_IMPL(__imp__sub_8246D300) { SetBits(ctx, base, 10420, 29, 31, V(ctx) & 0x7); Mark(ctx, base, 16, 0x2000000000800); }  // 25
PPC_FUNC_IMPL(__imp__sub_8246D340) { SetBits(ctx, base, 10420, 26, 28, V(ctx) & 0x7); Mark(ctx, base, 16, 0x800); }  // 26
// Byte offsets share the mark of the word around them: 10369 to 10371 lie in word 10368 and use
// 0x200, while 10365 to 10367 lie in word 10364 and use 0x400.
PPC_FUNC_IMPL(__imp__sub_8246D370) { SetByte(ctx, base, 10371); Mark(ctx, base, 24, 0x200); }  // 27
PPC_FUNC_IMPL(__imp__sub_8246D390) { SetByte(ctx, base, 10370); Mark(ctx, base, 24, 0x200); }  // 28
PPC_FUNC_IMPL(__imp__sub_8246D3B0) { SetByte(ctx, base, 10369); Mark(ctx, base, 24, 0x200); }  // 29
PPC_FUNC_IMPL(__imp__sub_8246D3D0) { SetByte(ctx, base, 10367); Mark(ctx, base, 24, 0x400); }  // 30
PPC_FUNC_IMPL(__imp__sub_8246D3F0) { SetByte(ctx, base, 10366); Mark(ctx, base, 24, 0x400); }  // 31
PPC_FUNC_IMPL(__imp__sub_8246D410) { SetByte(ctx, base, 10365); Mark(ctx, base, 24, 0x400); }  // 32
// One call changes two words, so it needs two marks: 0x80 at 16 for word 10436 and 0x2000000 at 24
// for word 10292, which becomes 0x1000 for a nonzero value and 0 otherwise.
PPC_FUNC_IMPL(__imp__sub_8246D430) { SetWord(ctx, base, 10292, V(ctx) != 0 ? 0x1000 : 0x0); SetBitsUnmasked(ctx, base, 10436, 0, 5); Mark(ctx, base, 16, 0x80); Mark(ctx, base, 24, 0x2000000); }  // 33
PPC_FUNC_IMPL(__imp__sub_8246D488) { RenderStandIn(ctx, base, 34, {10440, 10704, 10712}); }  // 34
PPC_FUNC_IMPL(__imp__sub_8246D550) { RenderStandIn(ctx, base, 35, {10440, 10708, 10716}); }  // 35
PPC_FUNC_IMPL(__imp__sub_8246D5F8) { SetBits(ctx, base, 10440, 15, 15, V(ctx) & 0x1); Mark(ctx, base, 16, 0x40); }  // 36
PPC_FUNC_IMPL(__imp__sub_8246D628) { SetWord(ctx, base, 10624, V(ctx) & 0xFFFF); Mark(ctx, base, 32, 0x80000); }  // 37
// The full value is kept at 11588, while the four-bit field takes it only if WordSet holds for
// 12168. With 0xF and that test false, 11588 receives 0xF and the field 0. Setters 39 to 41 repeat
// this one word and four bits further on.
PPC_FUNC_IMPL(__imp__sub_8246D648) { SetWord(ctx, base, 11588, V(ctx)); SetBits(ctx, base, 10332, 0, 3, WordSet(ctx, base, 12168) ? V(ctx) & 0xF : 0); Mark(ctx, base, 24, 0x40000); }  // 38
PPC_FUNC_IMPL(__imp__sub_8246D680) { SetWord(ctx, base, 11592, V(ctx)); SetBits(ctx, base, 10332, 4, 7, WordSet(ctx, base, 12172) ? V(ctx) & 0xF : 0); Mark(ctx, base, 24, 0x40000); }  // 39
PPC_FUNC_IMPL(__imp__sub_8246D6B8) { SetWord(ctx, base, 11596, V(ctx)); SetBits(ctx, base, 10332, 8, 11, WordSet(ctx, base, 12176) ? V(ctx) & 0xF : 0); Mark(ctx, base, 24, 0x40000); }  // 40
PPC_FUNC_IMPL(__imp__sub_8246D6F0) { SetWord(ctx, base, 11600, V(ctx)); SetBits(ctx, base, 10332, 12, 15, WordSet(ctx, base, 12180) ? V(ctx) & 0xF : 0); Mark(ctx, base, 24, 0x40000); }  // 41
// SetBitsUnmasked gets no value argument, so no mask is visible at the call. Only the top fields
// of the two words, setters 49 and 57, use SetBits with 0xF; keep that difference when editing the
// rows.
PPC_FUNC_IMPL(__imp__sub_8246D848) { SetBitsUnmasked(ctx, base, 10412, 0, 3); Mark(ctx, base, 16, 0x200000000000); }  // 42
PPC_FUNC_IMPL(__imp__sub_8246D870) { SetBitsUnmasked(ctx, base, 10412, 4, 7); Mark(ctx, base, 16, 0x200000000000); }  // 43
PPC_FUNC_IMPL(__imp__sub_8246D8A0) { SetBitsUnmasked(ctx, base, 10412, 8, 11); Mark(ctx, base, 16, 0x200000000000); }  // 44
PPC_FUNC_IMPL(__imp__sub_8246D8D0) { SetBitsUnmasked(ctx, base, 10412, 12, 15); Mark(ctx, base, 16, 0x200000000000); }  // 45
PPC_FUNC_IMPL(__imp__sub_8246D900) { SetBitsUnmasked(ctx, base, 10412, 16, 19); Mark(ctx, base, 16, 0x200000000000); }  // 46
PPC_FUNC_IMPL(__imp__sub_8246D930) { SetBitsUnmasked(ctx, base, 10412, 20, 23); Mark(ctx, base, 16, 0x200000000000); }  // 47
PPC_FUNC_IMPL(__imp__sub_8246D960) { SetBitsUnmasked(ctx, base, 10412, 24, 27); Mark(ctx, base, 16, 0x200000000000); }  // 48
PPC_FUNC_IMPL(__imp__sub_8246D990) { SetBits(ctx, base, 10412, 28, 31, V(ctx) & 0xF); Mark(ctx, base, 16, 0x200000000000); }  // 49
PPC_FUNC_IMPL(__imp__sub_8246D9B8) { SetBitsUnmasked(ctx, base, 10416, 0, 3); Mark(ctx, base, 16, 0x200000000000); }  // 50
PPC_FUNC_IMPL(__imp__sub_8246D9E0) { SetBitsUnmasked(ctx, base, 10416, 4, 7); Mark(ctx, base, 16, 0x200000000000); }  // 51
PPC_FUNC_IMPL(__imp__sub_8246DA10) { SetBitsUnmasked(ctx, base, 10416, 8, 11); Mark(ctx, base, 16, 0x200000000000); }  // 52
PPC_FUNC_IMPL(__imp__sub_8246DA40) { SetBitsUnmasked(ctx, base, 10416, 12, 15); Mark(ctx, base, 16, 0x200000000000); }  // 53
PPC_FUNC_IMPL(__imp__sub_8246DA70) { SetBitsUnmasked(ctx, base, 10416, 16, 19); Mark(ctx, base, 16, 0x200000000000); }  // 54
PPC_FUNC_IMPL(__imp__sub_8246DAA0) { SetBitsUnmasked(ctx, base, 10416, 20, 23); Mark(ctx, base, 16, 0x200000000000); }  // 55
PPC_FUNC_IMPL(__imp__sub_8246DAD0) { SetBitsUnmasked(ctx, base, 10416, 24, 27); Mark(ctx, base, 16, 0x200000000000); }  // 56
PPC_FUNC_IMPL(__imp__sub_8246DB00) { SetBits(ctx, base, 10416, 28, 31, V(ctx) & 0xF); Mark(ctx, base, 16, 0x200000000000); }  // 57
// The two writes go opposite ways: a nonzero value gives 0x43F and clears bit 16 of word 10436,
// and zero gives 0x400 and sets it. The mark 0xA0 joins 0x80 for word 10436 with 0x20 for word
// 10444.
PPC_FUNC_IMPL(__imp__sub_8246DBC8) { SetWord(ctx, base, 10444, V(ctx) != 0 ? 0x43F : 0x400); SetBits(ctx, base, 10436, 16, 16, V(ctx) != 0 ? 0 : 1); Mark(ctx, base, 16, 0xA0); }  // 58
// The mark moves down one bit as the offset grows by 4: 10488 has bit 54, 10492 bit 53 and 10496
// bit 52.
PPC_FUNC_IMPL(__imp__sub_8246DED8) { PassFloat(ctx, base, 10496); Mark(ctx, base, 24, 0x10000000000000); }  // 59
PPC_FUNC_IMPL(__imp__sub_8246DF10) { PassFloat(ctx, base, 10492); Mark(ctx, base, 24, 0x20000000000000); }  // 60
PPC_FUNC_IMPL(__imp__sub_8246DF48) { SetBits(ctx, base, 10488, 0, 1, V(ctx) & 0x3); Mark(ctx, base, 24, 0x40000000000000); }  // 61
PPC_FUNC_IMPL(__imp__sub_8246DF80) { SetBits(ctx, base, 10560, 0, 0, V(ctx) & 0x1); Mark(ctx, base, 32, 0x800000000); }  // 62
PPC_FUNC_IMPL(__imp__sub_8246DFB8) { SetBits(ctx, base, 10440, 21, 21, V(ctx) & 0x1); Mark(ctx, base, 16, 0x40); }  // 63
PPC_FUNC_IMPL(__imp__sub_8246DFE8) { SetWord(ctx, base, 10328, V(ctx)); Mark(ctx, base, 24, 0x80000); }  // 64
PPC_FUNC_IMPL(__imp__sub_8246E008) { SetBits(ctx, base, 10428, 4, 4, V(ctx) & 0x1); Mark(ctx, base, 16, 0x200); }  // 65
PPC_FUNC_IMPL(__imp__sub_8246E038) { SetBits(ctx, base, 10428, 24, 31, V(ctx) & 0xFF); Mark(ctx, base, 16, 0x200); }  // 66
// The same falling order, now in the mark word at 32: offset 10560 has bit 35 and 10576 bit 31, so
// 10572 here has bit 32.
PPC_FUNC_IMPL(__imp__sub_8246E070) { PassFloat(ctx, base, 10572); Mark(ctx, base, 32, 0x100000000); }  // 67
PPC_FUNC_IMPL(__imp__sub_8246E0A0) { PassFloat(ctx, base, 10564); Mark(ctx, base, 32, 0x400000000); }  // 68
PPC_FUNC_IMPL(__imp__sub_8246E0D0) { PassFloat(ctx, base, 10576); Mark(ctx, base, 32, 0x80000000); }  // 69
PPC_FUNC_IMPL(__imp__sub_8246E0F8) { PassFloat(ctx, base, 10568); Mark(ctx, base, 32, 0x200000000); }  // 70
// The field goes into 11580, a word that setters 3 and 10 also list, and the mark is bit 49 alone.
PPC_FUNC_IMPL(__imp__sub_8246E128) { SetBits(ctx, base, 11580, 20, 22, V(ctx) & 0x7); Mark(ctx, base, 16, 0x2000000000000); }  // 71
PPC_FUNC_IMPL(__imp__sub_8246E160) { SetBits(ctx, base, 10432, 3, 3, V(ctx) & 0x1); Mark(ctx, base, 16, 0x100); }  // 72
PPC_FUNC_IMPL(__imp__sub_8246E190) { SetBits(ctx, base, 10432, 2, 2, V(ctx) & 0x1); Mark(ctx, base, 16, 0x100); }  // 73
PPC_FUNC_IMPL(__imp__sub_8246E1C0) { SetBits(ctx, base, 10432, 5, 5, V(ctx) & 0x1); Mark(ctx, base, 16, 0x100); }  // 74
PPC_FUNC_IMPL(__imp__sub_8246E1F0) { SetByte(ctx, base, 10434); Mark(ctx, base, 16, 0x100); }  // 75
PPC_FUNC_IMPL(__imp__sub_8246E240) { SamplerStandIn(ctx, base, kModel, 76); }  // 76
PPC_FUNC_IMPL(__imp__sub_8246E330) { SamplerStandIn(ctx, base, kModel, 77); }  // 77
PPC_FUNC_IMPL(__imp__sub_8246E3C8) { SamplerStandIn(ctx, base, kModel, 78); }  // 78
PPC_FUNC_IMPL(__imp__sub_8246E4B8) { SamplerStandIn(ctx, base, kModel, 79); }  // 79
// SetFetchBits takes a word number from 0 to 5 in these rows, then the bit range and the value,
// and finds the place through the model.
PPC_FUNC_IMPL(__imp__sub_8246E550) { SetFetchBits(ctx, base, kModel, 3, 23, 24, SamplerV(ctx) & 0x3); }  // 80
PPC_FUNC_IMPL(__imp__sub_8246E5A8) { SamplerStandIn(ctx, base, kModel, 81); }  // 81
PPC_FUNC_IMPL(__imp__sub_8246E640) { SamplerStandIn(ctx, base, kModel, 82); }  // 82
PPC_FUNC_IMPL(__imp__sub_8246E6B8) { SamplerStandIn(ctx, base, kModel, 83); }  // 83
PPC_FUNC_IMPL(__imp__sub_8246E760) { SamplerStandIn(ctx, base, kModel, 84); }  // 84
PPC_FUNC_IMPL(__imp__sub_8246E800) { SamplerStandIn(ctx, base, kModel, 85); }  // 85
PPC_FUNC_IMPL(__imp__sub_8246E880) { SamplerStandIn(ctx, base, kModel, 86); }  // 86
// A nonzero value becomes 1 although the field has two bits, so 3 is stored as 1.
PPC_FUNC_IMPL(__imp__sub_8246E900) { SetFetchBits(ctx, base, kModel, 5, 0, 1, SamplerV(ctx) != 0 ? 1 : 0); }  // 87
PPC_FUNC_IMPL(__imp__sub_8246E970) { SetFetchBits(ctx, base, kModel, 0, 10, 12, SamplerV(ctx) & 0x7); }  // 88
PPC_FUNC_IMPL(__imp__sub_8246E9C0) { SetFetchBits(ctx, base, kModel, 0, 13, 15, SamplerV(ctx) & 0x7); }  // 89
PPC_FUNC_IMPL(__imp__sub_8246EA10) { SetFetchBits(ctx, base, kModel, 0, 16, 18, SamplerV(ctx) & 0x7); }  // 90
PPC_FUNC_IMPL(__imp__sub_8246EA60) { SetFetchBits(ctx, base, kModel, 5, 3, 4, SamplerV(ctx) & 0x3); }  // 91
PPC_FUNC_IMPL(__imp__sub_8246EAB8) { SetFetchBits(ctx, base, kModel, 4, 22, 26, SamplerV(ctx) & 0x1F); }  // 92
PPC_FUNC_IMPL(__imp__sub_8246EB10) { SetFetchBits(ctx, base, kModel, 4, 27, 31, SamplerV(ctx) & 0x1F); }  // 93
PPC_FUNC_IMPL(__imp__sub_8246EB68) { SetFetchBits(ctx, base, kModel, 5, 2, 2, SamplerV(ctx) & 0x1); }  // 94
// Inverted: zero stores 1 and a nonzero value stores 0.
PPC_FUNC_IMPL(__imp__sub_8246EBC0) { SetFetchBits(ctx, base, kModel, 1, 11, 11, SamplerV(ctx) != 0 ? 0 : 1); }  // 95
