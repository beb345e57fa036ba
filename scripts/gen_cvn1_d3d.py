#!/usr/bin/env python3
"""Writes the first game's Direct3D state hooks of both editions from one table.

For each edition (gold, base):
  src/hooks/cvn1/<edition>_d3d_state.cpp      the device record, the 96 setter rows and the hooks
  generated/<folder>/d3d_functions.h          declarations of the hooked functions and routines
The reference bodies (generated/<folder>/d3d_reference_bodies.cpp) are written apart from this
table, so that the differential tests compare two transcriptions, not one with itself.
Run it from the repository root after changing a table below.
"""
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER = "// Written by scripts/gen_cvn1_d3d.py from its tables; change them there.\n"

# key, gold row and address, base row and address, model function
STATE_HOOKS = [
    ("SET_VERTEX_DECLARATION", 33, 0x8248F378, 32, 0x824766D8),
    ("SET_VERTEX_SHADER", 34, 0x8248F160, 33, 0x824764C8),
    ("SET_PIXEL_SHADER", 35, 0x8248EE60, 34, 0x824761C0),
    ("SET_STREAM_SOURCE", 36, 0x82487220, 35, 0x8246EF10),
    ("SET_TEXTURE", 37, 0x8248A0A0, 36, 0x824719D0),
    ("SET_VERTEX_SHADER_CONSTANTS", 38, 0x8248EA90, 37, 0x82475E00),
    ("SET_PIXEL_SHADER_CONSTANTS", 39, 0x8248EB98, 38, 0x82475F10),
    ("UPLOAD_REGISTERS", 40, 0x8249FC30, 39, 0x824864D0),
    ("UPLOAD_ALU_CONSTANTS", 41, 0x8249FFD0, 40, 0x82486870),
    ("UPLOAD_FETCH_CONSTANTS", 42, 0x8249FE70, 41, 0x82486710),
]
# Guest routines the fetch-constant upload calls: make-space and end.
ROUTINES = {"gold": (0x8249F5F8, 0x8248B578), "base": (0x82486008, 0x82472E98)}

HOOK_CALLS = {
    "SET_VERTEX_DECLARATION": "cvn::hooks::SetVertexDeclarationHook(ctx, base, kDeviceLayout.filter);",
    "SET_VERTEX_SHADER": "cvn::hooks::SetVertexShaderHook(ctx, base, kDeviceLayout.filter, {imp});",
    "SET_PIXEL_SHADER": "cvn::hooks::SetPixelShaderHook(ctx, base, kDeviceLayout.filter, {imp});",
    "SET_STREAM_SOURCE": "cvn::hooks::SetStreamSourceHook(ctx, base, kDeviceLayout.filter, {imp});",
    "SET_TEXTURE": "cvn::hooks::SetTextureHook(ctx, base, kDeviceLayout.filter, {imp});",
    "SET_VERTEX_SHADER_CONSTANTS":
        "cvn::hooks::SetShaderConstantsHook(ctx, base, kDeviceLayout.filter, cvn::hooks::ShaderStage::kVertex, {imp});",
    "SET_PIXEL_SHADER_CONSTANTS":
        "cvn::hooks::SetShaderConstantsHook(ctx, base, kDeviceLayout.filter, cvn::hooks::ShaderStage::kPixel, {imp});",
    # One-instruction forwarders to the upload workers.
    "UPLOAD_REGISTERS": "cvn::cvn1::UploadDirtyRegisters(ctx, base);",
    "UPLOAD_ALU_CONSTANTS": "cvn::cvn1::UploadAluConstants(ctx, base);",
    "UPLOAD_FETCH_CONSTANTS": "cvn::cvn1::UploadFetchConstants(ctx, base);",
}

# The device record per edition.
DEVICE = {
    "gold": dict(texture_mask=24, declaration_bit=19, r12=False, write_pointer=48, limit=52, end_threshold=56,
                 gate=10814, declaration=11684, stride_check=11696, stream_buffers=12324, stream_strides=12392,
                 textures=12408, pixel_shader=12556, vertex_shader=12560, list_length=16, list_start=20,
                 sampler_bytes=(11788, 11814, 11840, 11866), sampler_top_bit=31, scale_constant=0x8200A700),
    "base": dict(texture_mask=16, declaration_bit=51, r12=True, write_pointer=40, limit=44, end_threshold=48,
                 gate=10810, declaration=11536, stride_check=11552, stream_buffers=12188, stream_strides=12256,
                 textures=12272, pixel_shader=12416, vertex_shader=12420, list_length=24, list_start=32,
                 sampler_bytes=(11652, 11678, 11704, 11730), sampler_top_bit=43, scale_constant=0x8200A770),
}

# Render-state setters k 0..75. Writes: ("bits", o, a, b), ("unmasked", o, a, b), ("word", o, width),
# ("byte", o), ("choice", o, a, b, if_clear, if_set), ("if", o, a, b, condition), ("scale", o),
# ("float", o). Dirty: list of (mask offset, bit). A wrapper: ("wrapper", [words]).
def native(writes, gold_dirty, base_dirty=None, base_writes=None):
    return ("native", writes, gold_dirty, base_dirty if base_dirty is not None else gold_dirty,
            base_writes if base_writes is not None else writes)


def wrapper(gold_words, base_words=None):
    return ("wrapper", gold_words, base_words if base_words is not None else gold_words)


D16_11_17 = ([(16, 11), (16, 17)], [(16, 11), (16, 49)])
RENDER = [
    native([("bits", 10440, 0, 2)], [(16, 6)]),
    native([("bits", 10440, 3, 10)], [(16, 6)]),
    native([("bits", 10428, 3, 3)], [(16, 9), (16, 18)], [(16, 9), (16, 50)]),
    wrapper([10424, 10456, 10460, 10464, 11716], [10424, 10456, 10460, 10464, 11580]),
] + [wrapper([10424, 10456, 10460, 10464, 11712], [10424, 10456, 10460, 10464, 11576])] * 6 + [
    wrapper([10424, 10456, 10460, 10464, 11716], [10424, 10456, 10460, 10464, 11580]),
    native([("scale", 10372)], [(16, 27)], [(24, 8)]),
    native([("bits", 10428, 0, 2)], [(16, 9)]),
    wrapper([10336, 10340, 10344, 10348]),
    wrapper([10420, 11740], [10420, 11604]),
    native([("bits", 10420, 2, 2)], [(16, 11)]),
    native([("bits", 10420, 4, 6)], *D16_11_17),
    # k 17: gold native, base wrapper (handled below).
    None,
    native([("bits", 10420, 7, 7)], *D16_11_17),
    native([("bits", 10420, 8, 10)], [(16, 11)]),
    native([("bits", 10420, 11, 13)], *D16_11_17),
    native([("bits", 10420, 17, 19)], *D16_11_17),
    native([("bits", 10420, 14, 16)], [(16, 11)]),
    native([("bits", 10420, 20, 22)], [(16, 11)]),
    native([("bits", 10420, 23, 25)], *D16_11_17),
    native([("bits", 10420, 29, 31)], *D16_11_17),
    native([("bits", 10420, 26, 28)], [(16, 11)]),
    native([("byte", 10371)], [(16, 28)], [(24, 9)]),
    native([("byte", 10370)], [(16, 28)], [(24, 9)]),
    native([("byte", 10369)], [(16, 28)], [(24, 9)]),
    native([("byte", 10367)], [(16, 29)], [(24, 10)]),
    native([("byte", 10366)], [(16, 29)], [(24, 10)]),
    native([("byte", 10365)], [(16, 29)], [(24, 10)]),
    native([("choice", 10292, 0, 31, 0, 0x1000), ("unmasked", 10436, 0, 5)], [(16, 7), (16, 44)], [(16, 7), (24, 25)]),
    wrapper([10440, 10704, 10712]),
    wrapper([10440, 10708, 10716]),
    native([("bits", 10440, 15, 15)], [(16, 6)]),
    native([("word", 10624, 16)], [(32, 19)]),
] + [native([("word", 11724 + 4 * j, 32), ("if", 10332, 4 * j, 4 * j + 3, 12304 + 4 * j)], [(16, 37)], [(24, 18)],
            [("word", 11588 + 4 * j, 32), ("if", 10332, 4 * j, 4 * j + 3, 12168 + 4 * j)]) for j in range(4)] + [
    native([("unmasked", 10412, 4 * i, 4 * i + 3)], [(16, 13)], [(16, 45)]) for i in range(7)] + [
    native([("bits", 10412, 28, 31)], [(16, 13)], [(16, 45)])] + [
    native([("unmasked", 10416, 4 * i, 4 * i + 3)], [(16, 12)], [(16, 45)]) for i in range(7)] + [
    native([("bits", 10416, 28, 31)], [(16, 12)], [(16, 45)]),
    native([("choice", 10444, 0, 31, 0x400, 0x43F), ("choice", 10436, 16, 16, 1, 0)], [(16, 5), (16, 7)]),
    native([("float", 10496)], [(24, 47)], [(24, 52)]),
    native([("float", 10492)], [(24, 48)], [(24, 53)]),
    native([("bits", 10488, 0, 1)], [(24, 49)], [(24, 54)]),
    native([("bits", 10560, 0, 0)], [(32, 35)]),
    native([("bits", 10440, 21, 21)], [(16, 6)]),
    native([("word", 10328, 32)], [(16, 38)], [(24, 19)]),
    native([("bits", 10428, 4, 4)], [(16, 9)]),
    native([("bits", 10428, 24, 31)], [(16, 9)]),
    native([("float", 10572)], [(32, 32)]),
    native([("float", 10564)], [(32, 34)]),
    native([("float", 10576)], [(32, 31)]),
    native([("float", 10568)], [(32, 33)]),
    native([("bits", 11716, 20, 22)], [(16, 17)], [(16, 49)], [("bits", 11580, 20, 22)]),
    native([("bits", 10432, 3, 3)], [(16, 8)]),
    native([("bits", 10432, 2, 2)], [(16, 8)]),
    native([("bits", 10432, 5, 5)], [(16, 8)]),
    native([("byte", 10434)], [(16, 8)]),
]
K17_GOLD = native([("word", 11744, 32), ("if", 10420, 0, 0, 12320)], [(16, 11), (16, 17)])
K17_BASE = wrapper([10420, 11608])
assert len(RENDER) == 76, len(RENDER)

# Sampler-state setters k 76..95: None for a wrapper, else the write on fetch constant i.
SAMPLER = [None, None, None, None, ("bits", 3, 23, 24), None, None, None, None, None, None,
           ("choice", 5, 0, 1, 0, 1), ("bits", 0, 10, 12), ("bits", 0, 13, 15), ("bits", 0, 16, 18),
           ("bits", 5, 3, 4), ("bits", 4, 22, 26), ("bits", 4, 27, 31), ("bits", 5, 2, 2),
           ("choice", 1, 11, 11, 1, 0)]
assert len(SAMPLER) == 20


def load_setters():
    with open(os.path.join(ROOT, "scripts", "cvn1_setters.txt")) as f:
        rows = [tuple(int(s[4:], 16) for s in line.split()) for line in f if line.strip()]
    assert len(rows) == 96
    return rows


def sym(a):
    return f"sub_{a:08X}"


def write(path, text):
    with open(os.path.join(ROOT, path), "w") as f:
        f.write(text)


def render_row(edition, k):
    if k == 17:
        return K17_GOLD if edition == "gold" else K17_BASE
    return RENDER[k]


MASK_INDEX = {16: 0, 24: 1, 32: 2}


def cpp_write(w):
    kind = w[0]
    if kind == "bits":
        return f"Bits({w[1]}, {w[2]}, {w[3]})"
    if kind == "unmasked":
        return f"Unmasked({w[1]}, {w[2]}, {w[3]})"
    if kind == "word":
        return f"Word({w[1]}, {w[2]})"
    if kind == "byte":
        return f"Byte({w[1]})"
    if kind == "choice":
        return f"Choice({w[1]}, {w[2]}, {w[3]}, 0x{w[4]:X}, 0x{w[5]:X})"
    if kind == "if":
        return f"BitsIf({w[1]}, {w[2]}, {w[3]}, {w[4]})"
    if kind == "scale":
        return f"ScaledFloat({w[1]})"
    if kind == "float":
        return f"FloatBits({w[1]})"
    raise ValueError(kind)


def group_dirty(dirty):
    masks = {}
    for offset, bit in dirty:
        masks[offset] = masks.get(offset, 0) | (1 << bit)
    return list(masks.items())


def cpp_row(edition, k, symbol):
    if k >= 76:
        w = SAMPLER[k - 76]
        if w is None:
            return f'TextureWrapper("{symbol}")'
        return f'Texture("{symbol}", {cpp_write(("bits" if w[0] == "bits" else "choice", 4 * w[1]) + tuple(w[2:]))})'
    row = render_row(edition, k)
    column = 0 if edition == "gold" else 1
    if row[0] == "wrapper":
        words = row[1 + column]
        return f'Wrapper("{symbol}", {", ".join(map(str, words))})'
    writes = row[4] if column else row[1]
    dirty = group_dirty(row[3] if column else row[2])
    parts = [f'"{symbol}"', "{" + ", ".join(cpp_write(w) for w in writes) + "}",
             f"k{dirty[0][0]}", f"0x{dirty[0][1]:X}"]
    if len(dirty) > 1:
        parts += [f"k{dirty[1][0]}", f"0x{dirty[1][1]:X}"]
    return f"Native({', '.join(parts)})"


def main():
    setters = load_setters()
    for column, (edition, folder, game) in enumerate([("gold", "cvn1-gold", "gold"), ("base", "cvn1", "base")]):
        d = DEVICE[edition]
        make_space, end = ROUTINES[edition]
        hooks = [(key, (g_row, b_row)[column], (g, b)[column]) for key, g_row, g, b_row, b in STATE_HOOKS]
        symbols = [s[column] for s in setters]
        first_setter_row = 43 if edition == "gold" else 42
        macro = "CVN1"

        # Declarations.
        out = [HEADER, f"// Stand-in generated code of the first game, {edition} build: the Direct3D state functions that\n"
               "// the host hooks (their bodies are __imp__ and the name) and the guest routines the uploads call.\n"
               "#pragma once\n\n#include \"rex/ppc.h\"\n\n"
               "// The filters and uploads: hook-table row and guest function.\n"
               f"#define {macro}_D3D_STATE_FUNCTIONS(X) \\\n"]
        out += [f"  X({row}, {sym(a)}) \\\n" for _, row, a in hooks]
        out[-1] = out[-1].replace(" \\\n", "\n")
        out.append(f"\n// The table-driven state setters: setter number and guest function.\n"
                   f"#define {macro}_D3D_SETTER_FUNCTIONS(X) \\\n")
        out += [f"  X({k}, {sym(a)}) \\\n" for k, a in enumerate(symbols)]
        out[-1] = out[-1].replace(" \\\n", "\n")
        out.append(f"\n#define CVN1_DECLARE_D3D_FUNCTION(row, name) \\\n  PPC_EXTERN_FUNC(name);                    \\\n"
                   f"  PPC_EXTERN_FUNC(__imp__##name);\n{macro}_D3D_STATE_FUNCTIONS(CVN1_DECLARE_D3D_FUNCTION)\n"
                   f"{macro}_D3D_SETTER_FUNCTIONS(CVN1_DECLARE_D3D_FUNCTION)\n#undef CVN1_DECLARE_D3D_FUNCTION\n\n"
                   f"// The fetch-constant upload's make-space and end routines.\nPPC_EXTERN_FUNC({sym(make_space)});\n"
                   f"PPC_EXTERN_FUNC({sym(end)});\n\nnamespace cvn::generated {{\n\n"
                   f"inline constexpr uint32_t kMakeSpaceAddress = 0x{make_space:08X};\n"
                   f"inline constexpr uint32_t kEndRoutineAddress = 0x{end:08X};\n"
                   f"inline constexpr uint32_t kFirstSetterRow = {first_setter_row};\n\n}}  // namespace cvn::generated\n")
        write(f"generated/{folder}/d3d_functions.h", "".join(out))

        # Hooks.
        out = [HEADER, f"// The {edition} build's Direct3D state hooks: its device record for the shared filter, upload and\n"
               "// setter engines, its 96 setter rows, and the hooks binding them.\n#include <array>\n\n"
               f"#include \"generated/{folder}/generated_functions.h\"\n#include \"hooks/cvn1/cvn1_switches.h\"\n"
               "#include \"hooks/cvn1/d3d_state_hooks.h\"\n#include \"hooks/register_upload_engine.h\"\n"
               "#include \"hooks/state_setter_engine.h\"\n#include \"hooks/state_setter_rows.h\"\n\nnamespace cvn::cvn1 {\nnamespace {\n\n"
               "using namespace hooks::setter_rows;\n\n"
               "constexpr std::array<hooks::SetterRow, kSetterCount> kRows{{\n"]
        for k, a in enumerate(symbols):
            out.append(f"    {cpp_row(edition, k, sym(a))},  // {k}\n")
        out.append("}};\n\n}  // namespace\n\n")
        switches = "&g_hook_switches.d3d"
        out.append(
            "constexpr GuestDeviceLayout kDeviceLayout{\n"
            "    .filter =\n        {\n"
            f"            .switches = {switches},\n"
            "            .device =\n                {\n"
            "                    .vertex_constant_mask = 0,\n                    .pixel_constant_mask = 8,\n"
            "                    .declaration_mask = 16,\n"
            f"                    .declaration_bit = uint64_t{{1}} << {d['declaration_bit']},\n"
            f"                    .texture_mask = {d['texture_mask']},\n                    .constant_area = 1024,\n"
            "                    .stream_fetch_pair = 1784,\n                    .vertex_constants = 1792,\n"
            "                    .pixel_constants = 5888,\n                    .use_stamp = 10780,\n"
            f"                    .vertex_shader_gate = {d['gate']},\n"
            f"                    .vertex_declaration = {d['declaration']},\n"
            f"                    .stride_check = {d['stride_check']},\n"
            f"                    .stream_buffers = {d['stream_buffers']},\n"
            f"                    .stream_strides = {d['stream_strides']},\n"
            f"                    .textures = {d['textures']},\n"
            f"                    .pixel_shader = {d['pixel_shader']},\n"
            f"                    .vertex_shader = {d['vertex_shader']},\n"
            "                    .vertex_shader_header = 872,\n                    .pixel_shader_header = 40,\n"
            f"                    .list_length = {d['list_length']},\n                    .list_start = {d['list_start']},\n"
            f"                    .declaration_bit_in_r12 = {'true' if d['r12'] else 'false'},\n"
            "                },\n        },\n"
            "    .upload =\n        {\n"
            f"            .switches = {switches},\n"
            f"            .device = {{.write_pointer = {d['write_pointer']}, .limit = {d['limit']}, "
            f".hand_on_threshold = {d['end_threshold']}, .fetch_constants = 1024, .fetch_start_adds_low_bits = true}},\n"
            f"            .packet_writer = {sym(make_space)},\n            .hand_on = {sym(end)},\n        }},\n"
            "    .setters =\n        {\n"
            f"            .switches = {switches},\n"
            "            .device =\n                {\n                    .masks = {16, 24, 32},\n"
            "                    .fetch_constants = 1024,\n"
            f"                    .sampler_mask = {d['texture_mask']},\n"
            f"                    .sampler_bytes = {{{', '.join(map(str, d['sampler_bytes']))}}},\n"
            "                    .filtered_samplers = 26,\n"
            f"                    .scale_constant = 0x{d['scale_constant']:08X},\n"
            "                    .sampler_bit_wraps = false,\n"
            f"                    .sampler_top_bit = {d['sampler_top_bit']},\n"
            "                },\n        },\n"
            "    .rows = kRows,\n"
            f"    .first_setter_row = {first_setter_row},\n"
            "    .state_hook_symbols = {" + ", ".join(f'"{sym(a)}"' for _, _, a in hooks) + "},\n"
            "};\n\n")
        imp = {key: "__imp__" + sym(a) for key, _, a in hooks}
        # The inline engine, so that the constant record folds into the workers.
        out.append("void UploadDirtyRegisters(rex::PPCContext& ctx, uint8_t* base) {\n"
                   "  hooks::upload_engine::UploadFromRegisters<hooks::upload_engine::kRegisters>(\n"
                   f"      ctx, base, kDeviceLayout.upload, {imp['UPLOAD_REGISTERS']});\n}}\n"
                   "void UploadAluConstants(rex::PPCContext& ctx, uint8_t* base) {\n"
                   "  hooks::upload_engine::UploadFromRegisters<hooks::upload_engine::kAluConstants>(\n"
                   f"      ctx, base, kDeviceLayout.upload, {imp['UPLOAD_ALU_CONSTANTS']});\n}}\n"
                   "void UploadFetchConstants(rex::PPCContext& ctx, uint8_t* base) {\n"
                   "  hooks::upload_engine::UploadFetchConstantsInline(ctx, base, kDeviceLayout.upload,\n"
                   f"                                                   {imp['UPLOAD_FETCH_CONSTANTS']});\n}}\n\n"
                   "}  // namespace cvn::cvn1\n\nusing cvn::cvn1::kDeviceLayout;\n\n")
        for key, _, a in hooks:
            out.append(f"PPC_FUNC({sym(a)}) {{ {HOOK_CALLS[key].format(imp='__imp__' + sym(a))} }}\n")
        out.append("\n// Each setter hook runs the engine inline on its own constant row.\n"
                   "#define CVN1_DEFINE_SETTER_HOOK(k, name) \\\n"
                   "  PPC_FUNC(name) { cvn::hooks::RunStateSetterInline(ctx, base, kDeviceLayout.setters, "
                   "cvn::cvn1::kRows[k], __imp__##name); }\n"
                   f"{macro}_D3D_SETTER_FUNCTIONS(CVN1_DEFINE_SETTER_HOOK)\n#undef CVN1_DEFINE_SETTER_HOOK\n")
        write(f"src/hooks/cvn1/{edition}_d3d_state.cpp", "".join(out))


if __name__ == "__main__":
    main()
