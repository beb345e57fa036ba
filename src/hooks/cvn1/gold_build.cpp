// The gold build's values (corvane_cvn1_gold, game id 1) and its program's record.
#include "core/recompiled_image.h"
#include "generated/cvn1-gold/generated_functions.h"
#include "generated/cvn1-gold/profile_write_routines.h"
#include "hooks/cvn1/cvn1_build.h"

namespace cvn::cvn1 {

// Collects the gold build's guest addresses, offsets and host functions in one constant that the
// hook bindings pass on in parts, then supplies the program's image record and entry. Switches are
// held by address, so a hook that tests one on a call sees its setting at that moment. Functions
// appear under their plain sub_ names, so one that is itself hooked, such as sub_82494898, is
// reached through its hook. Inner braces without field names are matched by position: in
// engine_math the last group is table base, code base and range, serving targets 0x82120000 to
// 0x82890ECB.
const Cvn1Build kBuild{
    .frame_pacing = {hooks::FramePacingBuild::PresentArgument::kClearBits0xF00, 0x3E8, "sub_821BAE40",
                     "sub_821212A8"},
    .swap = {0x8249EFE0},
    .fence_wait = {{{{"fence", 0x8248AFB8, 0, 2, 0},
                     {"ring_space", 0x8248A38C, 0x3C, 1, 0},
                     {"ring_progress", 0x8248A2E8, 4, 1, 0}}},
                   0x2A3D,
                   0x2A10},
    .memory = {&g_hook_switches.memory.native_memmove},
    .engine =
        {
            .lockfree_refcount = &g_hook_switches.lockfree_refcount,
            .native_engine_helpers = &g_hook_switches.native_engine_helpers,
            .count_offset = 4,
            .count_mask = kObjectCountMask,
            .destroy = sub_82561018,
            .last_reference = std::nullopt,
            .assign_result = hooks::AssignResult::kOldObject,
            .tolerance_address = 0x8200B67C,
        },
    .engine_math = {&g_hook_switches.native_engine_helpers, &g_hook_switches.native_engine_matrix_and_type,
                    0x8254173C, {0x82D00000, 0x82120000, 0x770ECB}},
    .refcount =
        {
            .string_and_resource_refs = &g_hook_switches.lockfree_string_and_resource_refs,
            .string_free = sub_8256B3C8,
            .string_assign_first = {sub_823715F0, 0x8238A000},
            .string_assign_second = {sub_82570A48, 0x8238A008},
            .string_free_link = 0x8238A058,
            .resource_destroy = {sub_824942F8, 0x82494900},
            .dependent_release_link = 0x824948F8,
            .release_resource = sub_82494898,
            .list_grow = {sub_8256F050, 0x825781F8},
        },
    .intro_skip =
        {
            .timer_step_address = 0x820009A8,
            .extra_a = sub_82420268,
            .extra_b = sub_82418C50,
            .extra_c = sub_8241A600,
            .start =
                {
                    .p = sub_823508A0,
                    .q = sub_8234F090,
                    .s = {sub_821F8688, sub_8236BBB0, sub_8236ABB8, sub_8246EFD0},
                    .t = {sub_821F7D28, sub_8236BAC8, sub_8236BAC0, sub_8236A258, sub_8236A2B0},
                    .u = sub_82420268,
                    .v = {sub_8241F730, sub_821FA2C8, sub_82633D00, sub_8263AE38},
                    .w = {sub_8236ABC8, sub_8236A310},
                    .x = {sub_8236AAD8, sub_8246C4C8, sub_8236A330},
                    .y = sub_8246C390,
                    .z = sub_8246C3C0,
                    .r = {sub_82359770, sub_82359080},
                },
            .r2_argument = 0x82015A10,
            .v4_result_offset = 0x5F0,
        },
    .dispatch = {0x8203E4CC, 0x828BE2E0, 0x820034D8, sub_823A5948, 0x820C8878},
    .profile_write = {{sub_82855D68, 0x824CB888}, 0x824CB8A8, 0x824CB8C0, sub_82855DB8},
};

}  // namespace cvn::cvn1

namespace cvn {

// The program's record: the image its generated code brings, and its own game.
const RecompiledImage& GetRecompiledImage() {
  // Image data, game id and generated bodies are template arguments, so they are fixed at compile
  // time. The function carries no build in its name, so a program can link only one build's
  // definition of it.
  return EditionRecord<generated::kImageInfo, GameId::Cvn1Gold, generated::kGeneratedBodies>();
}

// Hands on the generated constant without a check. Like the record above, it is a single
// definition per program.
std::optional<uint32_t> StandInGuestEntry() { return generated::kStandInEntry; }

}  // namespace cvn
