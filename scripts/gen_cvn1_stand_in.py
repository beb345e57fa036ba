#!/usr/bin/env python3
"""Writes the first game's per-edition hook tables, hook bindings and stand-in generated code.

Both editions carry the same hooks at different guest addresses; this script holds the one list
of them and writes, for each edition:
  src/hooks/cvn1/<edition>_hook_table.cpp   the report table (139 rows gold, 138 rows base)
  src/hooks/cvn1/<edition>_bindings.cpp     the hooks: sub_X calling the family with the build
  generated/<folder>/generated_functions.h  declarations and the named-function table
  generated/<folder>/stand_in_table.cpp     the guest function table and the placeholders
  generated/<folder>/reference_bodies.cpp   the __imp__ bodies and guest routines
  generated/<folder>/stand_in_frame.cpp     the guest entry: the shared stand-in frame with this
                                            edition's device record and call sites
Run it from the repository root after changing a list below.
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# key, label (or None: no report row), gold address, base address (None: no hook), binding
HOOKS = [
    ("PRESENT_CALLBACK", "CVN_GUEST_PRESENT_CALLBACK", 0x82497D00, 0x8248A0A0,
     "cvn::hooks::PresentCallbackHook(ctx, base, kBuild.frame_pacing, {imp});"),
    ("SWAP", "CVN_GUEST_SWAP", 0x82498340, 0x8248A2B8, "cvn::hooks::SwapFunctionHook(ctx, base, kBuild.swap, {imp});"),
    ("WORLD_UPDATE", "CVN_GUEST_WORLD_UPDATE", 0x821BAE40, 0x821AA278,
     "cvn::hooks::WorldUpdateHook(ctx, base, kBuild.frame_pacing, {imp});"),
    ("OPTIONS_INIT", "CVN_GUEST_OPTIONS_INIT", 0x821212A8, 0x82111298,
     "cvn::hooks::OptionsInitHook(ctx, base, kBuild.frame_pacing, {imp});"),
    ("FENCE_BEGIN", "CVN_GUEST_FENCE_BEGIN", 0x824844C0, 0x8246C090, "cvn::hooks::FenceBeginHook(ctx, base, {imp});"),
    ("FENCE_POLL", "CVN_GUEST_FENCE_POLL", 0x82484670, 0x8246C240,
     "cvn::hooks::FencePollHook(ctx, base, kBuild.fence_wait, {imp});"),
    ("AUDIO_RENDER", "CVN_GUEST_AUDIO_RENDER", 0x824AF110, 0x82494B40,
     'cvn::hooks::AudioRenderHook(ctx, base, "{sym}", {imp});'),
    ("MEMCPY", "CVN_GUEST_MEMCPY", 0x828564E0, 0x82827120, "cvn::hooks::GuestMemcpy(ctx, base, {imp});"),
    ("MEMSET", "CVN_GUEST_MEMSET", 0x82857020, 0x82827C40, "cvn::hooks::GuestMemset(ctx, base, {imp});"),
    ("PROFILE_READ", "CVN_GUEST_PROFILE_READ", 0x824CB818, 0x824B25C8,
     'cvn::hooks::ProfileReadHook(ctx, base, "{sym}", {imp});'),
    ("PROFILE_WRITE", "CVN_GUEST_PROFILE_WRITE", 0x824CB880, 0x824B2630,
     'cvn::hooks::ProfileWriteRoutineHook(ctx, base, "{sym}", kBuild.profile_write);'),
    ("CONTENT_CREATE", "CVN_GUEST_CONTENT_CREATE", 0x8247EDF0, 0x82466A18,
     'cvn::hooks::ContentCreateHook(ctx, base, "{sym}", {imp});'),
    ("CONTENT_CLOSE", "CVN_GUEST_CONTENT_CLOSE", 0x8247EE58, 0x82466A80,
     'cvn::hooks::ContentCloseHook(ctx, base, "{sym}", {imp});'),
    ("CONTENT_ENUMERATE", "CVN_GUEST_CONTENT_ENUMERATE", 0x8247EE60, 0x82466A88,
     'cvn::hooks::ContentEnumerateHook(ctx, base, "{sym}", {imp});'),
    ("DEVICE_SELECTOR", "CVN_GUEST_DEVICE_SELECTOR", 0x8247F6C8, 0x82467240,
     'cvn::hooks::DeviceSelectorHook(ctx, base, "{sym}", {imp});'),
    ("AUDIO_BARRIER", "CVN_GUEST_AUDIO_BARRIER", 0x824A6BA8, 0x8248C808,
     "cvn::cvn1::AudioBarrierHook(ctx, base, {imp});"),
    ("RESET_EVENT", "CVN_GUEST_RESET_EVENT", 0x8282DE78, 0x8248C688,
     "cvn::cvn1::ResetEventHook(ctx, base, __imp__KeResetEvent);"),
    ("INDIRECT_TAIL_CALL", "CVN_GUEST_INDIRECT_TAIL_CALL", 0x82839360, None,
     "cvn::cvn1::IndirectTailCallHook(ctx, base, kBuild.dispatch);"),
    ("MEMMOVE", "CVN_GUEST_MEMMOVE", 0x82859500, 0x8282A150,
     "cvn::hooks::GuestMemmove(ctx, base, kBuild.memory, {imp});"),
    ("ADD_REF", "CVN_GUEST_ADD_REF", 0x82540AE0, 0x82525F58, "cvn::hooks::AddRefHook(ctx, base, kBuild.engine, {imp});"),
    ("RELEASE", "CVN_GUEST_RELEASE", 0x82563BB8, 0x82549140, "cvn::hooks::ReleaseHook(ctx, base, kBuild.engine, {imp});"),
    ("ASSIGN_REF", "CVN_GUEST_ASSIGN_REF", 0x8256B0D0, 0x82550570,
     "cvn::hooks::AssignRefHook(ctx, base, kBuild.engine, {imp});"),
    ("MATRIX_NEARLY_EQUAL", "CVN_GUEST_MATRIX_NEARLY_EQUAL", 0x825B3330, 0x82598D98,
     "cvn::hooks::MatrixNearlyEqualHook(ctx, base, kBuild.engine, {imp});"),
    ("ASSIGN_ADOPTED_REF", "CVN_GUEST_ASSIGN_ADOPTED_REF", 0x8256B170, 0x82550610,
     "cvn::hooks::AssignAdoptedRefHook(ctx, base, kBuild.engine, {imp});"),
    ("AND_MASKS", "CVN_GUEST_AND_MASKS", 0x823A2C20, 0x8238D848,
     "cvn::cvn1::AndMasksHook(ctx, base, kBuild.engine_math, {imp});"),
    ("INDEX_ALLOWED", "CVN_GUEST_INDEX_ALLOWED", 0x825027A8, 0x824E95F8,
     "cvn::cvn1::IndexAllowedHook(ctx, base, kBuild.engine_math, {imp});"),
    ("IS_OF_TYPE", "CVN_GUEST_IS_OF_TYPE", 0x82541718, 0x82526B90,
     "cvn::cvn1::IsOfTypeHook(ctx, base, kBuild.engine_math, {imp});"),
    ("MATRIX_MULTIPLY", "CVN_GUEST_MATRIX_MULTIPLY", 0x825B9288, 0x8259EAC8,
     "cvn::cvn1::MatrixMultiplyHook(ctx, base, kBuild.engine_math, {imp});"),
    ("MATRIX_COPY", "CVN_GUEST_MATRIX_COPY", 0x825B35C8, 0x82599030,
     "cvn::cvn1::MatrixCopyHook(ctx, base, kBuild.engine_math, {imp});"),
    ("RELEASE_STRING", "CVN_GUEST_RELEASE_STRING", 0x82371918, 0x8235C6A8,
     "cvn::cvn1::ReleaseStringHook(ctx, base, kBuild.refcount, {imp});"),
    ("ASSIGN_STRING", "CVN_GUEST_ASSIGN_STRING", 0x82389FE0, 0x82374D50,
     "cvn::cvn1::AssignStringHook(ctx, base, kBuild.refcount, {imp});"),
    ("RELEASE_RESOURCE", "CVN_GUEST_RELEASE_RESOURCE", 0x82494898, 0x8247BB10,
     "cvn::cvn1::ReleaseResourceHook(ctx, base, kBuild.refcount, {imp});"),
    ("APPEND_REF", "CVN_GUEST_APPEND_REF", 0x82578180, 0x8255D6C0,
     "cvn::cvn1::AppendRefHook(ctx, base, kBuild.refcount, {imp});"),
    # Hooks in the guest function table without a report row.
    ("PLAYER_NAME", None, 0x821FB9F8, 0x821EA3C8, "cvn::hooks::PlayerNameHook(ctx, base, {imp});"),
    ("EXIT_GAME_ITEM", None, 0x823E5290, 0x823CF578,
     "cvn::cvn1::ExitGameItemHook(ctx, base, kBuild.dispatch, {imp});"),
    ("MENU_COMMAND", None, 0x823F1F78, 0x823DC040,
     "cvn::cvn1::MenuCommandHook(ctx, base, kBuild.dispatch, {imp}, __imp__XamLoaderTerminateTitle);"),
    ("INTRO_TIMER", None, 0x82121898, 0x82111868, "cvn::cvn1::IntroTimerHook(ctx, base, kBuild.intro_skip, {imp});"),
    ("INTRO_EXTRA_STEPS", None, 0x8240B8B8, 0x823F51E8,
     "cvn::cvn1::IntroExtraStepsHook(ctx, base, kBuild.intro_skip, {imp});"),
    ("BOOT_COMMAND", None, 0x82358780, 0x82344378, "cvn::cvn1::BootCommandHook(ctx, base, kBuild.intro_skip, {imp});"),
    ("START_COMMAND", None, 0x82424738, 0x8240DC10,
     "cvn::cvn1::StartCommandHook(ctx, base, kBuild.intro_skip, {imp});"),
]

# The Direct3D rows: bound by scripts/gen_cvn1_d3d.py, which writes their hooks, declarations
# (generated/<folder>/d3d_functions.h) and generated bodies.
D3D_ROWS = [
    ("SET_VERTEX_DECLARATION", "CVN_GUEST_SET_VERTEX_DECLARATION", 0x8248F378, 0x824766D8),
    ("SET_VERTEX_SHADER", "CVN_GUEST_SET_VERTEX_SHADER", 0x8248F160, 0x824764C8),
    ("SET_PIXEL_SHADER", "CVN_GUEST_SET_PIXEL_SHADER", 0x8248EE60, 0x824761C0),
    ("SET_STREAM_SOURCE", "CVN_GUEST_SET_STREAM_SOURCE", 0x82487220, 0x8246EF10),
    ("SET_TEXTURE", "CVN_GUEST_SET_TEXTURE", 0x8248A0A0, 0x824719D0),
    ("SET_VERTEX_SHADER_CONSTANTS", "CVN_GUEST_SET_VERTEX_SHADER_CONSTANTS", 0x8248EA90, 0x82475E00),
    ("SET_PIXEL_SHADER_CONSTANTS", "CVN_GUEST_SET_PIXEL_SHADER_CONSTANTS", 0x8248EB98, 0x82475F10),
    ("UPLOAD_REGISTERS", "CVN_GUEST_UPLOAD_REGISTERS", 0x8249FC30, 0x824864D0),
    ("UPLOAD_ALU_CONSTANTS", "CVN_GUEST_UPLOAD_ALU_CONSTANTS", 0x8249FFD0, 0x82486870),
    ("UPLOAD_FETCH_CONSTANTS", "CVN_GUEST_UPLOAD_FETCH_CONSTANTS", 0x8249FE70, 0x82486710),
]

# The fetch-constant upload's make-space and end routines (gold, base), defined with the
# Direct3D bodies.
D3D_ROUTINES = [(0x8249F5F8, 0x8248B578), (0x82486008, 0x82472E98)]

# Guest routines the hooks call (plain generated functions that record their calls).
ROUTINES = [
    ("OBJECT_DESTROY", 0x82561018, 0x825465C0), ("STRING_FREE", 0x8256B3C8, 0x82550868),
    ("STRING_ASSIGN_FIRST", 0x823715F0, 0x8235C380), ("STRING_ASSIGN_SECOND", 0x82570A48, 0x82555EB8),
    ("RESOURCE_DESTROY", 0x824942F8, 0x8247B570), ("LIST_GROW", 0x8256F050, 0x825544D0),
    ("TEXT_ROUTINE", 0x823A5948, 0x82390570),
    ("INTRO_A", 0x82420268, 0x82409678), ("INTRO_B", 0x82418C50, 0x82402150), ("INTRO_C", 0x8241A600, 0x82403A98),
    ("START_P", 0x823508A0, 0x8233C588), ("START_Q", 0x8234F090, 0x8233AD90),
    ("START_S1", 0x821F8688, 0x821E7070), ("START_S2", 0x8236BBB0, 0x82356E58),
    ("START_S3", 0x8236ABB8, 0x82355F50), ("START_S4", 0x8246EFD0, 0x82456B48),
    ("START_T1", 0x821F7D28, 0x821E6708), ("START_T2", 0x8236BAC8, 0x82356D70),
    ("START_T3", 0x8236BAC0, 0x82356D68), ("START_T4", 0x8236A258, 0x823556B0),
    ("START_T5", 0x8236A2B0, 0x82355708),
    ("START_V1", 0x8241F730, 0x82408A20), ("START_V2", 0x821FA2C8, 0x821E8CC8),
    ("START_V3", 0x82633D00, 0x82619520), ("START_V4", 0x8263AE38, 0x821E6E20),
    ("START_W1", 0x8236ABC8, 0x82355F60), ("START_W2", 0x8236A310, 0x82355768),
    ("START_X1", 0x8236AAD8, 0x82355E70), ("START_X2", 0x8246C4C8, 0x82454558),
    ("START_X3", 0x8236A330, 0x82355788), ("START_Y", 0x8246C390, 0x82454420),
    ("START_Z", 0x8246C3C0, 0x82454450), ("START_R1", 0x82359770, 0x823453A8),
    ("START_R2", 0x82359080, 0x82344CB0),
]

# Values the reference models use (gold, base).
CONSTANTS = [
    ("string_assign_first_link", 0x8238A000, 0x82374D70), ("string_assign_second_link", 0x8238A008, 0x82374D78),
    ("string_free_link", 0x8238A058, 0x82374DC8), ("resource_destroy_link", 0x82494900, 0x8247BB78),
    ("dependent_release_link", 0x824948F8, 0x8247BB70), ("list_grow_link", 0x825781F8, 0x8255D738),
    ("is_of_type_link", 0x8254173C, 0x82526BB4), ("indirect_table_base", 0x82D00000, 0x82CB0000),
    ("code_base", 0x82120000, 0x82110000), ("served_range", 0x770ECB, 0x7518CB),
    ("matrix_epsilon", 0x8200B67C, 0x8200B8A4), ("menu_vtable", 0x8203E4CC, 0x8203F634),
    ("option_name_word", 0x828BE2E0, 0x8288D5F8), ("option_name_marker", 0x820034D8, 0x820034A0),
    ("dispatch_table", 0x820C8878, 0), ("r2_argument", 0x82015A10, 0x82015DE8),
    ("v4_result_offset", 0x5F0, 0x5D0), ("timer_step", 0x820009A8, 0x820009A8),
    ("swap_link", 0x8249EFE0, 0x82484914), ("world_delta_offset", 0x3E8, 0x3E8),
]

EDITIONS = [
    # name, generated folder, column, image
    ("gold", "cvn1-gold", 0, (0x82120000, 0x760ECC, 0x82000000, 0xD00000)),
    ("base", "cvn1", 1, (0x82110000, 0x7418CC, 0x82000000, 0xCB0000)),
]
# The guest's VdSwap import thunk, which the host defines as __imp__VdSwap (gold, base).
VD_SWAP_THUNK = (0x8287AB10, 0x8284B6B0)

# The font archive each edition's text comes from (gold, base), as the game names it.
FONT_ARCHIVES = ("game:\\\\z\\\\assetsfb.zip", "game:\\\\z\\\\assetsfb.wad")

# The guest function that builds a player slot's texts, where the player-name copy sits (gold, base).
PLAYER_SLOT_TEXT = (0x82410C18, 0x823FA3E8)

# The stand-in frame's guest functions, from the image's code base: the main loop step that the
# kit runs once per frame, and the getter an object's type comes from.
FRAME_ENTRY_OFFSET = 0x100
TYPE_GETTER_OFFSET = 0x80
# What the first game's present callback gets at a rate above its native one (gold, base): the
# gold build's loses its vertical blanks (bits 0xF00), the base build's is 100.
UNCAPPED_PRESENT = ("kNoVerticalBlankBits", "kCountOf100")
# The device words the setters of each build test before they take a value (gold, base), five
# at most; 0 pads.
CONDITION_WORDS = ((12304, 12308, 12312, 12316, 12320), (12168, 12172, 12176, 12180, 0))
# What the stand-in frame needs of each edition's device record and call sites (gold, base).
FRAME_VALUES = [
    ("write_pointer", 48, 40), ("limit", 52, 44), ("end_threshold", 56, 48),
    ("shader_list_length", 16, 24), ("shader_list_start", 20, 32), ("ring_base", 0x2A10, 0x2A10),
    ("fence_link", 0x8248AFB8, 0x824728EC), ("ring_space_link", 0x8248A38C, 0x82471C7C),
    ("ring_progress_link", 0x8248A2E8, 0x82471BD8), ("present_argument", 0x200, 2),
    # The stand-in's two orders of the intro's first steps, one edition each.
    ("boot_script_first", 1, 0),
    # The device byte whose bit 0x02 tells the GPU waits to give up.
    ("stop_byte", 0x2A3D, 0x2A39),
]


def load_setters():
    path = os.path.join(ROOT, "scripts", "cvn1_setters.txt")
    rows = []
    with open(path) as f:
        for line in f:
            gold, base = line.split()
            rows.append((int(gold[4:], 16), int(base[4:], 16)))
    assert len(rows) == 96, len(rows)
    return rows


def sym(address):
    return f"sub_{address:08X}"


HEADER = "// Written by scripts/gen_cvn1_stand_in.py from its tables; change them there.\n"


def write(path, text):
    full = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)


def edition_rows(column, setters):
    """The report rows of an edition: (label, address, bound)."""
    rows = []
    for key, label, gold, base, _ in HOOKS:
        address = (gold, base)[column]
        if label is not None and address is not None:
            rows.append((label, address, True))
        if key == "APPEND_REF":
            for _, d3d_label, d_gold, d_base in D3D_ROWS:
                rows.append((d3d_label, (d_gold, d_base)[column], True))
            for pair in setters:
                rows.append(("CVN_TABLE_D3D_SETTER", pair[column], True))
    return rows


def main():
    setters = load_setters()
    for name, folder, column, image in EDITIONS:
        hooks = [(k, l, (g, b)[column], binding) for k, l, g, b, binding in HOOKS if (g, b)[column] is not None]
        routines = [(k, (g, b)[column]) for k, g, b in ROUTINES]
        rows = edition_rows(column, setters)
        placeholders = [image[0], image[0] + 0x40, image[0] + 0x1F8] + [a for _, a, bound in rows if not bound]
        d3d = [a for _, a, bound in rows if bound and a not in [h[2] for h in hooks]] + list(D3D_ROUTINES[column])
        addresses = [a for _, _, a, _ in hooks] + [a for _, a in routines] + placeholders + d3d
        assert len(addresses) == len(set(addresses)), "duplicate guest address"
        expected = 139 if name == "gold" else 138
        assert len(rows) == expected, (name, len(rows))

        # Report table.
        lines = [HEADER, f"// The {name} build's hook report table: {expected} rows in report order. A row whose host\n"
                 "// function is null is not bound by this build yet: its guest function runs as generated.\n",
                 "#include <array>\n\n", f'#include "generated/{folder}/generated_functions.h"\n',
                 '#include "hooks/guest_hook_report.h"\n\nnamespace cvn {\nnamespace {\n\n',
                 f"constexpr std::array<GuestHookEntry, {expected}> kHookTable{{{{\n"]
        for i, (label, address, bound) in enumerate(rows):
            host = sym(address) if bound else "nullptr"
            lines.append(f'    {{"{label}", "{sym(address)}", {host}}},  // {i}\n')
        lines.append("}};\n\n}  // namespace\n\nstd::span<const GuestHookEntry> ProgramGuestHookTable() "
                     "{ return kHookTable; }\n\n}  // namespace cvn\n")
        write(f"src/hooks/cvn1/{name}_hook_table.cpp", "".join(lines))

        # Bindings.
        lines = [HEADER, f"// The {name} build's hooks: each guest function's family with this build's values.\n",
                 f'#include "generated/{folder}/generated_functions.h"\n', '#include "hooks/cvn1/cvn1_build.h"\n',
                 '#include "rex/kernel_exports.h"\n\n', "using cvn::cvn1::kBuild;\n\n"]
        for key, label, address, binding in hooks:
            body = binding.format(imp="__imp__" + sym(address), sym=sym(address))
            lines.append(f"PPC_FUNC({sym(address)}) {{ {body} }}\n")
        lines.append("\n// The guest's VdSwap import thunk, which the host defines.\n"
                     "PPC_FUNC(__imp__VdSwap) { cvn::hooks::VdSwapHook(ctx, base); }\n")
        write(f"src/hooks/cvn1/{name}_bindings.cpp", "".join(lines))

        # Generated declarations.
        lines = [HEADER, f"// Stand-in generated code of the first game, {name} build: the declarations other units call.\n"
                 "// For a hooked guest address the generator emits the body as __imp__sub_X and leaves sub_X to\n"
                 "// the host.\n#pragma once\n\n#include <atomic>\n#include <cstdint>\n#include <span>\n"
                 "#include <string_view>\n\n#include \"rex/function_table.h\"\n#include \"rex/ppc.h\"\n#include \"rex/runtime.h\"\n\n"]
        for a in placeholders:
            lines.append(f"PPC_EXTERN_FUNC({sym(a)});\n")
        entry = image[0] + FRAME_ENTRY_OFFSET
        getter = image[0] + TYPE_GETTER_OFFSET
        lines.append(f"PPC_EXTERN_FUNC({sym(entry)});  // the stand-in main loop step\n")
        lines.append(f"PPC_EXTERN_FUNC({sym(getter)});  // the stand-in type getter\n")
        slot_text = PLAYER_SLOT_TEXT[column]
        lines.append(f"PPC_EXTERN_FUNC({sym(slot_text)});  // a player slot's texts\n")
        for key, _, address, _ in hooks:
            lines.append(f"PPC_EXTERN_FUNC({sym(address)});  // {key.lower()}\n")
            lines.append(f"PPC_EXTERN_FUNC(__imp__{sym(address)});\n")
        for key, address in routines:
            lines.append(f"PPC_EXTERN_FUNC({sym(address)});  // {key.lower()}\n")
        lines.append("PPC_EXTERN_FUNC(__imp__VdSwap);\n\n")
        lines.append('#include "d3d_functions.h"\n')
        lines.append('#include "../cvn1-common/stand_in_support.h"\n\n')
        lines.append("namespace cvn::generated {\n\n")
        for key, _, address, _ in hooks:
            lines.append(f"inline constexpr GuestFunction k{camel(key)}{{0x{address:08X}, {sym(address)}, "
                         f"__imp__{sym(address)}}};\n")
        for key, address in routines:
            lines.append(f"inline constexpr GuestFunction k{camel(key)}{{0x{address:08X}, {sym(address)}, "
                         f"{sym(address)}}};\n")
        lines.append("\n// The generated body of every hooked guest function, ended by {0, 0}.\n"
                     "extern const rex::PPCFuncMapping kGeneratedBodies[];\n"
                     "// The image: code base and size, image base and size, and the function table.\n"
                     "extern const rex::PPCImageInfo kImageInfo;\n"
                     "// The guest function the kit stand-in runs as the game's frame.\n"
                     f"inline constexpr uint32_t kStandInEntry = 0x{entry:08X};\n")
        lines.append("\ninline constexpr EditionConstants kConstants{\n")
        for key, gold, base in CONSTANTS:
            lines.append(f"    .{key} = 0x{(gold, base)[column]:X},\n")
        lines.append("};\n")
        lines.append(f"\ninline constexpr std::string_view kEditionName = \"{name}\";\n")
        lines.append(f"inline constexpr bool kHasIndirectTailCall = {'true' if name == 'gold' else 'false'};\n")
        lines.append("\n}  // namespace cvn::generated\n")
        write(f"generated/{folder}/generated_functions.h", "".join(lines))

        # Table and placeholders.
        lines = [HEADER, f"// Stand-in generated code of the first game, {name} build: its image, its guest function\n"
                 "// table and the placeholder functions of guest code no hook needs a model of.\n",
                 '#include <atomic>\n\n#include "generated_functions.h"\n\n',
                 "namespace cvn::generated {\nstd::atomic<uint32_t> g_placeholder_calls{0};\n}  // namespace cvn::generated\n\n"]
        for a in placeholders:
            lines.append(f"PPC_FUNC({sym(a)}) {{\n  cvn::generated::g_placeholder_calls.fetch_add(1, "
                         "std::memory_order_relaxed);\n  ctx.r3 = 0;\n}\n")
        lines.append("\nnamespace cvn::generated {\n\nconst rex::PPCFuncMapping kGuestFunctionTable[] = {\n")
        thunk = VD_SWAP_THUNK[column]
        assert slot_text not in addresses
        for a in sorted(addresses + [thunk, entry, getter, slot_text]):
            host = "__imp__VdSwap" if a == thunk else sym(a)
            lines.append(f"    {{0x{a:08X}, {host}}},\n")
        lines.append("    {0, nullptr},\n};\n\nconst rex::PPCFuncMapping kGeneratedBodies[] = {\n")
        bodies = [a for _, _, a, _ in hooks] + [a for _, a, bound in rows if bound and a not in [h[2] for h in hooks]]
        for a in sorted(set(bodies)):
            lines.append(f"    {{0x{a:08X}, __imp__{sym(a)}}},\n")
        lines.append("    {0, nullptr},\n};\n\n"
                     f"const rex::PPCImageInfo kImageInfo{{0x{image[0]:08X}, 0x{image[1]:X}, 0x{image[2]:08X}, "
                     f"0x{image[3]:X}, kGuestFunctionTable, 0, 0, 0}};\n\n"
                     "}  // namespace cvn::generated\n")
        write(f"generated/{folder}/stand_in_table.cpp", "".join(lines))

        # The stand-in frame.
        tail_call = [a for k, _, a, _ in hooks if k == "INDIRECT_TAIL_CALL"]
        lines = [HEADER, f"// The {name} build's guest entry: the shared stand-in frame with this build's values.\n",
                 '#include "generated_functions.h"\n#include "../cvn1-common/stand_in_frame.h"\n\n',
                 "namespace {\n\nconstexpr cvn::generated::frame::FirstGameEdition kEdition{\n"]
        for key, gold, base in FRAME_VALUES:
            lines.append(f"    .{key} = 0x{(gold, base)[column]:X},\n")
            if key == "present_argument":
                lines.append(f"    .uncapped_present = cvn::stand_in::UncappedPresent::{UNCAPPED_PRESENT[column]},\n")
        lines.append(f"    .placeholder = 0x{image[0] + 0x40:08X},\n")
        lines.append(f"    .type_getter = 0x{getter:08X},\n")
        lines.append(f"    .swap_link = 0x{entry + 0x80:08X},\n")
        lines.append(f"    .indirect_tail_call = 0x{(tail_call[0] if tail_call else 0):X},\n")
        # The dispatch table's entries each lead to a function of their own.
        targets = [image[0] + 0x40, image[0], image[0] + 0x1F8, getter] if tail_call else [0, 0, 0, 0]
        lines.append("    .dispatch_targets = {" + ", ".join(f"0x{t:08X}" if t else "0" for t in targets) + "},\n")
        lines.append("    .condition_words = {" + ", ".join(str(w) for w in CONDITION_WORDS[column]) + "},\n")
        lines.append(f"    .font_archive = \"{FONT_ARCHIVES[column]}\",\n")
        lines.append(f"    .player_slot_text = 0x{slot_text:08X},\n")
        lines.append("};\n\n}  // namespace\n\n")
        lines.append(f"PPC_FUNC({sym(entry)}) {{ cvn::generated::frame::RunFrame(ctx, base, kEdition); }}\n\n")
        lines.append("// An object's type: the word at +8 of the object in r3.\n")
        lines.append(f"PPC_FUNC({sym(getter)}) {{ ctx.r3 = rex::LoadBE32(base, uint32_t(ctx.r3) + 8); }}\n")
        lines.append(f"PPC_FUNC({sym(slot_text)}) {{ cvn::generated::frame::PlayerSlotText(ctx, base); }}\n")
        write(f"generated/{folder}/stand_in_frame.cpp", "".join(lines))

        # Reference bodies: the shared models with this build's routines.
        lines = [HEADER, f"// The {name} build's generated bodies: the shared reference models with this build's routines.\n",
                 '#include "generated_functions.h"\n#include "../cvn1-common/reference_models.h"\n\n',
                 "namespace cvn::generated {\n\nconst EditionRoutines kRoutines{\n"]
        for key, address in routines:
            lines.append(f"    .{key.lower()} = {sym(address)},\n")
        lines.append("};\n\n}  // namespace cvn::generated\n\n")
        for key, address in routines:
            model = ("IntroRoutine" if key.startswith(("INTRO_", "START_"))
                     else "ListGrowRoutine" if key == "LIST_GROW" else "RecordingRoutine")
            lines.append(f"PPC_FUNC({sym(address)}) {{ cvn::generated::{model}(ctx, base, 0x{address:08X}); }}\n")
        for key, _, address, _ in hooks:
            lines.append(f"PPC_FUNC_IMPL(__imp__{sym(address)}) {{ cvn::generated::models::{camel(key)}(ctx, base, "
                         f"{sym(address)}); }}\n")
        write(f"generated/{folder}/reference_bodies.cpp", "".join(lines))


def camel(key):
    return "".join(part.capitalize() for part in key.split("_"))


if __name__ == "__main__":
    sys.exit(main())
