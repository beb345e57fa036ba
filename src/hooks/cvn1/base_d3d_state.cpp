// Written by scripts/gen_cvn1_d3d.py from its tables; change them there.
// The base build's Direct3D state hooks: its device record for the shared filter, upload and
// setter engines, its 96 setter rows, and the hooks binding them.
#include <array>

#include "generated/cvn1/generated_functions.h"
#include "hooks/cvn1/cvn1_switches.h"
#include "hooks/cvn1/d3d_state_hooks.h"
#include "hooks/register_upload_engine.h"
#include "hooks/state_setter_engine.h"
#include "hooks/state_setter_rows.h"

namespace cvn::cvn1 {
namespace {

using namespace hooks::setter_rows;

// A row's position is its identity: the setter hooks at the end pick kRows[k] by number, so
// inserting or moving a row shifts the ones after it and the function list must follow. More rows
// than kSetterCount do not compile. Several rows share one word and must keep to their own bits:
// those on 10420 use 2, 4 to 6, 7, 8 to 10 and so on up to 29 to 31 without overlap. Some rows
// make two changes, such as row 33, which also names two masks, 0x80 in k16 and 0x2000000 in k24.
constexpr std::array<hooks::SetterRow, kSetterCount> kRows{{
    Native("sub_8246C9F8", {Bits(10440, 0, 2)}, k16, 0x40),  // 0
    Native("sub_8246CA28", {Bits(10440, 3, 10)}, k16, 0x40),  // 1
    Native("sub_8246CA58", {Bits(10428, 3, 3)}, k16, 0x4000000000200),  // 2
    Wrapper("sub_8246CA98", 10424, 10456, 10460, 10464, 11580),  // 3
    Wrapper("sub_8246CB28", 10424, 10456, 10460, 10464, 11576),  // 4
    Wrapper("sub_8246CBB8", 10424, 10456, 10460, 10464, 11576),  // 5
    Wrapper("sub_8246CC48", 10424, 10456, 10460, 10464, 11576),  // 6
    Wrapper("sub_8246CCD8", 10424, 10456, 10460, 10464, 11576),  // 7
    Wrapper("sub_8246CD48", 10424, 10456, 10460, 10464, 11576),  // 8
    Wrapper("sub_8246CDB8", 10424, 10456, 10460, 10464, 11576),  // 9
    Wrapper("sub_8246CE28", 10424, 10456, 10460, 10464, 11580),  // 10
    Native("sub_8246CEC0", {ScaledFloat(10372)}, k24, 0x100),  // 11
    Native("sub_8246CF28", {Bits(10428, 0, 2)}, k16, 0x200),  // 12
    Wrapper("sub_8246CF58", 10336, 10340, 10344, 10348),  // 13
    Wrapper("sub_8246D070", 10420, 11604),  // 14
    Native("sub_8246D0B8", {Bits(10420, 2, 2)}, k16, 0x800),  // 15
    Native("sub_8246D0E8", {Bits(10420, 4, 6)}, k16, 0x2000000000800),  // 16
    Wrapper("sub_8246D128", 10420, 11608),  // 17
    Native("sub_8246D170", {Bits(10420, 7, 7)}, k16, 0x2000000000800),  // 18
    Native("sub_8246D1B0", {Bits(10420, 8, 10)}, k16, 0x800),  // 19
    Native("sub_8246D1E0", {Bits(10420, 11, 13)}, k16, 0x2000000000800),  // 20
    Native("sub_8246D220", {Bits(10420, 17, 19)}, k16, 0x2000000000800),  // 21
    Native("sub_8246D260", {Bits(10420, 14, 16)}, k16, 0x800),  // 22
    Native("sub_8246D290", {Bits(10420, 20, 22)}, k16, 0x800),  // 23
    Native("sub_8246D2C0", {Bits(10420, 23, 25)}, k16, 0x2000000000800),  // 24
    Native("sub_8246D300", {Bits(10420, 29, 31)}, k16, 0x2000000000800),  // 25
    Native("sub_8246D340", {Bits(10420, 26, 28)}, k16, 0x800),  // 26
    Native("sub_8246D370", {Byte(10371)}, k24, 0x200),  // 27
    Native("sub_8246D390", {Byte(10370)}, k24, 0x200),  // 28
    Native("sub_8246D3B0", {Byte(10369)}, k24, 0x200),  // 29
    Native("sub_8246D3D0", {Byte(10367)}, k24, 0x400),  // 30
    Native("sub_8246D3F0", {Byte(10366)}, k24, 0x400),  // 31
    Native("sub_8246D410", {Byte(10365)}, k24, 0x400),  // 32
    Native("sub_8246D430", {Choice(10292, 0, 31, 0x0, 0x1000), Unmasked(10436, 0, 5)}, k16, 0x80, k24, 0x2000000),  // 33
    Wrapper("sub_8246D488", 10440, 10704, 10712),  // 34
    Wrapper("sub_8246D550", 10440, 10708, 10716),  // 35
    Native("sub_8246D5F8", {Bits(10440, 15, 15)}, k16, 0x40),  // 36
    Native("sub_8246D628", {Word(10624, 16)}, k32, 0x80000),  // 37
    Native("sub_8246D648", {Word(11588, 32), BitsIf(10332, 0, 3, 12168)}, k24, 0x40000),  // 38
    Native("sub_8246D680", {Word(11592, 32), BitsIf(10332, 4, 7, 12172)}, k24, 0x40000),  // 39
    Native("sub_8246D6B8", {Word(11596, 32), BitsIf(10332, 8, 11, 12176)}, k24, 0x40000),  // 40
    Native("sub_8246D6F0", {Word(11600, 32), BitsIf(10332, 12, 15, 12180)}, k24, 0x40000),  // 41
    Native("sub_8246D848", {Unmasked(10412, 0, 3)}, k16, 0x200000000000),  // 42
    Native("sub_8246D870", {Unmasked(10412, 4, 7)}, k16, 0x200000000000),  // 43
    Native("sub_8246D8A0", {Unmasked(10412, 8, 11)}, k16, 0x200000000000),  // 44
    Native("sub_8246D8D0", {Unmasked(10412, 12, 15)}, k16, 0x200000000000),  // 45
    Native("sub_8246D900", {Unmasked(10412, 16, 19)}, k16, 0x200000000000),  // 46
    Native("sub_8246D930", {Unmasked(10412, 20, 23)}, k16, 0x200000000000),  // 47
    Native("sub_8246D960", {Unmasked(10412, 24, 27)}, k16, 0x200000000000),  // 48
    Native("sub_8246D990", {Bits(10412, 28, 31)}, k16, 0x200000000000),  // 49
    Native("sub_8246D9B8", {Unmasked(10416, 0, 3)}, k16, 0x200000000000),  // 50
    Native("sub_8246D9E0", {Unmasked(10416, 4, 7)}, k16, 0x200000000000),  // 51
    Native("sub_8246DA10", {Unmasked(10416, 8, 11)}, k16, 0x200000000000),  // 52
    Native("sub_8246DA40", {Unmasked(10416, 12, 15)}, k16, 0x200000000000),  // 53
    Native("sub_8246DA70", {Unmasked(10416, 16, 19)}, k16, 0x200000000000),  // 54
    Native("sub_8246DAA0", {Unmasked(10416, 20, 23)}, k16, 0x200000000000),  // 55
    Native("sub_8246DAD0", {Unmasked(10416, 24, 27)}, k16, 0x200000000000),  // 56
    Native("sub_8246DB00", {Bits(10416, 28, 31)}, k16, 0x200000000000),  // 57
    Native("sub_8246DBC8", {Choice(10444, 0, 31, 0x400, 0x43F), Choice(10436, 16, 16, 0x1, 0x0)}, k16, 0xA0),  // 58
    Native("sub_8246DED8", {FloatBits(10496)}, k24, 0x10000000000000),  // 59
    Native("sub_8246DF10", {FloatBits(10492)}, k24, 0x20000000000000),  // 60
    Native("sub_8246DF48", {Bits(10488, 0, 1)}, k24, 0x40000000000000),  // 61
    Native("sub_8246DF80", {Bits(10560, 0, 0)}, k32, 0x800000000),  // 62
    Native("sub_8246DFB8", {Bits(10440, 21, 21)}, k16, 0x40),  // 63
    Native("sub_8246DFE8", {Word(10328, 32)}, k24, 0x80000),  // 64
    Native("sub_8246E008", {Bits(10428, 4, 4)}, k16, 0x200),  // 65
    Native("sub_8246E038", {Bits(10428, 24, 31)}, k16, 0x200),  // 66
    Native("sub_8246E070", {FloatBits(10572)}, k32, 0x100000000),  // 67
    Native("sub_8246E0A0", {FloatBits(10564)}, k32, 0x400000000),  // 68
    Native("sub_8246E0D0", {FloatBits(10576)}, k32, 0x80000000),  // 69
    Native("sub_8246E0F8", {FloatBits(10568)}, k32, 0x200000000),  // 70
    Native("sub_8246E128", {Bits(11580, 20, 22)}, k16, 0x2000000000000),  // 71
    Native("sub_8246E160", {Bits(10432, 3, 3)}, k16, 0x100),  // 72
    Native("sub_8246E190", {Bits(10432, 2, 2)}, k16, 0x100),  // 73
    Native("sub_8246E1C0", {Bits(10432, 5, 5)}, k16, 0x100),  // 74
    Native("sub_8246E1F0", {Byte(10434)}, k16, 0x100),  // 75
    TextureWrapper("sub_8246E240"),  // 76
    TextureWrapper("sub_8246E330"),  // 77
    TextureWrapper("sub_8246E3C8"),  // 78
    TextureWrapper("sub_8246E4B8"),  // 79
    Texture("sub_8246E550", Bits(12, 23, 24)),  // 80
    TextureWrapper("sub_8246E5A8"),  // 81
    TextureWrapper("sub_8246E640"),  // 82
    TextureWrapper("sub_8246E6B8"),  // 83
    TextureWrapper("sub_8246E760"),  // 84
    TextureWrapper("sub_8246E800"),  // 85
    TextureWrapper("sub_8246E880"),  // 86
    Texture("sub_8246E900", Choice(20, 0, 1, 0x0, 0x1)),  // 87
    Texture("sub_8246E970", Bits(0, 10, 12)),  // 88
    Texture("sub_8246E9C0", Bits(0, 13, 15)),  // 89
    Texture("sub_8246EA10", Bits(0, 16, 18)),  // 90
    Texture("sub_8246EA60", Bits(20, 3, 4)),  // 91
    Texture("sub_8246EAB8", Bits(16, 22, 26)),  // 92
    Texture("sub_8246EB10", Bits(16, 27, 31)),  // 93
    Texture("sub_8246EB68", Bits(20, 2, 2)),  // 94
    Texture("sub_8246EBC0", Choice(4, 11, 11, 0x1, 0x0)),  // 95
}};

}  // namespace

// One record with a part for each of the three engines. Some offsets occur in more than one part
// and must stay equal: 16 is the declaration, texture and sampler mask and the first of the
// setters' masks, and 1024 is the constant area and both fetch_constants. The pixel constants
// start 4096 bytes after the vertex constants, room for 256 of 16 bytes. The four sampler_bytes
// offsets lie 26 apart, which is filtered_samplers. state_hook_symbols lists the ten hooks below
// in the order of their definitions.
constexpr GuestDeviceLayout kDeviceLayout{
    .filter =
        {
            .switches = &g_hook_switches.d3d,
            .device =
                {
                    .vertex_constant_mask = 0,
                    .pixel_constant_mask = 8,
                    .declaration_mask = 16,
                    .declaration_bit = uint64_t{1} << 51,
                    .texture_mask = 16,
                    .constant_area = 1024,
                    .stream_fetch_pair = 1784,
                    .vertex_constants = 1792,
                    .pixel_constants = 5888,
                    .use_stamp = 10780,
                    .vertex_shader_gate = 10810,
                    .vertex_declaration = 11536,
                    .stride_check = 11552,
                    .stream_buffers = 12188,
                    .stream_strides = 12256,
                    .textures = 12272,
                    .pixel_shader = 12416,
                    .vertex_shader = 12420,
                    .vertex_shader_header = 872,
                    .pixel_shader_header = 40,
                    .list_length = 24,
                    .list_start = 32,
                    .declaration_bit_in_r12 = true,
                },
        },
    .upload =
        {
            .switches = &g_hook_switches.d3d,
            .device = {.write_pointer = 40, .limit = 44, .hand_on_threshold = 48, .fetch_constants = 1024, .fetch_start_adds_low_bits = true},
            .packet_writer = sub_82486008,
            .hand_on = sub_82472E98,
        },
    .setters =
        {
            .switches = &g_hook_switches.d3d,
            .device =
                {
                    .masks = {16, 24, 32},
                    .fetch_constants = 1024,
                    .sampler_mask = 16,
                    .sampler_bytes = {11652, 11678, 11704, 11730},
                    .filtered_samplers = 26,
                    .scale_constant = 0x8200A770,
                    .sampler_bit_wraps = false,
                    .sampler_top_bit = 43,
                },
        },
    .rows = kRows,
    .first_setter_row = 42,
    .state_hook_symbols = {"sub_824766D8", "sub_824764C8", "sub_824761C0", "sub_8246EF10", "sub_824719D0", "sub_82475E00", "sub_82475F10", "sub_824864D0", "sub_82486870", "sub_82486710"},
};

// The template argument chooses what is uploaded at compile time, and the last argument is the
// generated body of the same guest function. The two have to match: a body for another kind of
// upload would do different work with the same registers.
void UploadDirtyRegisters(rex::PPCContext& ctx, uint8_t* base) {
  hooks::upload_engine::UploadFromRegisters<hooks::upload_engine::kRegisters>(
      ctx, base, kDeviceLayout.upload, __imp__sub_824864D0);
}
// Differs from UploadDirtyRegisters only in the template argument and the generated body. Both use
// the same upload record, and with it the same write pointer, limit and packet writer.
void UploadAluConstants(rex::PPCContext& ctx, uint8_t* base) {
  hooks::upload_engine::UploadFromRegisters<hooks::upload_engine::kAluConstants>(
      ctx, base, kDeviceLayout.upload, __imp__sub_82486870);
}
// Fetch constants have an engine function of their own, so there is no template argument to choose
// by. It reads the same upload record, whose fetch_constants offset of 1024 is also the one the
// setters use.
void UploadFetchConstants(rex::PPCContext& ctx, uint8_t* base) {
  hooks::upload_engine::UploadFetchConstantsInline(ctx, base, kDeviceLayout.upload,
                                                   __imp__sub_82486710);
}

}  // namespace cvn::cvn1

using cvn::cvn1::kDeviceLayout;

// This hook is given no generated body, unlike the six after it, so the layout in
// kDeviceLayout.filter is all it has from this build.
PPC_FUNC(sub_824766D8) { cvn::hooks::SetVertexDeclarationHook(ctx, base, kDeviceLayout.filter); }
// From here to the constant hooks, each hook gets the filter record together with the generated
// body of its own function. The record's switches pointer leads to g_hook_switches.d3d, the same
// switches the upload and setter parts point to.
PPC_FUNC(sub_824764C8) { cvn::hooks::SetVertexShaderHook(ctx, base, kDeviceLayout.filter, __imp__sub_824764C8); }
PPC_FUNC(sub_824761C0) { cvn::hooks::SetPixelShaderHook(ctx, base, kDeviceLayout.filter, __imp__sub_824761C0); }
PPC_FUNC(sub_8246EF10) { cvn::hooks::SetStreamSourceHook(ctx, base, kDeviceLayout.filter, __imp__sub_8246EF10); }
PPC_FUNC(sub_824719D0) { cvn::hooks::SetTextureHook(ctx, base, kDeviceLayout.filter, __imp__sub_824719D0); }
// One hook serves both kinds of shader constants, and the stage tells them apart. The layout has
// separate places for each: vertex constants at 1792 with their mask at 0, pixel constants at 5888
// with theirs at 8. At 16 bytes each, vertex constant 10 lies at 1792 + 160 = 1952.
PPC_FUNC(sub_82475E00) { cvn::hooks::SetShaderConstantsHook(ctx, base, kDeviceLayout.filter, cvn::hooks::ShaderStage::kVertex, __imp__sub_82475E00); }
// The same constant number for the pixel stage lies at 5888 + 160 = 6048. Stage and generated body
// must name the same kind, or the hook and the guest's own code would work on different constants.
PPC_FUNC(sub_82475F10) { cvn::hooks::SetShaderConstantsHook(ctx, base, kDeviceLayout.filter, cvn::hooks::ShaderStage::kPixel, __imp__sub_82475F10); }
// This definition and the next two only forward to the named functions above, which have external
// linkage and hold the binding to the layout and the generated body.
PPC_FUNC(sub_824864D0) { cvn::cvn1::UploadDirtyRegisters(ctx, base); }
PPC_FUNC(sub_82486870) { cvn::cvn1::UploadAluConstants(ctx, base); }
PPC_FUNC(sub_82486710) { cvn::cvn1::UploadFetchConstants(ctx, base); }

// Each setter hook runs the engine inline on its own constant row.
#define CVN1_DEFINE_SETTER_HOOK(k, name) \
  PPC_FUNC(name) { cvn::hooks::RunStateSetterInline(ctx, base, kDeviceLayout.setters, cvn::cvn1::kRows[k], __imp__##name); }
// The list calls the macro once for each function with its row number. For 0 and sub_8246C9F8 it
// defines that function to run the setter engine on kRows[0], with __imp__sub_8246C9F8 pasted
// together as the generated body. A wrong number in the list would compile and apply another
// setter's row. The expansion has to stay in this file, because kRows sits in an unnamed
// namespace. Rows are constexpr and the index is fixed in each hook, so the inlined engine can be
// reduced to the work of its one row.
CVN1_D3D_SETTER_FUNCTIONS(CVN1_DEFINE_SETTER_HOOK)
#undef CVN1_DEFINE_SETTER_HOOK
