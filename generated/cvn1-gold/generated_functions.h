// Written by scripts/gen_cvn1_stand_in.py from its tables; change them there.
// Stand-in generated code of the first game, gold build: the declarations other units call.
// For a hooked guest address the generator emits the body as __imp__sub_X and leaves sub_X to
// the host.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "rex/function_table.h"
#include "rex/ppc.h"
#include "rex/runtime.h"

// Ties guest PowerPC addresses to C++ functions and gathers the addresses, offsets and flags that
// belong to one edition. Where an address has two declarations, sub_X is the entry that callers
// use and __imp__sub_X keeps the body reachable beside it. The GuestFunction constants bundle an
// address with its functions, so code can pass one value around instead of three. kConstants adds
// the edition's link values, data addresses and offsets, while kGeneratedBodies and kImageInfo are
// declared here and defined in another unit. Address, symbol and constant must agree, and the
// compiler does not check that they do.
PPC_EXTERN_FUNC(sub_82120000);
PPC_EXTERN_FUNC(sub_82120040);
PPC_EXTERN_FUNC(sub_821201F8);
// kStandInEntry further down holds this same address, 0x82120100, as a plain number. Nothing links
// the two, so they have to change together.
PPC_EXTERN_FUNC(sub_82120100);  // the stand-in main loop step
PPC_EXTERN_FUNC(sub_82120080);  // the stand-in type getter
PPC_EXTERN_FUNC(sub_82410C18);  // a player slot's texts
// From here on, declarations come in pairs for one address. A call to sub_82497D00 reaches
// whatever the host supplies, while a call to the __imp__ name goes straight to the body. Making
// another address hookable takes both declarations, a GuestFunction constant with two different
// functions, and a body defined under the __imp__ name.
PPC_EXTERN_FUNC(sub_82497D00);  // present_callback
PPC_EXTERN_FUNC(__imp__sub_82497D00);
PPC_EXTERN_FUNC(sub_82498340);  // swap
PPC_EXTERN_FUNC(__imp__sub_82498340);
PPC_EXTERN_FUNC(sub_821BAE40);  // world_update
PPC_EXTERN_FUNC(__imp__sub_821BAE40);
PPC_EXTERN_FUNC(sub_821212A8);  // options_init
PPC_EXTERN_FUNC(__imp__sub_821212A8);
PPC_EXTERN_FUNC(sub_824844C0);  // fence_begin
PPC_EXTERN_FUNC(__imp__sub_824844C0);
PPC_EXTERN_FUNC(sub_82484670);  // fence_poll
PPC_EXTERN_FUNC(__imp__sub_82484670);
PPC_EXTERN_FUNC(sub_824AF110);  // audio_render
PPC_EXTERN_FUNC(__imp__sub_824AF110);
PPC_EXTERN_FUNC(sub_828564E0);  // memcpy
PPC_EXTERN_FUNC(__imp__sub_828564E0);
PPC_EXTERN_FUNC(sub_82857020);  // memset
PPC_EXTERN_FUNC(__imp__sub_82857020);
PPC_EXTERN_FUNC(sub_824CB818);  // profile_read
PPC_EXTERN_FUNC(__imp__sub_824CB818);
// The register save and restore helpers of this function, at 0x82855D68 and 0x82855DB8, are
// declared in profile_write_routines.h and have no GuestFunction constant here.
PPC_EXTERN_FUNC(sub_824CB880);  // profile_write
PPC_EXTERN_FUNC(__imp__sub_824CB880);
PPC_EXTERN_FUNC(sub_8247EDF0);  // content_create
PPC_EXTERN_FUNC(__imp__sub_8247EDF0);
// The next entry, 0x8247EE60, starts 8 bytes after this one, which leaves room for two four-byte
// instructions. Neighbouring entries can be this close, so a small slip in an address may name
// another real function instead of failing.
PPC_EXTERN_FUNC(sub_8247EE58);  // content_close
PPC_EXTERN_FUNC(__imp__sub_8247EE58);
PPC_EXTERN_FUNC(sub_8247EE60);  // content_enumerate
PPC_EXTERN_FUNC(__imp__sub_8247EE60);
PPC_EXTERN_FUNC(sub_8247F6C8);  // device_selector
PPC_EXTERN_FUNC(__imp__sub_8247F6C8);
PPC_EXTERN_FUNC(sub_824A6BA8);  // audio_barrier
PPC_EXTERN_FUNC(__imp__sub_824A6BA8);
PPC_EXTERN_FUNC(sub_8282DE78);  // reset_event
PPC_EXTERN_FUNC(__imp__sub_8282DE78);
PPC_EXTERN_FUNC(sub_82839360);  // indirect_tail_call
PPC_EXTERN_FUNC(__imp__sub_82839360);
PPC_EXTERN_FUNC(sub_82859500);  // memmove
PPC_EXTERN_FUNC(__imp__sub_82859500);
PPC_EXTERN_FUNC(sub_82540AE0);  // add_ref
PPC_EXTERN_FUNC(__imp__sub_82540AE0);
PPC_EXTERN_FUNC(sub_82563BB8);  // release
PPC_EXTERN_FUNC(__imp__sub_82563BB8);
PPC_EXTERN_FUNC(sub_8256B0D0);  // assign_ref
PPC_EXTERN_FUNC(__imp__sub_8256B0D0);
PPC_EXTERN_FUNC(sub_825B3330);  // matrix_nearly_equal
PPC_EXTERN_FUNC(__imp__sub_825B3330);
PPC_EXTERN_FUNC(sub_8256B170);  // assign_adopted_ref
PPC_EXTERN_FUNC(__imp__sub_8256B170);
PPC_EXTERN_FUNC(sub_823A2C20);  // and_masks
PPC_EXTERN_FUNC(__imp__sub_823A2C20);
PPC_EXTERN_FUNC(sub_825027A8);  // index_allowed
PPC_EXTERN_FUNC(__imp__sub_825027A8);
PPC_EXTERN_FUNC(sub_82541718);  // is_of_type
PPC_EXTERN_FUNC(__imp__sub_82541718);
PPC_EXTERN_FUNC(sub_825B9288);  // matrix_multiply
PPC_EXTERN_FUNC(__imp__sub_825B9288);
PPC_EXTERN_FUNC(sub_825B35C8);  // matrix_copy
PPC_EXTERN_FUNC(__imp__sub_825B35C8);
PPC_EXTERN_FUNC(sub_82371918);  // release_string
PPC_EXTERN_FUNC(__imp__sub_82371918);
PPC_EXTERN_FUNC(sub_82389FE0);  // assign_string
PPC_EXTERN_FUNC(__imp__sub_82389FE0);
PPC_EXTERN_FUNC(sub_82494898);  // release_resource
PPC_EXTERN_FUNC(__imp__sub_82494898);
PPC_EXTERN_FUNC(sub_82578180);  // append_ref
PPC_EXTERN_FUNC(__imp__sub_82578180);
PPC_EXTERN_FUNC(sub_821FB9F8);  // player_name
PPC_EXTERN_FUNC(__imp__sub_821FB9F8);
PPC_EXTERN_FUNC(sub_823E5290);  // exit_game_item
PPC_EXTERN_FUNC(__imp__sub_823E5290);
PPC_EXTERN_FUNC(sub_823F1F78);  // menu_command
PPC_EXTERN_FUNC(__imp__sub_823F1F78);
PPC_EXTERN_FUNC(sub_82121898);  // intro_timer
PPC_EXTERN_FUNC(__imp__sub_82121898);
PPC_EXTERN_FUNC(sub_8240B8B8);  // intro_extra_steps
PPC_EXTERN_FUNC(__imp__sub_8240B8B8);
PPC_EXTERN_FUNC(sub_82358780);  // boot_command
PPC_EXTERN_FUNC(__imp__sub_82358780);
PPC_EXTERN_FUNC(sub_82424738);  // start_command
PPC_EXTERN_FUNC(__imp__sub_82424738);
// From here to sub_82359080 each address has a single declaration. There is no separate __imp__
// body, so sub_X is both the entry and the implementation, and the unit that defines the bodies
// must define sub_X itself.
PPC_EXTERN_FUNC(sub_82561018);  // object_destroy
PPC_EXTERN_FUNC(sub_8256B3C8);  // string_free
PPC_EXTERN_FUNC(sub_823715F0);  // string_assign_first
PPC_EXTERN_FUNC(sub_82570A48);  // string_assign_second
PPC_EXTERN_FUNC(sub_824942F8);  // resource_destroy
PPC_EXTERN_FUNC(sub_8256F050);  // list_grow
PPC_EXTERN_FUNC(sub_823A5948);  // text_routine
PPC_EXTERN_FUNC(sub_82420268);  // intro_a
PPC_EXTERN_FUNC(sub_82418C50);  // intro_b
PPC_EXTERN_FUNC(sub_8241A600);  // intro_c
PPC_EXTERN_FUNC(sub_823508A0);  // start_p
PPC_EXTERN_FUNC(sub_8234F090);  // start_q
PPC_EXTERN_FUNC(sub_821F8688);  // start_s1
PPC_EXTERN_FUNC(sub_8236BBB0);  // start_s2
PPC_EXTERN_FUNC(sub_8236ABB8);  // start_s3
PPC_EXTERN_FUNC(sub_8246EFD0);  // start_s4
PPC_EXTERN_FUNC(sub_821F7D28);  // start_t1
PPC_EXTERN_FUNC(sub_8236BAC8);  // start_t2
PPC_EXTERN_FUNC(sub_8236BAC0);  // start_t3
PPC_EXTERN_FUNC(sub_8236A258);  // start_t4
PPC_EXTERN_FUNC(sub_8236A2B0);  // start_t5
PPC_EXTERN_FUNC(sub_8241F730);  // start_v1
PPC_EXTERN_FUNC(sub_821FA2C8);  // start_v2
PPC_EXTERN_FUNC(sub_82633D00);  // start_v3
PPC_EXTERN_FUNC(sub_8263AE38);  // start_v4
PPC_EXTERN_FUNC(sub_8236ABC8);  // start_w1
PPC_EXTERN_FUNC(sub_8236A310);  // start_w2
PPC_EXTERN_FUNC(sub_8236AAD8);  // start_x1
PPC_EXTERN_FUNC(sub_8246C4C8);  // start_x2
PPC_EXTERN_FUNC(sub_8236A330);  // start_x3
PPC_EXTERN_FUNC(sub_8246C390);  // start_y
PPC_EXTERN_FUNC(sub_8246C3C0);  // start_z
PPC_EXTERN_FUNC(sub_82359770);  // start_r1
PPC_EXTERN_FUNC(sub_82359080);  // start_r2
// Declared under the __imp__ name alone, with no sub_ entry and no GuestFunction constant. VdSwap
// is a video export of the Xbox 360 kernel, not a function at an address inside the game's image.
PPC_EXTERN_FUNC(__imp__VdSwap);

#include "d3d_functions.h"
#include "../cvn1-common/stand_in_support.h"

namespace cvn::generated {

// Each constant holds the guest address, the entry and the body, in that order. Here these are
// 0x82497D00, sub_82497D00 and __imp__sub_82497D00. Entry and body have the same function type, so
// swapping them would still compile but would send callers that want the body to the host's entry.
inline constexpr GuestFunction kPresentCallback{0x82497D00, sub_82497D00, __imp__sub_82497D00};
inline constexpr GuestFunction kSwap{0x82498340, sub_82498340, __imp__sub_82498340};
inline constexpr GuestFunction kWorldUpdate{0x821BAE40, sub_821BAE40, __imp__sub_821BAE40};
inline constexpr GuestFunction kOptionsInit{0x821212A8, sub_821212A8, __imp__sub_821212A8};
inline constexpr GuestFunction kFenceBegin{0x824844C0, sub_824844C0, __imp__sub_824844C0};
inline constexpr GuestFunction kFencePoll{0x82484670, sub_82484670, __imp__sub_82484670};
inline constexpr GuestFunction kAudioRender{0x824AF110, sub_824AF110, __imp__sub_824AF110};
inline constexpr GuestFunction kMemcpy{0x828564E0, sub_828564E0, __imp__sub_828564E0};
inline constexpr GuestFunction kMemset{0x82857020, sub_82857020, __imp__sub_82857020};
inline constexpr GuestFunction kProfileRead{0x824CB818, sub_824CB818, __imp__sub_824CB818};
inline constexpr GuestFunction kProfileWrite{0x824CB880, sub_824CB880, __imp__sub_824CB880};
inline constexpr GuestFunction kContentCreate{0x8247EDF0, sub_8247EDF0, __imp__sub_8247EDF0};
inline constexpr GuestFunction kContentClose{0x8247EE58, sub_8247EE58, __imp__sub_8247EE58};
inline constexpr GuestFunction kContentEnumerate{0x8247EE60, sub_8247EE60, __imp__sub_8247EE60};
inline constexpr GuestFunction kDeviceSelector{0x8247F6C8, sub_8247F6C8, __imp__sub_8247F6C8};
inline constexpr GuestFunction kAudioBarrier{0x824A6BA8, sub_824A6BA8, __imp__sub_824A6BA8};
inline constexpr GuestFunction kResetEvent{0x8282DE78, sub_8282DE78, __imp__sub_8282DE78};
inline constexpr GuestFunction kIndirectTailCall{0x82839360, sub_82839360, __imp__sub_82839360};
inline constexpr GuestFunction kMemmove{0x82859500, sub_82859500, __imp__sub_82859500};
inline constexpr GuestFunction kAddRef{0x82540AE0, sub_82540AE0, __imp__sub_82540AE0};
inline constexpr GuestFunction kRelease{0x82563BB8, sub_82563BB8, __imp__sub_82563BB8};
inline constexpr GuestFunction kAssignRef{0x8256B0D0, sub_8256B0D0, __imp__sub_8256B0D0};
// The tolerance is not stored here as a number: kConstants.matrix_epsilon is 0x8200B67C, a guest
// address below code_base.
inline constexpr GuestFunction kMatrixNearlyEqual{0x825B3330, sub_825B3330, __imp__sub_825B3330};
inline constexpr GuestFunction kAssignAdoptedRef{0x8256B170, sub_8256B170, __imp__sub_8256B170};
inline constexpr GuestFunction kAndMasks{0x823A2C20, sub_823A2C20, __imp__sub_823A2C20};
inline constexpr GuestFunction kIndexAllowed{0x825027A8, sub_825027A8, __imp__sub_825027A8};
// is_of_type_link in kConstants is 0x8254173C, which is 0x24 bytes past this entry. It is
// therefore a return address for a call made at 0x82541738.
inline constexpr GuestFunction kIsOfType{0x82541718, sub_82541718, __imp__sub_82541718};
inline constexpr GuestFunction kMatrixMultiply{0x825B9288, sub_825B9288, __imp__sub_825B9288};
inline constexpr GuestFunction kMatrixCopy{0x825B35C8, sub_825B35C8, __imp__sub_825B35C8};
inline constexpr GuestFunction kReleaseString{0x82371918, sub_82371918, __imp__sub_82371918};
// Three link values in kConstants fall just past this entry. 0x8238A000, 0x8238A008 and 0x8238A058
// are 0x20, 0x28 and 0x78 bytes after 0x82389FE0. A PowerPC call stores the address of the
// instruction after it, so the calls themselves sit four bytes earlier, at 0x82389FFC, 0x8238A004
// and 0x8238A054.
inline constexpr GuestFunction kAssignString{0x82389FE0, sub_82389FE0, __imp__sub_82389FE0};
// dependent_release_link and resource_destroy_link are 0x60 and 0x68 bytes past this entry. By
// address the dependent's release comes first, at 0x824948F4, and the destroy call follows at
// 0x824948FC, although kConstants lists them the other way round.
inline constexpr GuestFunction kReleaseResource{0x82494898, sub_82494898, __imp__sub_82494898};
// list_grow_link, 0x825781F8, is 0x78 bytes past this entry and goes with the call to kListGrow.
inline constexpr GuestFunction kAppendRef{0x82578180, sub_82578180, __imp__sub_82578180};
inline constexpr GuestFunction kPlayerName{0x821FB9F8, sub_821FB9F8, __imp__sub_821FB9F8};
inline constexpr GuestFunction kExitGameItem{0x823E5290, sub_823E5290, __imp__sub_823E5290};
inline constexpr GuestFunction kMenuCommand{0x823F1F78, sub_823F1F78, __imp__sub_823F1F78};
inline constexpr GuestFunction kIntroTimer{0x82121898, sub_82121898, __imp__sub_82121898};
inline constexpr GuestFunction kIntroExtraSteps{0x8240B8B8, sub_8240B8B8, __imp__sub_8240B8B8};
inline constexpr GuestFunction kBootCommand{0x82358780, sub_82358780, __imp__sub_82358780};
inline constexpr GuestFunction kStartCommand{0x82424738, sub_82424738, __imp__sub_82424738};
// From this constant on, the entry and the body are the same function, because these addresses
// have no __imp__ twin. Code that picks either one reaches the same routine, so it needs no
// special case for them. Giving one of them a hook means changing its third value to the new
// __imp__ name.
inline constexpr GuestFunction kObjectDestroy{0x82561018, sub_82561018, sub_82561018};
inline constexpr GuestFunction kStringFree{0x8256B3C8, sub_8256B3C8, sub_8256B3C8};
inline constexpr GuestFunction kStringAssignFirst{0x823715F0, sub_823715F0, sub_823715F0};
inline constexpr GuestFunction kStringAssignSecond{0x82570A48, sub_82570A48, sub_82570A48};
inline constexpr GuestFunction kResourceDestroy{0x824942F8, sub_824942F8, sub_824942F8};
inline constexpr GuestFunction kListGrow{0x8256F050, sub_8256F050, sub_8256F050};
inline constexpr GuestFunction kTextRoutine{0x823A5948, sub_823A5948, sub_823A5948};
inline constexpr GuestFunction kIntroA{0x82420268, sub_82420268, sub_82420268};
inline constexpr GuestFunction kIntroB{0x82418C50, sub_82418C50, sub_82418C50};
inline constexpr GuestFunction kIntroC{0x8241A600, sub_8241A600, sub_8241A600};
inline constexpr GuestFunction kStartP{0x823508A0, sub_823508A0, sub_823508A0};
inline constexpr GuestFunction kStartQ{0x8234F090, sub_8234F090, sub_8234F090};
inline constexpr GuestFunction kStartS1{0x821F8688, sub_821F8688, sub_821F8688};
inline constexpr GuestFunction kStartS2{0x8236BBB0, sub_8236BBB0, sub_8236BBB0};
inline constexpr GuestFunction kStartS3{0x8236ABB8, sub_8236ABB8, sub_8236ABB8};
inline constexpr GuestFunction kStartS4{0x8246EFD0, sub_8246EFD0, sub_8246EFD0};
inline constexpr GuestFunction kStartT1{0x821F7D28, sub_821F7D28, sub_821F7D28};
inline constexpr GuestFunction kStartT2{0x8236BAC8, sub_8236BAC8, sub_8236BAC8};
// This address is 8 bytes below that of kStartT2, so the numbering in the names does not follow
// address order.
inline constexpr GuestFunction kStartT3{0x8236BAC0, sub_8236BAC0, sub_8236BAC0};
inline constexpr GuestFunction kStartT4{0x8236A258, sub_8236A258, sub_8236A258};
inline constexpr GuestFunction kStartT5{0x8236A2B0, sub_8236A2B0, sub_8236A2B0};
inline constexpr GuestFunction kStartV1{0x8241F730, sub_8241F730, sub_8241F730};
inline constexpr GuestFunction kStartV2{0x821FA2C8, sub_821FA2C8, sub_821FA2C8};
inline constexpr GuestFunction kStartV3{0x82633D00, sub_82633D00, sub_82633D00};
inline constexpr GuestFunction kStartV4{0x8263AE38, sub_8263AE38, sub_8263AE38};
inline constexpr GuestFunction kStartW1{0x8236ABC8, sub_8236ABC8, sub_8236ABC8};
inline constexpr GuestFunction kStartW2{0x8236A310, sub_8236A310, sub_8236A310};
inline constexpr GuestFunction kStartX1{0x8236AAD8, sub_8236AAD8, sub_8236AAD8};
inline constexpr GuestFunction kStartX2{0x8246C4C8, sub_8246C4C8, sub_8246C4C8};
inline constexpr GuestFunction kStartX3{0x8236A330, sub_8236A330, sub_8236A330};
inline constexpr GuestFunction kStartY{0x8246C390, sub_8246C390, sub_8246C390};
inline constexpr GuestFunction kStartZ{0x8246C3C0, sub_8246C3C0, sub_8246C3C0};
inline constexpr GuestFunction kStartR1{0x82359770, sub_82359770, sub_82359770};
inline constexpr GuestFunction kStartR2{0x82359080, sub_82359080, sub_82359080};

// The generated body of every hooked guest function, ended by {0, 0}.
extern const rex::PPCFuncMapping kGeneratedBodies[];
// The image: code base and size, image base and size, and the function table.
extern const rex::PPCImageInfo kImageInfo;
// The guest function the kit stand-in runs as the game's frame.
inline constexpr uint32_t kStandInEntry = 0x82120100;

// Designated initialisers must follow the member order of EditionConstants, so the list is not
// sorted by address. A member left out still compiles and takes its default or zero, which would
// show up only at run time. v4_result_offset and world_delta_offset are small offsets, not
// addresses. Counted from code_base, the highest function among the constants above, kMemmove at
// 0x82859500, lies at 0x739500, which is below served_range, 0x770ECB. If link values or function
// addresses move, both sets must be updated together.
inline constexpr EditionConstants kConstants{
    .string_assign_first_link = 0x8238A000,
    .string_assign_second_link = 0x8238A008,
    .string_free_link = 0x8238A058,
    .resource_destroy_link = 0x82494900,
    .dependent_release_link = 0x824948F8,
    .list_grow_link = 0x825781F8,
    .is_of_type_link = 0x8254173C,
    .indirect_table_base = 0x82D00000,
    .code_base = 0x82120000,
    .served_range = 0x770ECB,
    .matrix_epsilon = 0x8200B67C,
    .menu_vtable = 0x8203E4CC,
    .option_name_word = 0x828BE2E0,
    .option_name_marker = 0x820034D8,
    .dispatch_table = 0x820C8878,
    .r2_argument = 0x82015A10,
    .v4_result_offset = 0x5F0,
    .timer_step = 0x820009A8,
    .swap_link = 0x8249EFE0,
    .world_delta_offset = 0x3E8,
};

// The names in this namespace do not mention the edition. A second header that defined the same
// names could not be included in the same unit, and linking units with different values for these
// inline constants into one program would break the one-definition rule.
inline constexpr std::string_view kEditionName = "gold";
// Being constexpr, this can choose code at compile time. It has to agree with the presence of
// kIndirectTailCall and its body.
inline constexpr bool kHasIndirectTailCall = true;

}  // namespace cvn::generated
