// Written by scripts/gen_cvn1_d3d.py from its tables; change them there.
// The gold build's Direct3D state hooks: its device record for the shared filter, upload and
// setter engines, its 96 setter rows, and the hooks binding them.
#include <array>

#include "generated/cvn1-gold/generated_functions.h"
#include "hooks/cvn1/cvn1_switches.h"
#include "hooks/cvn1/d3d_state_hooks.h"
#include "hooks/register_upload_engine.h"
#include "hooks/state_setter_engine.h"
#include "hooks/state_setter_rows.h"

namespace cvn::cvn1 {
namespace {

using namespace hooks::setter_rows;

// Describes the gold build's Direct3D device to three shared engines and binds the guest functions
// to them. kRows says what each setter changes, kDeviceLayout gives the filter, upload and setter
// engines their offsets, and the PPC_FUNC lines pass a guest call on with the matching part. A
// row's position is its identity: the setter macro picks kRows[k], and the report table lists row
// k at 43 + k, so rows cannot be reordered here alone. An extra row fails to compile, but a
// missing one can leave an empty row at the end.
constexpr std::array<hooks::SetterRow, kSetterCount> kRows{{
    Native("sub_82484E28", {Bits(10440, 0, 2)}, k16, 0x40),  // 0
    Native("sub_82484E58", {Bits(10440, 3, 10)}, k16, 0x40),  // 1
    Native("sub_82484E88", {Bits(10428, 3, 3)}, k16, 0x40200),  // 2
    Wrapper("sub_82484EC0", 10424, 10456, 10460, 10464, 11716),  // 3
    Wrapper("sub_82484F50", 10424, 10456, 10460, 10464, 11712),  // 4
    Wrapper("sub_82484FE0", 10424, 10456, 10460, 10464, 11712),  // 5
    Wrapper("sub_82485070", 10424, 10456, 10460, 10464, 11712),  // 6
    Wrapper("sub_82485100", 10424, 10456, 10460, 10464, 11712),  // 7
    Wrapper("sub_82485170", 10424, 10456, 10460, 10464, 11712),  // 8
    Wrapper("sub_824851E0", 10424, 10456, 10460, 10464, 11712),  // 9
    Wrapper("sub_82485250", 10424, 10456, 10460, 10464, 11716),  // 10
    Native("sub_824852E8", {ScaledFloat(10372)}, k16, 0x8000000),  // 11
    Native("sub_82485350", {Bits(10428, 0, 2)}, k16, 0x200),  // 12
    Wrapper("sub_82485380", 10336, 10340, 10344, 10348),  // 13
    Wrapper("sub_82485548", 10420, 11740),  // 14
    Native("sub_82485588", {Bits(10420, 2, 2)}, k16, 0x800),  // 15
    Native("sub_824855B8", {Bits(10420, 4, 6)}, k16, 0x20800),  // 16
    Native("sub_824855F0", {Word(11744, 32), BitsIf(10420, 0, 0, 12320)}, k16, 0x20800),  // 17
    Native("sub_82485630", {Bits(10420, 7, 7)}, k16, 0x20800),  // 18
    Native("sub_82485668", {Bits(10420, 8, 10)}, k16, 0x800),  // 19
    Native("sub_82485698", {Bits(10420, 11, 13)}, k16, 0x20800),  // 20
    Native("sub_824856D0", {Bits(10420, 17, 19)}, k16, 0x20800),  // 21
    Native("sub_82485708", {Bits(10420, 14, 16)}, k16, 0x800),  // 22
    Native("sub_82485738", {Bits(10420, 20, 22)}, k16, 0x800),  // 23
    Native("sub_82485768", {Bits(10420, 23, 25)}, k16, 0x20800),  // 24
    Native("sub_824857A0", {Bits(10420, 29, 31)}, k16, 0x20800),  // 25
    Native("sub_824857D8", {Bits(10420, 26, 28)}, k16, 0x800),  // 26
    Native("sub_82485808", {Byte(10371)}, k16, 0x10000000),  // 27
    Native("sub_82485828", {Byte(10370)}, k16, 0x10000000),  // 28
    Native("sub_82485848", {Byte(10369)}, k16, 0x10000000),  // 29
    Native("sub_82485868", {Byte(10367)}, k16, 0x20000000),  // 30
    Native("sub_82485888", {Byte(10366)}, k16, 0x20000000),  // 31
    Native("sub_824858A8", {Byte(10365)}, k16, 0x20000000),  // 32
    Native("sub_824858C8", {Choice(10292, 0, 31, 0x0, 0x1000), Unmasked(10436, 0, 5)}, k16, 0x100000000080),  // 33
    Wrapper("sub_82485920", 10440, 10704, 10712),  // 34
    Wrapper("sub_824859E8", 10440, 10708, 10716),  // 35
    Native("sub_82485A90", {Bits(10440, 15, 15)}, k16, 0x40),  // 36
    Native("sub_82485AC0", {Word(10624, 16)}, k32, 0x80000),  // 37
    Native("sub_82485AE0", {Word(11724, 32), BitsIf(10332, 0, 3, 12304)}, k16, 0x2000000000),  // 38
    Native("sub_82485B20", {Word(11728, 32), BitsIf(10332, 4, 7, 12308)}, k16, 0x2000000000),  // 39
    Native("sub_82485B60", {Word(11732, 32), BitsIf(10332, 8, 11, 12312)}, k16, 0x2000000000),  // 40
    Native("sub_82485BA0", {Word(11736, 32), BitsIf(10332, 12, 15, 12316)}, k16, 0x2000000000),  // 41
    Native("sub_82485D00", {Unmasked(10412, 0, 3)}, k16, 0x2000),  // 42
    Native("sub_82485D20", {Unmasked(10412, 4, 7)}, k16, 0x2000),  // 43
    Native("sub_82485D48", {Unmasked(10412, 8, 11)}, k16, 0x2000),  // 44
    Native("sub_82485D70", {Unmasked(10412, 12, 15)}, k16, 0x2000),  // 45
    Native("sub_82485D98", {Unmasked(10412, 16, 19)}, k16, 0x2000),  // 46
    Native("sub_82485DC0", {Unmasked(10412, 20, 23)}, k16, 0x2000),  // 47
    Native("sub_82485DE8", {Unmasked(10412, 24, 27)}, k16, 0x2000),  // 48
    Native("sub_82485E10", {Bits(10412, 28, 31)}, k16, 0x2000),  // 49
    Native("sub_82485E30", {Unmasked(10416, 0, 3)}, k16, 0x1000),  // 50
    Native("sub_82485E50", {Unmasked(10416, 4, 7)}, k16, 0x1000),  // 51
    Native("sub_82485E78", {Unmasked(10416, 8, 11)}, k16, 0x1000),  // 52
    Native("sub_82485EA0", {Unmasked(10416, 12, 15)}, k16, 0x1000),  // 53
    Native("sub_82485EC8", {Unmasked(10416, 16, 19)}, k16, 0x1000),  // 54
    Native("sub_82485EF0", {Unmasked(10416, 20, 23)}, k16, 0x1000),  // 55
    Native("sub_82485F18", {Unmasked(10416, 24, 27)}, k16, 0x1000),  // 56
    Native("sub_82485F40", {Bits(10416, 28, 31)}, k16, 0x1000),  // 57
    Native("sub_82486060", {Choice(10444, 0, 31, 0x400, 0x43F), Choice(10436, 16, 16, 0x1, 0x0)}, k16, 0xA0),  // 58
    Native("sub_82486370", {FloatBits(10496)}, k24, 0x800000000000),  // 59
    Native("sub_824863A8", {FloatBits(10492)}, k24, 0x1000000000000),  // 60
    Native("sub_824863E0", {Bits(10488, 0, 1)}, k24, 0x2000000000000),  // 61
    Native("sub_82486418", {Bits(10560, 0, 0)}, k32, 0x800000000),  // 62
    Native("sub_82486450", {Bits(10440, 21, 21)}, k16, 0x40),  // 63
    Native("sub_82486480", {Word(10328, 32)}, k16, 0x4000000000),  // 64
    Native("sub_824864A8", {Bits(10428, 4, 4)}, k16, 0x200),  // 65
    Native("sub_824864D8", {Bits(10428, 24, 31)}, k16, 0x200),  // 66
    Native("sub_82486510", {FloatBits(10572)}, k32, 0x100000000),  // 67
    Native("sub_82486540", {FloatBits(10564)}, k32, 0x400000000),  // 68
    Native("sub_82486570", {FloatBits(10576)}, k32, 0x80000000),  // 69
    Native("sub_82486598", {FloatBits(10568)}, k32, 0x200000000),  // 70
    Native("sub_824865C8", {Bits(11716, 20, 22)}, k16, 0x20000),  // 71
    Native("sub_82486660", {Bits(10432, 3, 3)}, k16, 0x100),  // 72
    Native("sub_82486690", {Bits(10432, 2, 2)}, k16, 0x100),  // 73
    Native("sub_824866C0", {Bits(10432, 5, 5)}, k16, 0x100),  // 74
    Native("sub_824866F0", {Byte(10434)}, k16, 0x100),  // 75
    TextureWrapper("sub_82486740"),  // 76
    TextureWrapper("sub_82486830"),  // 77
    TextureWrapper("sub_824868C8"),  // 78
    TextureWrapper("sub_824869B8"),  // 79
    Texture("sub_82486A50", Bits(12, 23, 24)),  // 80
    TextureWrapper("sub_82486AA8"),  // 81
    TextureWrapper("sub_82486B40"),  // 82
    TextureWrapper("sub_82486BB8"),  // 83
    TextureWrapper("sub_82486C60"),  // 84
    TextureWrapper("sub_82486D00"),  // 85
    TextureWrapper("sub_82486D80"),  // 86
    Texture("sub_82486E00", Choice(20, 0, 1, 0x0, 0x1)),  // 87
    Texture("sub_82486E70", Bits(0, 10, 12)),  // 88
    Texture("sub_82486EC0", Bits(0, 13, 15)),  // 89
    Texture("sub_82486F10", Bits(0, 16, 18)),  // 90
    Texture("sub_82486F60", Bits(20, 3, 4)),  // 91
    Texture("sub_82486FB8", Bits(16, 22, 26)),  // 92
    Texture("sub_82487010", Bits(16, 27, 31)),  // 93
    Texture("sub_82487068", Bits(20, 2, 2)),  // 94
    Texture("sub_824870C0", Choice(4, 11, 11, 0x1, 0x0)),  // 95
}};

}  // namespace

// The three parts repeat some offsets and must agree: 1024 is constant_area and both
// fetch_constants, and 24 is texture_mask, sampler_mask and one of the setter masks. The
// sampler_bytes starts lie 26 apart, matching filtered_samplers: 11788 + 26 = 11814. Vertex and
// pixel constants lie 4096 bytes apart, room for 256 registers of four floats, and
// stream_fetch_pair is the last 8 bytes before them. state_hook_symbols follows report rows 33 to
// 42 in order, so setters begin at 43 and row 95 reports at 138. All parts point at the same d3d
// switches.
constexpr GuestDeviceLayout kDeviceLayout{
    .filter =
        {
            .switches = &g_hook_switches.d3d,
            .device =
                {
                    .vertex_constant_mask = 0,
                    .pixel_constant_mask = 8,
                    .declaration_mask = 16,
                    .declaration_bit = uint64_t{1} << 19,
                    .texture_mask = 24,
                    .constant_area = 1024,
                    .stream_fetch_pair = 1784,
                    .vertex_constants = 1792,
                    .pixel_constants = 5888,
                    .use_stamp = 10780,
                    .vertex_shader_gate = 10814,
                    .vertex_declaration = 11684,
                    .stride_check = 11696,
                    .stream_buffers = 12324,
                    .stream_strides = 12392,
                    .textures = 12408,
                    .pixel_shader = 12556,
                    .vertex_shader = 12560,
                    .vertex_shader_header = 872,
                    .pixel_shader_header = 40,
                    .list_length = 16,
                    .list_start = 20,
                    .declaration_bit_in_r12 = false,
                },
        },
    .upload =
        {
            .switches = &g_hook_switches.d3d,
            .device = {.write_pointer = 48, .limit = 52, .hand_on_threshold = 56, .fetch_constants = 1024, .fetch_start_adds_low_bits = true},
            .packet_writer = sub_8249F5F8,
            .hand_on = sub_8248B578,
        },
    .setters =
        {
            .switches = &g_hook_switches.d3d,
            .device =
                {
                    .masks = {16, 24, 32},
                    .fetch_constants = 1024,
                    .sampler_mask = 24,
                    .sampler_bytes = {11788, 11814, 11840, 11866},
                    .filtered_samplers = 26,
                    .scale_constant = 0x8200A700,
                    .sampler_bit_wraps = false,
                    .sampler_top_bit = 31,
                },
        },
    .rows = kRows,
    .first_setter_row = 43,
    .state_hook_symbols = {"sub_8248F378", "sub_8248F160", "sub_8248EE60", "sub_82487220", "sub_8248A0A0", "sub_8248EA90", "sub_8248EB98", "sub_8249FC30", "sub_8249FFD0", "sub_8249FE70"},
};

// The template argument selects at compile time which kind of upload the shared engine does. The
// generated body passed here must be that of sub_8249FC30, the function bound to this wrapper
// below, or a fallback would run another upload.
void UploadDirtyRegisters(rex::PPCContext& ctx, uint8_t* base) {
  hooks::upload_engine::UploadFromRegisters<hooks::upload_engine::kRegisters>(
      ctx, base, kDeviceLayout.upload, __imp__sub_8249FC30);
}
// Uses the same engine template as UploadDirtyRegisters with another kind, and the same upload
// layout, so a changed write_pointer, limit or hand_on_threshold affects both. Only the kind and
// the generated body differ, and they have to be changed as a pair.
void UploadAluConstants(rex::PPCContext& ctx, uint8_t* base) {
  hooks::upload_engine::UploadFromRegisters<hooks::upload_engine::kAluConstants>(
      ctx, base, kDeviceLayout.upload, __imp__sub_8249FFD0);
}
// Fetch constants have an engine entry of their own and need no kind argument. The layout's
// fetch_constants offset and fetch_start_adds_low_bits flag are given in the same upload part the
// other two wrappers use.
void UploadFetchConstants(rex::PPCContext& ctx, uint8_t* base) {
  hooks::upload_engine::UploadFetchConstantsInline(ctx, base, kDeviceLayout.upload,
                                                   __imp__sub_8249FE70);
}

}  // namespace cvn::cvn1

using cvn::cvn1::kDeviceLayout;

// The one filter hook here that gets no generated body, so it has to do its work from the
// registers and the filter layout alone.
PPC_FUNC(sub_8248F378) { cvn::hooks::SetVertexDeclarationHook(ctx, base, kDeviceLayout.filter); }
// Unlike the declaration hook, this one and the filter hooks after it receive their generated body
// as the last argument. It has to be the __imp__ symbol, because sub_8248F160 itself is this hook
// and would call itself.
PPC_FUNC(sub_8248F160) { cvn::hooks::SetVertexShaderHook(ctx, base, kDeviceLayout.filter, __imp__sub_8248F160); }
PPC_FUNC(sub_8248EE60) { cvn::hooks::SetPixelShaderHook(ctx, base, kDeviceLayout.filter, __imp__sub_8248EE60); }
PPC_FUNC(sub_82487220) { cvn::hooks::SetStreamSourceHook(ctx, base, kDeviceLayout.filter, __imp__sub_82487220); }
PPC_FUNC(sub_8248A0A0) { cvn::hooks::SetTextureHook(ctx, base, kDeviceLayout.filter, __imp__sub_8248A0A0); }
// One hook serves both shader stages and is told which by an argument. Stage and body have to be
// kept in step: kVertex goes with sub_8248EA90 and kPixel with sub_8248EB98, and the compiler
// would accept them swapped.
PPC_FUNC(sub_8248EA90) { cvn::hooks::SetShaderConstantsHook(ctx, base, kDeviceLayout.filter, cvn::hooks::ShaderStage::kVertex, __imp__sub_8248EA90); }
PPC_FUNC(sub_8248EB98) { cvn::hooks::SetShaderConstantsHook(ctx, base, kDeviceLayout.filter, cvn::hooks::ShaderStage::kPixel, __imp__sub_8248EB98); }
// The three upload bindings go through the wrappers above, which already hold the layout and
// generated body, so only ctx and base are passed.
PPC_FUNC(sub_8249FC30) { cvn::cvn1::UploadDirtyRegisters(ctx, base); }
PPC_FUNC(sub_8249FFD0) { cvn::cvn1::UploadAluConstants(ctx, base); }
PPC_FUNC(sub_8249FE70) { cvn::cvn1::UploadFetchConstants(ctx, base); }

// Each setter hook runs the engine inline on its own constant row.
#define CVN1_DEFINE_SETTER_HOOK(k, name) \
  PPC_FUNC(name) { cvn::hooks::RunStateSetterInline(ctx, base, kDeviceLayout.setters, cvn::cvn1::kRows[k], __imp__##name); }
// The list macro applies the definition to its pairs of row number and function name. A pair of 37
// and sub_82485AC0 defines that function to run kRows[37] with __imp__sub_82485AC0 as its
// generated body. The symbol string inside a row is a separate copy that is not compared with the
// name here, so list and rows must keep the same order: a shift by one would still compile, but
// setters would then change the wrong device fields. The helper macro is dropped right after its
// one use.
CVN1_D3D_SETTER_FUNCTIONS(CVN1_DEFINE_SETTER_HOOK)
#undef CVN1_DEFINE_SETTER_HOOK
