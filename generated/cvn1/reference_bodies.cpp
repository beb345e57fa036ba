// Written by scripts/gen_cvn1_stand_in.py from its tables; change them there.
// The base build's generated bodies: the shared reference models with this build's routines.
#include "generated_functions.h"
#include "../cvn1-common/reference_models.h"

namespace cvn::generated {

// This table hands the models the guest routines they call by role, so shared model code need not
// spell out an address. All members have the same function type, so swapping two pointers would
// build without complaint and show only as a wrong address in the recorded calls. The lines must
// keep the order in which EditionRoutines declares its members. A const object at namespace scope
// is local to its unit unless an extern declaration comes first, so the includes above matter to
// any other unit that uses this table.
const EditionRoutines kRoutines{
    .object_destroy = sub_825465C0,
    .string_free = sub_82550868,
    .string_assign_first = sub_8235C380,
    .string_assign_second = sub_82555EB8,
    .resource_destroy = sub_8247B570,
    .list_grow = sub_825544D0,
    .text_routine = sub_82390570,
    .intro_a = sub_82409678,
    .intro_b = sub_82402150,
    .intro_c = sub_82403A98,
    .start_p = sub_8233C588,
    .start_q = sub_8233AD90,
    .start_s1 = sub_821E7070,
    .start_s2 = sub_82356E58,
    .start_s3 = sub_82355F50,
    .start_s4 = sub_82456B48,
    .start_t1 = sub_821E6708,
    .start_t2 = sub_82356D70,
    .start_t3 = sub_82356D68,
    .start_t4 = sub_823556B0,
    .start_t5 = sub_82355708,
    .start_v1 = sub_82408A20,
    .start_v2 = sub_821E8CC8,
    .start_v3 = sub_82619520,
    .start_v4 = sub_821E6E20,
    .start_w1 = sub_82355F60,
    .start_w2 = sub_82355768,
    .start_x1 = sub_82355E70,
    .start_x2 = sub_82454558,
    .start_x3 = sub_82355788,
    .start_y = sub_82454420,
    .start_z = sub_82454450,
    .start_r1 = sub_823453A8,
    .start_r2 = sub_82344CB0,
};

}  // namespace cvn::generated

// These 34 definitions use PPC_FUNC on sub_X itself, since no hook takes that name. The helper is
// shared, and a function cannot tell by itself which guest address it stands at, so each passes
// its own as a number. That number must match the name: with 0x82550868 written here, a destroy
// would be reported as a string free.
PPC_FUNC(sub_825465C0) { cvn::generated::RecordingRoutine(ctx, base, 0x825465C0); }
PPC_FUNC(sub_82550868) { cvn::generated::RecordingRoutine(ctx, base, 0x82550868); }
PPC_FUNC(sub_8235C380) { cvn::generated::RecordingRoutine(ctx, base, 0x8235C380); }
PPC_FUNC(sub_82555EB8) { cvn::generated::RecordingRoutine(ctx, base, 0x82555EB8); }
PPC_FUNC(sub_8247B570) { cvn::generated::RecordingRoutine(ctx, base, 0x8247B570); }
// The list growth is the one routine of the 34 with a helper of its own. Giving it
// RecordingRoutine like its neighbours would build, as the arguments are the same, but would drop
// whatever ListGrowRoutine does for the append that calls it.
PPC_FUNC(sub_825544D0) { cvn::generated::ListGrowRoutine(ctx, base, 0x825544D0); }
PPC_FUNC(sub_82390570) { cvn::generated::RecordingRoutine(ctx, base, 0x82390570); }
// The 27 functions from here to sub_82344CB0 share IntroRoutine, the three intro routines as well
// as all the start routines. A change to that helper therefore reaches both groups, and only the
// address argument lets it treat one routine differently from another.
PPC_FUNC(sub_82409678) { cvn::generated::IntroRoutine(ctx, base, 0x82409678); }
PPC_FUNC(sub_82402150) { cvn::generated::IntroRoutine(ctx, base, 0x82402150); }
PPC_FUNC(sub_82403A98) { cvn::generated::IntroRoutine(ctx, base, 0x82403A98); }
PPC_FUNC(sub_8233C588) { cvn::generated::IntroRoutine(ctx, base, 0x8233C588); }
PPC_FUNC(sub_8233AD90) { cvn::generated::IntroRoutine(ctx, base, 0x8233AD90); }
PPC_FUNC(sub_821E7070) { cvn::generated::IntroRoutine(ctx, base, 0x821E7070); }
PPC_FUNC(sub_82356E58) { cvn::generated::IntroRoutine(ctx, base, 0x82356E58); }
PPC_FUNC(sub_82355F50) { cvn::generated::IntroRoutine(ctx, base, 0x82355F50); }
PPC_FUNC(sub_82456B48) { cvn::generated::IntroRoutine(ctx, base, 0x82456B48); }
PPC_FUNC(sub_821E6708) { cvn::generated::IntroRoutine(ctx, base, 0x821E6708); }
PPC_FUNC(sub_82356D70) { cvn::generated::IntroRoutine(ctx, base, 0x82356D70); }
PPC_FUNC(sub_82356D68) { cvn::generated::IntroRoutine(ctx, base, 0x82356D68); }
PPC_FUNC(sub_823556B0) { cvn::generated::IntroRoutine(ctx, base, 0x823556B0); }
PPC_FUNC(sub_82355708) { cvn::generated::IntroRoutine(ctx, base, 0x82355708); }
PPC_FUNC(sub_82408A20) { cvn::generated::IntroRoutine(ctx, base, 0x82408A20); }
PPC_FUNC(sub_821E8CC8) { cvn::generated::IntroRoutine(ctx, base, 0x821E8CC8); }
PPC_FUNC(sub_82619520) { cvn::generated::IntroRoutine(ctx, base, 0x82619520); }
PPC_FUNC(sub_821E6E20) { cvn::generated::IntroRoutine(ctx, base, 0x821E6E20); }
PPC_FUNC(sub_82355F60) { cvn::generated::IntroRoutine(ctx, base, 0x82355F60); }
PPC_FUNC(sub_82355768) { cvn::generated::IntroRoutine(ctx, base, 0x82355768); }
PPC_FUNC(sub_82355E70) { cvn::generated::IntroRoutine(ctx, base, 0x82355E70); }
PPC_FUNC(sub_82454558) { cvn::generated::IntroRoutine(ctx, base, 0x82454558); }
PPC_FUNC(sub_82355788) { cvn::generated::IntroRoutine(ctx, base, 0x82355788); }
PPC_FUNC(sub_82454420) { cvn::generated::IntroRoutine(ctx, base, 0x82454420); }
PPC_FUNC(sub_82454450) { cvn::generated::IntroRoutine(ctx, base, 0x82454450); }
PPC_FUNC(sub_823453A8) { cvn::generated::IntroRoutine(ctx, base, 0x823453A8); }
PPC_FUNC(sub_82344CB0) { cvn::generated::IntroRoutine(ctx, base, 0x82344CB0); }
// The 39 bodies from here on carry the __imp__ name, which leaves sub_X free for the host's hook.
// Each passes the model the registers, the guest memory base and the sub_X of its own address, not
// the __imp__ name, so a call through that pointer goes to the hook. Taking the pointer also means
// that the program links only if every one of these sub_X names is defined somewhere. The name,
// the model and the pointer must belong together, and a wrong pointer is not caught by the
// compiler, as all have one type.
PPC_FUNC_IMPL(__imp__sub_8248A0A0) { cvn::generated::models::PresentCallback(ctx, base, sub_8248A0A0); }
PPC_FUNC_IMPL(__imp__sub_8248A2B8) { cvn::generated::models::Swap(ctx, base, sub_8248A2B8); }
PPC_FUNC_IMPL(__imp__sub_821AA278) { cvn::generated::models::WorldUpdate(ctx, base, sub_821AA278); }
PPC_FUNC_IMPL(__imp__sub_82111298) { cvn::generated::models::OptionsInit(ctx, base, sub_82111298); }
PPC_FUNC_IMPL(__imp__sub_8246C090) { cvn::generated::models::FenceBegin(ctx, base, sub_8246C090); }
PPC_FUNC_IMPL(__imp__sub_8246C240) { cvn::generated::models::FencePoll(ctx, base, sub_8246C240); }
PPC_FUNC_IMPL(__imp__sub_82494B40) { cvn::generated::models::AudioRender(ctx, base, sub_82494B40); }
PPC_FUNC_IMPL(__imp__sub_82827120) { cvn::generated::models::Memcpy(ctx, base, sub_82827120); }
PPC_FUNC_IMPL(__imp__sub_82827C40) { cvn::generated::models::Memset(ctx, base, sub_82827C40); }
PPC_FUNC_IMPL(__imp__sub_824B25C8) { cvn::generated::models::ProfileRead(ctx, base, sub_824B25C8); }
PPC_FUNC_IMPL(__imp__sub_824B2630) { cvn::generated::models::ProfileWrite(ctx, base, sub_824B2630); }
PPC_FUNC_IMPL(__imp__sub_82466A18) { cvn::generated::models::ContentCreate(ctx, base, sub_82466A18); }
PPC_FUNC_IMPL(__imp__sub_82466A80) { cvn::generated::models::ContentClose(ctx, base, sub_82466A80); }
PPC_FUNC_IMPL(__imp__sub_82466A88) { cvn::generated::models::ContentEnumerate(ctx, base, sub_82466A88); }
PPC_FUNC_IMPL(__imp__sub_82467240) { cvn::generated::models::DeviceSelector(ctx, base, sub_82467240); }
PPC_FUNC_IMPL(__imp__sub_8248C808) { cvn::generated::models::AudioBarrier(ctx, base, sub_8248C808); }
PPC_FUNC_IMPL(__imp__sub_8248C688) { cvn::generated::models::ResetEvent(ctx, base, sub_8248C688); }
PPC_FUNC_IMPL(__imp__sub_8282A150) { cvn::generated::models::Memmove(ctx, base, sub_8282A150); }
PPC_FUNC_IMPL(__imp__sub_82525F58) { cvn::generated::models::AddRef(ctx, base, sub_82525F58); }
// Only the entry of the release function itself is passed. A destroy routine has no place among
// the arguments; its pointer is held in kRoutines.object_destroy.
PPC_FUNC_IMPL(__imp__sub_82549140) { cvn::generated::models::Release(ctx, base, sub_82549140); }
PPC_FUNC_IMPL(__imp__sub_82550570) { cvn::generated::models::AssignRef(ctx, base, sub_82550570); }
PPC_FUNC_IMPL(__imp__sub_82598D98) { cvn::generated::models::MatrixNearlyEqual(ctx, base, sub_82598D98); }
PPC_FUNC_IMPL(__imp__sub_82550610) { cvn::generated::models::AssignAdoptedRef(ctx, base, sub_82550610); }
PPC_FUNC_IMPL(__imp__sub_8238D848) { cvn::generated::models::AndMasks(ctx, base, sub_8238D848); }
PPC_FUNC_IMPL(__imp__sub_824E95F8) { cvn::generated::models::IndexAllowed(ctx, base, sub_824E95F8); }
PPC_FUNC_IMPL(__imp__sub_82526B90) { cvn::generated::models::IsOfType(ctx, base, sub_82526B90); }
PPC_FUNC_IMPL(__imp__sub_8259EAC8) { cvn::generated::models::MatrixMultiply(ctx, base, sub_8259EAC8); }
PPC_FUNC_IMPL(__imp__sub_82599030) { cvn::generated::models::MatrixCopy(ctx, base, sub_82599030); }
PPC_FUNC_IMPL(__imp__sub_8235C6A8) { cvn::generated::models::ReleaseString(ctx, base, sub_8235C6A8); }
// The string routines follow the same split: this body passes its own entry, while the two assign
// routines and the free routine are in kRoutines and their return addresses in kConstants.
PPC_FUNC_IMPL(__imp__sub_82374D50) { cvn::generated::models::AssignString(ctx, base, sub_82374D50); }
PPC_FUNC_IMPL(__imp__sub_8247BB10) { cvn::generated::models::ReleaseResource(ctx, base, sub_8247BB10); }
PPC_FUNC_IMPL(__imp__sub_8255D6C0) { cvn::generated::models::AppendRef(ctx, base, sub_8255D6C0); }
PPC_FUNC_IMPL(__imp__sub_821EA3C8) { cvn::generated::models::PlayerName(ctx, base, sub_821EA3C8); }
PPC_FUNC_IMPL(__imp__sub_823CF578) { cvn::generated::models::ExitGameItem(ctx, base, sub_823CF578); }
PPC_FUNC_IMPL(__imp__sub_823DC040) { cvn::generated::models::MenuCommand(ctx, base, sub_823DC040); }
PPC_FUNC_IMPL(__imp__sub_82111868) { cvn::generated::models::IntroTimer(ctx, base, sub_82111868); }
PPC_FUNC_IMPL(__imp__sub_823F51E8) { cvn::generated::models::IntroExtraSteps(ctx, base, sub_823F51E8); }
PPC_FUNC_IMPL(__imp__sub_82344378) { cvn::generated::models::BootCommand(ctx, base, sub_82344378); }
// A further hooked function needs four things that agree: the pair of declarations, a
// GuestFunction with both names, a model, and a body like this one. A further routine for the
// models to call needs a single declaration, a GuestFunction that repeats the name, a member in
// kRoutines and a PPC_FUNC definition above.
PPC_FUNC_IMPL(__imp__sub_8240DC10) { cvn::generated::models::StartCommand(ctx, base, sub_8240DC10); }
