// Written by scripts/gen_cvn1_stand_in.py from its tables; change them there.
// The base build's guest entry: the shared stand-in frame with this build's values.
#include "generated_functions.h"
#include "../cvn1-common/stand_in_frame.h"

namespace {

constexpr cvn::generated::frame::FirstGameEdition kEdition{
    .write_pointer = 0x28,
    .limit = 0x2C,
    .end_threshold = 0x30,
    .shader_list_length = 0x18,
    .shader_list_start = 0x20,
    .ring_base = 0x2A10,
    .fence_link = 0x824728EC,
    .ring_space_link = 0x82471C7C,
    .ring_progress_link = 0x82471BD8,
    .present_argument = 0x2,
    .uncapped_present = cvn::stand_in::UncappedPresent::kCountOf100,
    .boot_script_first = 0x0,
    .stop_byte = 0x2A39,
    .placeholder = 0x82110040,
    .type_getter = 0x82110080,
    .swap_link = 0x82110180,
    .indirect_tail_call = 0x0,
    .dispatch_targets = {0, 0, 0, 0},
    .condition_words = {12168, 12172, 12176, 12180, 0},
    .font_archive = "game:\\z\\assetsfb.wad",
    .player_slot_text = 0x823FA3E8,
};

}  // namespace

PPC_FUNC(sub_82110100) { cvn::generated::frame::RunFrame(ctx, base, kEdition); }

// An object's type: the word at +8 of the object in r3.
PPC_FUNC(sub_82110080) { ctx.r3 = rex::LoadBE32(base, uint32_t(ctx.r3) + 8); }
PPC_FUNC(sub_823FA3E8) { cvn::generated::frame::PlayerSlotText(ctx, base); }
