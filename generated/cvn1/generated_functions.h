// Written by scripts/gen_cvn1_stand_in.py from its tables; change them there.
// Stand-in generated code of the first game, base build: the declarations other units call.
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

// These names are declared at global scope, ahead of the constants in cvn::generated, because the
// constants take the functions' addresses and the PPC_FUNC definitions are global too. The first
// six have no __imp__ twin and no GuestFunction entry, so a caller has to name the symbol itself.
// This one sits at 0x82110000, the same value as kConstants.code_base, and no sub_ name declared
// here has a lower address.
PPC_EXTERN_FUNC(sub_82110000);
PPC_EXTERN_FUNC(sub_82110040);
PPC_EXTERN_FUNC(sub_821101F8);
// kStandInEntry holds this function's address, 0x82110100, as a plain number. The compiler does
// not tie the two together, so a change to one has to be made in the other as well.
PPC_EXTERN_FUNC(sub_82110100);  // the stand-in main loop step
PPC_EXTERN_FUNC(sub_82110080);  // the stand-in type getter
PPC_EXTERN_FUNC(sub_823FA3E8);  // a player slot's texts
// From here to sub_8240DC10 the declarations come in pairs, 39 in all, with the generated half of
// each pair defined in reference_bodies.cpp. Because both names are visible, a hook can still run
// the generated body for its address by calling __imp__sub_X. Calling sub_X from inside its own
// hook would only enter the hook again.
PPC_EXTERN_FUNC(sub_8248A0A0);  // present_callback
PPC_EXTERN_FUNC(__imp__sub_8248A0A0);
// The swap_link value in kConstants, 0x82484914, is lower than this start address, so unlike the
// link values of the string, resource and list routines it is not a return address within this
// function.
PPC_EXTERN_FUNC(sub_8248A2B8);  // swap
PPC_EXTERN_FUNC(__imp__sub_8248A2B8);
PPC_EXTERN_FUNC(sub_821AA278);  // world_update
PPC_EXTERN_FUNC(__imp__sub_821AA278);
PPC_EXTERN_FUNC(sub_82111298);  // options_init
PPC_EXTERN_FUNC(__imp__sub_82111298);
PPC_EXTERN_FUNC(sub_8246C090);  // fence_begin
PPC_EXTERN_FUNC(__imp__sub_8246C090);
PPC_EXTERN_FUNC(sub_8246C240);  // fence_poll
PPC_EXTERN_FUNC(__imp__sub_8246C240);
PPC_EXTERN_FUNC(sub_82494B40);  // audio_render
PPC_EXTERN_FUNC(__imp__sub_82494B40);
PPC_EXTERN_FUNC(sub_82827120);  // memcpy
PPC_EXTERN_FUNC(__imp__sub_82827120);
PPC_EXTERN_FUNC(sub_82827C40);  // memset
PPC_EXTERN_FUNC(__imp__sub_82827C40);
PPC_EXTERN_FUNC(sub_824B25C8);  // profile_read
PPC_EXTERN_FUNC(__imp__sub_824B25C8);
PPC_EXTERN_FUNC(sub_824B2630);  // profile_write
PPC_EXTERN_FUNC(__imp__sub_824B2630);
PPC_EXTERN_FUNC(sub_82466A18);  // content_create
PPC_EXTERN_FUNC(__imp__sub_82466A18);
PPC_EXTERN_FUNC(sub_82466A80);  // content_close
PPC_EXTERN_FUNC(__imp__sub_82466A80);
PPC_EXTERN_FUNC(sub_82466A88);  // content_enumerate
PPC_EXTERN_FUNC(__imp__sub_82466A88);
PPC_EXTERN_FUNC(sub_82467240);  // device_selector
PPC_EXTERN_FUNC(__imp__sub_82467240);
PPC_EXTERN_FUNC(sub_8248C808);  // audio_barrier
PPC_EXTERN_FUNC(__imp__sub_8248C808);
PPC_EXTERN_FUNC(sub_8248C688);  // reset_event
PPC_EXTERN_FUNC(__imp__sub_8248C688);
PPC_EXTERN_FUNC(sub_8282A150);  // memmove
PPC_EXTERN_FUNC(__imp__sub_8282A150);
PPC_EXTERN_FUNC(sub_82525F58);  // add_ref
PPC_EXTERN_FUNC(__imp__sub_82525F58);
PPC_EXTERN_FUNC(sub_82549140);  // release
PPC_EXTERN_FUNC(__imp__sub_82549140);
PPC_EXTERN_FUNC(sub_82550570);  // assign_ref
PPC_EXTERN_FUNC(__imp__sub_82550570);
PPC_EXTERN_FUNC(sub_82598D98);  // matrix_nearly_equal
PPC_EXTERN_FUNC(__imp__sub_82598D98);
PPC_EXTERN_FUNC(sub_82550610);  // assign_adopted_ref
PPC_EXTERN_FUNC(__imp__sub_82550610);
PPC_EXTERN_FUNC(sub_8238D848);  // and_masks
PPC_EXTERN_FUNC(__imp__sub_8238D848);
PPC_EXTERN_FUNC(sub_824E95F8);  // index_allowed
PPC_EXTERN_FUNC(__imp__sub_824E95F8);
// The is_of_type_link value, 0x82526BB4, is 0x24 past this start, which puts the call it belongs
// to at 0x82526BB0, inside this routine.
PPC_EXTERN_FUNC(sub_82526B90);  // is_of_type
PPC_EXTERN_FUNC(__imp__sub_82526B90);
PPC_EXTERN_FUNC(sub_8259EAC8);  // matrix_multiply
PPC_EXTERN_FUNC(__imp__sub_8259EAC8);
PPC_EXTERN_FUNC(sub_82599030);  // matrix_copy
PPC_EXTERN_FUNC(__imp__sub_82599030);
PPC_EXTERN_FUNC(sub_8235C6A8);  // release_string
PPC_EXTERN_FUNC(__imp__sub_8235C6A8);
// Three link values in kConstants fall past this start at 0x82374D50: the first string assign by
// 0x20, the second by 0x28 and the string free by 0x78. If this address changes, they have to
// change with it.
PPC_EXTERN_FUNC(sub_82374D50);  // assign_string
PPC_EXTERN_FUNC(__imp__sub_82374D50);
// Two link values belong to this routine: dependent_release_link at 0x60 past its start and
// resource_destroy_link at 0x68. The call for the dependent therefore comes first in the guest
// code, two 4-byte instructions ahead of the other.
PPC_EXTERN_FUNC(sub_8247BB10);  // release_resource
PPC_EXTERN_FUNC(__imp__sub_8247BB10);
// The list_grow_link value, 0x8255D738, is 0x78 past this start. A PowerPC call leaves the address
// of the next instruction in the link register, so the call itself is at 0x74.
PPC_EXTERN_FUNC(sub_8255D6C0);  // append_ref
PPC_EXTERN_FUNC(__imp__sub_8255D6C0);
PPC_EXTERN_FUNC(sub_821EA3C8);  // player_name
PPC_EXTERN_FUNC(__imp__sub_821EA3C8);
PPC_EXTERN_FUNC(sub_823CF578);  // exit_game_item
PPC_EXTERN_FUNC(__imp__sub_823CF578);
PPC_EXTERN_FUNC(sub_823DC040);  // menu_command
PPC_EXTERN_FUNC(__imp__sub_823DC040);
PPC_EXTERN_FUNC(sub_82111868);  // intro_timer
PPC_EXTERN_FUNC(__imp__sub_82111868);
PPC_EXTERN_FUNC(sub_823F51E8);  // intro_extra_steps
PPC_EXTERN_FUNC(__imp__sub_823F51E8);
PPC_EXTERN_FUNC(sub_82344378);  // boot_command
PPC_EXTERN_FUNC(__imp__sub_82344378);
PPC_EXTERN_FUNC(sub_8240DC10);  // start_command
PPC_EXTERN_FUNC(__imp__sub_8240DC10);
// The 34 functions from here to sub_82344CB0 are the ones kRoutines lists. They are not hooked, so
// there is one symbol for each address and reference_bodies.cpp defines sub_X itself. Defining one
// of them in host code as well would clash with that definition.
PPC_EXTERN_FUNC(sub_825465C0);  // object_destroy
PPC_EXTERN_FUNC(sub_82550868);  // string_free
PPC_EXTERN_FUNC(sub_8235C380);  // string_assign_first
PPC_EXTERN_FUNC(sub_82555EB8);  // string_assign_second
PPC_EXTERN_FUNC(sub_8247B570);  // resource_destroy
PPC_EXTERN_FUNC(sub_825544D0);  // list_grow
PPC_EXTERN_FUNC(sub_82390570);  // text_routine
PPC_EXTERN_FUNC(sub_82409678);  // intro_a
PPC_EXTERN_FUNC(sub_82402150);  // intro_b
PPC_EXTERN_FUNC(sub_82403A98);  // intro_c
PPC_EXTERN_FUNC(sub_8233C588);  // start_p
PPC_EXTERN_FUNC(sub_8233AD90);  // start_q
PPC_EXTERN_FUNC(sub_821E7070);  // start_s1
PPC_EXTERN_FUNC(sub_82356E58);  // start_s2
PPC_EXTERN_FUNC(sub_82355F50);  // start_s3
PPC_EXTERN_FUNC(sub_82456B48);  // start_s4
PPC_EXTERN_FUNC(sub_821E6708);  // start_t1
PPC_EXTERN_FUNC(sub_82356D70);  // start_t2
PPC_EXTERN_FUNC(sub_82356D68);  // start_t3
PPC_EXTERN_FUNC(sub_823556B0);  // start_t4
PPC_EXTERN_FUNC(sub_82355708);  // start_t5
PPC_EXTERN_FUNC(sub_82408A20);  // start_v1
PPC_EXTERN_FUNC(sub_821E8CC8);  // start_v2
PPC_EXTERN_FUNC(sub_82619520);  // start_v3
PPC_EXTERN_FUNC(sub_821E6E20);  // start_v4
PPC_EXTERN_FUNC(sub_82355F60);  // start_w1
PPC_EXTERN_FUNC(sub_82355768);  // start_w2
PPC_EXTERN_FUNC(sub_82355E70);  // start_x1
PPC_EXTERN_FUNC(sub_82454558);  // start_x2
PPC_EXTERN_FUNC(sub_82355788);  // start_x3
PPC_EXTERN_FUNC(sub_82454420);  // start_y
PPC_EXTERN_FUNC(sub_82454450);  // start_z
PPC_EXTERN_FUNC(sub_823453A8);  // start_r1
PPC_EXTERN_FUNC(sub_82344CB0);  // start_r2
// The Xbox 360 video driver import is known by name and not by a guest address, so it has neither
// a sub_ partner nor a GuestFunction entry below.
PPC_EXTERN_FUNC(__imp__VdSwap);

#include "d3d_functions.h"
#include "../cvn1-common/stand_in_support.h"

namespace cvn::generated {

// Each entry holds the guest address, the function that answers for it, and the generated body.
// For the 39 hooked functions the last two differ: here sub_8248A0A0 is the host's hook and
// __imp__sub_8248A0A0 the generated code. All three parts spell the same address, but the compiler
// checks only their types, so a mismatched digit group that names another declared function still
// builds. The entries follow the order of the declarations and not of the addresses (0x821AA278
// comes third), so do not assume a sorted list.
inline constexpr GuestFunction kPresentCallback{0x8248A0A0, sub_8248A0A0, __imp__sub_8248A0A0};
inline constexpr GuestFunction kSwap{0x8248A2B8, sub_8248A2B8, __imp__sub_8248A2B8};
inline constexpr GuestFunction kWorldUpdate{0x821AA278, sub_821AA278, __imp__sub_821AA278};
inline constexpr GuestFunction kOptionsInit{0x82111298, sub_82111298, __imp__sub_82111298};
inline constexpr GuestFunction kFenceBegin{0x8246C090, sub_8246C090, __imp__sub_8246C090};
inline constexpr GuestFunction kFencePoll{0x8246C240, sub_8246C240, __imp__sub_8246C240};
inline constexpr GuestFunction kAudioRender{0x82494B40, sub_82494B40, __imp__sub_82494B40};
inline constexpr GuestFunction kMemcpy{0x82827120, sub_82827120, __imp__sub_82827120};
inline constexpr GuestFunction kMemset{0x82827C40, sub_82827C40, __imp__sub_82827C40};
inline constexpr GuestFunction kProfileRead{0x824B25C8, sub_824B25C8, __imp__sub_824B25C8};
inline constexpr GuestFunction kProfileWrite{0x824B2630, sub_824B2630, __imp__sub_824B2630};
inline constexpr GuestFunction kContentCreate{0x82466A18, sub_82466A18, __imp__sub_82466A18};
inline constexpr GuestFunction kContentClose{0x82466A80, sub_82466A80, __imp__sub_82466A80};
inline constexpr GuestFunction kContentEnumerate{0x82466A88, sub_82466A88, __imp__sub_82466A88};
inline constexpr GuestFunction kDeviceSelector{0x82467240, sub_82467240, __imp__sub_82467240};
inline constexpr GuestFunction kAudioBarrier{0x8248C808, sub_8248C808, __imp__sub_8248C808};
inline constexpr GuestFunction kResetEvent{0x8248C688, sub_8248C688, __imp__sub_8248C688};
// Memmove and memcpy are two guest functions at separate addresses with separate bodies, so
// hooking one leaves direct calls to the other as they were.
inline constexpr GuestFunction kMemmove{0x8282A150, sub_8282A150, __imp__sub_8282A150};
inline constexpr GuestFunction kAddRef{0x82525F58, sub_82525F58, __imp__sub_82525F58};
inline constexpr GuestFunction kRelease{0x82549140, sub_82549140, __imp__sub_82549140};
inline constexpr GuestFunction kAssignRef{0x82550570, sub_82550570, __imp__sub_82550570};
inline constexpr GuestFunction kMatrixNearlyEqual{0x82598D98, sub_82598D98, __imp__sub_82598D98};
inline constexpr GuestFunction kAssignAdoptedRef{0x82550610, sub_82550610, __imp__sub_82550610};
inline constexpr GuestFunction kAndMasks{0x8238D848, sub_8238D848, __imp__sub_8238D848};
inline constexpr GuestFunction kIndexAllowed{0x824E95F8, sub_824E95F8, __imp__sub_824E95F8};
inline constexpr GuestFunction kIsOfType{0x82526B90, sub_82526B90, __imp__sub_82526B90};
inline constexpr GuestFunction kMatrixMultiply{0x8259EAC8, sub_8259EAC8, __imp__sub_8259EAC8};
inline constexpr GuestFunction kMatrixCopy{0x82599030, sub_82599030, __imp__sub_82599030};
inline constexpr GuestFunction kReleaseString{0x8235C6A8, sub_8235C6A8, __imp__sub_8235C6A8};
inline constexpr GuestFunction kAssignString{0x82374D50, sub_82374D50, __imp__sub_82374D50};
inline constexpr GuestFunction kReleaseResource{0x8247BB10, sub_8247BB10, __imp__sub_8247BB10};
inline constexpr GuestFunction kAppendRef{0x8255D6C0, sub_8255D6C0, __imp__sub_8255D6C0};
inline constexpr GuestFunction kPlayerName{0x821EA3C8, sub_821EA3C8, __imp__sub_821EA3C8};
inline constexpr GuestFunction kExitGameItem{0x823CF578, sub_823CF578, __imp__sub_823CF578};
inline constexpr GuestFunction kMenuCommand{0x823DC040, sub_823DC040, __imp__sub_823DC040};
inline constexpr GuestFunction kIntroTimer{0x82111868, sub_82111868, __imp__sub_82111868};
inline constexpr GuestFunction kIntroExtraSteps{0x823F51E8, sub_823F51E8, __imp__sub_823F51E8};
inline constexpr GuestFunction kBootCommand{0x82344378, sub_82344378, __imp__sub_82344378};
inline constexpr GuestFunction kStartCommand{0x8240DC10, sub_8240DC10, __imp__sub_8240DC10};
// From here on the second and third parts are the same symbol, because an unhooked function has no
// __imp__ name to put last. Code that takes the generated body from the third part thus works for
// both kinds of entry. If one of these functions becomes hooked, its third part has to change to
// the __imp__ name, or it would lead to the hook.
inline constexpr GuestFunction kObjectDestroy{0x825465C0, sub_825465C0, sub_825465C0};
inline constexpr GuestFunction kStringFree{0x82550868, sub_82550868, sub_82550868};
inline constexpr GuestFunction kStringAssignFirst{0x8235C380, sub_8235C380, sub_8235C380};
inline constexpr GuestFunction kStringAssignSecond{0x82555EB8, sub_82555EB8, sub_82555EB8};
inline constexpr GuestFunction kResourceDestroy{0x8247B570, sub_8247B570, sub_8247B570};
inline constexpr GuestFunction kListGrow{0x825544D0, sub_825544D0, sub_825544D0};
inline constexpr GuestFunction kTextRoutine{0x82390570, sub_82390570, sub_82390570};
// The entries from here to kStartR2 name functions that all run the same helper, IntroRoutine.
// What sets them apart at run time is the address each one passes, which has to equal the address
// given here.
inline constexpr GuestFunction kIntroA{0x82409678, sub_82409678, sub_82409678};
inline constexpr GuestFunction kIntroB{0x82402150, sub_82402150, sub_82402150};
inline constexpr GuestFunction kIntroC{0x82403A98, sub_82403A98, sub_82403A98};
inline constexpr GuestFunction kStartP{0x8233C588, sub_8233C588, sub_8233C588};
inline constexpr GuestFunction kStartQ{0x8233AD90, sub_8233AD90, sub_8233AD90};
inline constexpr GuestFunction kStartS1{0x821E7070, sub_821E7070, sub_821E7070};
inline constexpr GuestFunction kStartS2{0x82356E58, sub_82356E58, sub_82356E58};
inline constexpr GuestFunction kStartS3{0x82355F50, sub_82355F50, sub_82355F50};
inline constexpr GuestFunction kStartS4{0x82456B48, sub_82456B48, sub_82456B48};
inline constexpr GuestFunction kStartT1{0x821E6708, sub_821E6708, sub_821E6708};
inline constexpr GuestFunction kStartT2{0x82356D70, sub_82356D70, sub_82356D70};
inline constexpr GuestFunction kStartT3{0x82356D68, sub_82356D68, sub_82356D68};
inline constexpr GuestFunction kStartT4{0x823556B0, sub_823556B0, sub_823556B0};
inline constexpr GuestFunction kStartT5{0x82355708, sub_82355708, sub_82355708};
inline constexpr GuestFunction kStartV1{0x82408A20, sub_82408A20, sub_82408A20};
inline constexpr GuestFunction kStartV2{0x821E8CC8, sub_821E8CC8, sub_821E8CC8};
inline constexpr GuestFunction kStartV3{0x82619520, sub_82619520, sub_82619520};
inline constexpr GuestFunction kStartV4{0x821E6E20, sub_821E6E20, sub_821E6E20};
inline constexpr GuestFunction kStartW1{0x82355F60, sub_82355F60, sub_82355F60};
inline constexpr GuestFunction kStartW2{0x82355768, sub_82355768, sub_82355768};
inline constexpr GuestFunction kStartX1{0x82355E70, sub_82355E70, sub_82355E70};
inline constexpr GuestFunction kStartX2{0x82454558, sub_82454558, sub_82454558};
inline constexpr GuestFunction kStartX3{0x82355788, sub_82355788, sub_82355788};
inline constexpr GuestFunction kStartY{0x82454420, sub_82454420, sub_82454420};
inline constexpr GuestFunction kStartZ{0x82454450, sub_82454450, sub_82454450};
inline constexpr GuestFunction kStartR1{0x823453A8, sub_823453A8, sub_823453A8};
inline constexpr GuestFunction kStartR2{0x82344CB0, sub_82344CB0, sub_82344CB0};

// The generated body of every hooked guest function, ended by {0, 0}.
extern const rex::PPCFuncMapping kGeneratedBodies[];
// The image: code base and size, image base and size, and the function table.
extern const rex::PPCImageInfo kImageInfo;
// The guest function the kit stand-in runs as the game's frame.
inline constexpr uint32_t kStandInEntry = 0x82110100;

// Designated initializers must follow the order in which EditionConstants declares its members, so
// a moved line stops the build, while a member left out silently takes its default, or zero if it
// has none. The link values are return addresses: a call at 0x82374D6C leaves 0x82374D70 in the
// link register, which is string_assign_first_link. They depend on where the calling routine lies,
// so they have to be kept in step with the function addresses above. The two members ending in
// _offset are small distances, not guest addresses.
inline constexpr EditionConstants kConstants{
    .string_assign_first_link = 0x82374D70,
    .string_assign_second_link = 0x82374D78,
    .string_free_link = 0x82374DC8,
    .resource_destroy_link = 0x8247BB78,
    .dependent_release_link = 0x8247BB70,
    .list_grow_link = 0x8255D738,
    .is_of_type_link = 0x82526BB4,
    .indirect_table_base = 0x82CB0000,
    .code_base = 0x82110000,
    .served_range = 0x7518CB,
    .matrix_epsilon = 0x8200B8A4,
    .menu_vtable = 0x8203F634,
    .option_name_word = 0x8288D5F8,
    .option_name_marker = 0x820034A0,
    .dispatch_table = 0x0,
    .r2_argument = 0x82015DE8,
    .v4_result_offset = 0x5D0,
    .timer_step = 0x820009A8,
    .swap_link = 0x82484914,
    .world_delta_offset = 0x3E8,
};

// The view refers to a string literal, which lives as long as the program, so it can be stored or
// passed on freely.
inline constexpr std::string_view kEditionName = "base";
// As a constexpr value this can be tested with if constexpr or in a static_assert, so a choice
// that depends on it can be settled when compiling.
inline constexpr bool kHasIndirectTailCall = false;

}  // namespace cvn::generated
