// The base build's values (corvane_cvn1, game id 0) and its program's record.
#include "core/recompiled_image.h"
#include "generated/cvn1/generated_functions.h"
#include "generated/cvn1/profile_write_routines.h"
#include "hooks/cvn1/cvn1_build.h"

namespace cvn::cvn1 {

// The values passed to the hooks as kBuild. Pointers and addresses must all come from the same
// guest image: many addresses lie inside a hooked function, as 0x82374D70 lies 0x20 bytes into
// sub_82374D50 and 0x824B2638 lies 8 bytes into sub_824B2630. Switches are held as pointers into
// g_hook_switches, so reading through them gives the current setting and not a copy from start-up.
// Parts written without member names depend on the order in which the members are declared.
const Cvn1Build kBuild{
    .frame_pacing = {hooks::FramePacingBuild::PresentArgument::kSet100, 0x3E8, "sub_821AA278", "sub_82111298"},
    .swap = {0x82484914},
    .fence_wait = {{{{"fence", 0x824728EC, 0, 2, 0},
                     {"ring_space", 0x82471C7C, 0x3C, 1, 0},
                     {"ring_progress", 0x82471BD8, 4, 1, 0}}},
                   0x2A39,
                   0x2A10},
    .memory = {&g_hook_switches.memory.native_memmove},
    .engine =
        {
            .lockfree_refcount = &g_hook_switches.lockfree_refcount,
            .native_engine_helpers = &g_hook_switches.native_engine_helpers,
            .count_offset = 4,
            .count_mask = kObjectCountMask,
            .destroy = sub_825465C0,
            .last_reference = std::nullopt,
            .assign_result = hooks::AssignResult::kOldObject,
            .tolerance_address = 0x8200B8A4,
        },
    .engine_math = {&g_hook_switches.native_engine_helpers, &g_hook_switches.native_engine_matrix_and_type,
                    0x82526BB4, {0x82CB0000, 0x82110000, 0x7518CB}},
    .refcount =
        {
            .string_and_resource_refs = &g_hook_switches.lockfree_string_and_resource_refs,
            .string_free = sub_82550868,
            .string_assign_first = {sub_8235C380, 0x82374D70},
            .string_assign_second = {sub_82555EB8, 0x82374D78},
            .string_free_link = 0x82374DC8,
            .resource_destroy = {sub_8247B570, 0x8247BB78},
            .dependent_release_link = 0x8247BB70,
            .release_resource = sub_8247BB10,
            .list_grow = {sub_825544D0, 0x8255D738},
        },
    .intro_skip =
        {
            .timer_step_address = 0x820009A8,
            .extra_a = sub_82409678,
            .extra_b = sub_82402150,
            .extra_c = sub_82403A98,
            .start =
                {
                    .p = sub_8233C588,
                    .q = sub_8233AD90,
                    .s = {sub_821E7070, sub_82356E58, sub_82355F50, sub_82456B48},
                    .t = {sub_821E6708, sub_82356D70, sub_82356D68, sub_823556B0, sub_82355708},
                    .u = sub_82409678,
                    .v = {sub_82408A20, sub_821E8CC8, sub_82619520, sub_821E6E20},
                    .w = {sub_82355F60, sub_82355768},
                    .x = {sub_82355E70, sub_82454558, sub_82355788},
                    .y = sub_82454420,
                    .z = sub_82454450,
                    .r = {sub_823453A8, sub_82344CB0},
                },
            .r2_argument = 0x82015DE8,
            .v4_result_offset = 0x5D0,
        },
    .dispatch = {0x8203F634, 0x8288D5F8, 0x820034A0, sub_82390570, 0},
    .profile_write = {{sub_828269A8, 0x824B2638}, 0x824B2658, 0x824B2670, sub_828269F8},
};

}  // namespace cvn::cvn1

namespace cvn {

// The program's record: the image its generated code brings, and its own game.
const RecompiledImage& GetRecompiledImage() {
  // The image, the game id and the generated bodies are template arguments, so the record is tied
  // to this build at compile time. The function's signature names no build, so a program can link
  // only one such definition.
  return EditionRecord<generated::kImageInfo, GameId::Cvn1, generated::kGeneratedBodies>();
}

// This build has an entry to report, so the optional is filled on each call.
std::optional<uint32_t> StandInGuestEntry() { return generated::kStandInEntry; }

}  // namespace cvn
