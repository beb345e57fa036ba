// Written by scripts/gen_cvn1_stand_in.py from its tables; change them there.
// The gold build's guest entry: the shared stand-in frame with this build's values.
#include "generated_functions.h"
#include "../cvn1-common/stand_in_frame.h"

namespace {

constexpr cvn::generated::frame::FirstGameEdition kEdition{
    .write_pointer = 0x30,
    .limit = 0x34,
    .end_threshold = 0x38,
    .shader_list_length = 0x10,
    .shader_list_start = 0x14,
    .ring_base = 0x2A10,
    .fence_link = 0x8248AFB8,
    .ring_space_link = 0x8248A38C,
    .ring_progress_link = 0x8248A2E8,
    .present_argument = 0x200,
    .uncapped_present = cvn::stand_in::UncappedPresent::kNoVerticalBlankBits,
    .boot_script_first = 0x1,
    .stop_byte = 0x2A3D,
    .placeholder = 0x82120040,
    .type_getter = 0x82120080,
    .swap_link = 0x82120180,
    .indirect_tail_call = 0x82839360,
    .dispatch_targets = {0x82120040, 0x82120000, 0x821201F8, 0x82120080},
    .condition_words = {12304, 12308, 12312, 12316, 12320},
    .font_archive = "game:\\z\\assetsfb.zip",
    .player_slot_text = 0x82410C18,
};

}  // namespace

PPC_FUNC(sub_82120100) { cvn::generated::frame::RunFrame(ctx, base, kEdition); }

// An object's type: the word at +8 of the object in r3.
PPC_FUNC(sub_82120080) { ctx.r3 = rex::LoadBE32(base, uint32_t(ctx.r3) + 8); }
PPC_FUNC(sub_82410C18) { cvn::generated::frame::PlayerSlotText(ctx, base); }
