// Written by scripts/gen_cvn1_stand_in.py from its tables; change them there.
// The gold build's generated bodies: the shared reference models with this build's routines.
#include "generated_functions.h"
#include "../cvn1-common/reference_models.h"

namespace cvn::generated {

// Binds this edition's guest addresses to shared C++ models. kRoutines hands the shared code the
// functions that stand behind each role, so that code needs no edition-specific symbol names. The
// wrappers below it come in two groups: sub_X definitions that pass their own address to a shared
// routine, and __imp__sub_X bodies that pass the matching sub_X entry to a model. The table can
// name functions defined further down because the header has already declared them. A role left
// out of the table would still compile, with a default or null pointer.
const EditionRoutines kRoutines{
    .object_destroy = sub_82561018,
    .string_free = sub_8256B3C8,
    .string_assign_first = sub_823715F0,
    .string_assign_second = sub_82570A48,
    .resource_destroy = sub_824942F8,
    .list_grow = sub_8256F050,
    .text_routine = sub_823A5948,
    .intro_a = sub_82420268,
    .intro_b = sub_82418C50,
    .intro_c = sub_8241A600,
    .start_p = sub_823508A0,
    .start_q = sub_8234F090,
    .start_s1 = sub_821F8688,
    .start_s2 = sub_8236BBB0,
    .start_s3 = sub_8236ABB8,
    .start_s4 = sub_8246EFD0,
    .start_t1 = sub_821F7D28,
    .start_t2 = sub_8236BAC8,
    .start_t3 = sub_8236BAC0,
    .start_t4 = sub_8236A258,
    .start_t5 = sub_8236A2B0,
    .start_v1 = sub_8241F730,
    .start_v2 = sub_821FA2C8,
    .start_v3 = sub_82633D00,
    .start_v4 = sub_8263AE38,
    .start_w1 = sub_8236ABC8,
    .start_w2 = sub_8236A310,
    .start_x1 = sub_8236AAD8,
    .start_x2 = sub_8246C4C8,
    .start_x3 = sub_8236A330,
    .start_y = sub_8246C390,
    .start_z = sub_8246C3C0,
    .start_r1 = sub_82359770,
    .start_r2 = sub_82359080,
};

}  // namespace cvn::generated

// The address is passed as a number because several wrappers share one routine, which could not
// otherwise tell which guest function was entered. It must repeat the digits in the function's
// name. A copied line with the old number would still compile, but it would report the wrong
// function.
PPC_FUNC(sub_82561018) { cvn::generated::RecordingRoutine(ctx, base, 0x82561018); }
PPC_FUNC(sub_8256B3C8) { cvn::generated::RecordingRoutine(ctx, base, 0x8256B3C8); }
PPC_FUNC(sub_823715F0) { cvn::generated::RecordingRoutine(ctx, base, 0x823715F0); }
PPC_FUNC(sub_82570A48) { cvn::generated::RecordingRoutine(ctx, base, 0x82570A48); }
PPC_FUNC(sub_824942F8) { cvn::generated::RecordingRoutine(ctx, base, 0x824942F8); }
// The one wrapper that uses ListGrowRoutine. Routing it through RecordingRoutine like its
// neighbours would compile just as well, since both take the same arguments.
PPC_FUNC(sub_8256F050) { cvn::generated::ListGrowRoutine(ctx, base, 0x8256F050); }
PPC_FUNC(sub_823A5948) { cvn::generated::RecordingRoutine(ctx, base, 0x823A5948); }
// This routine serves every wrapper from here to sub_82359080, the intro addresses and the start
// addresses alike, despite its name. The address argument is the sole difference between these 27
// wrappers, so a change to IntroRoutine reaches all of them.
PPC_FUNC(sub_82420268) { cvn::generated::IntroRoutine(ctx, base, 0x82420268); }
PPC_FUNC(sub_82418C50) { cvn::generated::IntroRoutine(ctx, base, 0x82418C50); }
PPC_FUNC(sub_8241A600) { cvn::generated::IntroRoutine(ctx, base, 0x8241A600); }
PPC_FUNC(sub_823508A0) { cvn::generated::IntroRoutine(ctx, base, 0x823508A0); }
PPC_FUNC(sub_8234F090) { cvn::generated::IntroRoutine(ctx, base, 0x8234F090); }
PPC_FUNC(sub_821F8688) { cvn::generated::IntroRoutine(ctx, base, 0x821F8688); }
PPC_FUNC(sub_8236BBB0) { cvn::generated::IntroRoutine(ctx, base, 0x8236BBB0); }
PPC_FUNC(sub_8236ABB8) { cvn::generated::IntroRoutine(ctx, base, 0x8236ABB8); }
PPC_FUNC(sub_8246EFD0) { cvn::generated::IntroRoutine(ctx, base, 0x8246EFD0); }
PPC_FUNC(sub_821F7D28) { cvn::generated::IntroRoutine(ctx, base, 0x821F7D28); }
PPC_FUNC(sub_8236BAC8) { cvn::generated::IntroRoutine(ctx, base, 0x8236BAC8); }
// 0x8236BAC0 and 0x8236BAC8 differ in one digit, and both are real entries, so a mix-up between
// this line and the one above would go unnoticed by the compiler.
PPC_FUNC(sub_8236BAC0) { cvn::generated::IntroRoutine(ctx, base, 0x8236BAC0); }
PPC_FUNC(sub_8236A258) { cvn::generated::IntroRoutine(ctx, base, 0x8236A258); }
PPC_FUNC(sub_8236A2B0) { cvn::generated::IntroRoutine(ctx, base, 0x8236A2B0); }
PPC_FUNC(sub_8241F730) { cvn::generated::IntroRoutine(ctx, base, 0x8241F730); }
PPC_FUNC(sub_821FA2C8) { cvn::generated::IntroRoutine(ctx, base, 0x821FA2C8); }
PPC_FUNC(sub_82633D00) { cvn::generated::IntroRoutine(ctx, base, 0x82633D00); }
PPC_FUNC(sub_8263AE38) { cvn::generated::IntroRoutine(ctx, base, 0x8263AE38); }
PPC_FUNC(sub_8236ABC8) { cvn::generated::IntroRoutine(ctx, base, 0x8236ABC8); }
PPC_FUNC(sub_8236A310) { cvn::generated::IntroRoutine(ctx, base, 0x8236A310); }
PPC_FUNC(sub_8236AAD8) { cvn::generated::IntroRoutine(ctx, base, 0x8236AAD8); }
PPC_FUNC(sub_8246C4C8) { cvn::generated::IntroRoutine(ctx, base, 0x8246C4C8); }
PPC_FUNC(sub_8236A330) { cvn::generated::IntroRoutine(ctx, base, 0x8236A330); }
PPC_FUNC(sub_8246C390) { cvn::generated::IntroRoutine(ctx, base, 0x8246C390); }
PPC_FUNC(sub_8246C3C0) { cvn::generated::IntroRoutine(ctx, base, 0x8246C3C0); }
PPC_FUNC(sub_82359770) { cvn::generated::IntroRoutine(ctx, base, 0x82359770); }
PPC_FUNC(sub_82359080) { cvn::generated::IntroRoutine(ctx, base, 0x82359080); }
// From here on the definitions carry the __imp__ name, which leaves sub_X free for the host to
// define. The third argument is that sub_X entry, not the __imp__ body itself, and it must have
// the same address as the name being defined. Defining sub_X here as well would clash with the
// host's definition.
PPC_FUNC_IMPL(__imp__sub_82497D00) { cvn::generated::models::PresentCallback(ctx, base, sub_82497D00); }
PPC_FUNC_IMPL(__imp__sub_82498340) { cvn::generated::models::Swap(ctx, base, sub_82498340); }
PPC_FUNC_IMPL(__imp__sub_821BAE40) { cvn::generated::models::WorldUpdate(ctx, base, sub_821BAE40); }
PPC_FUNC_IMPL(__imp__sub_821212A8) { cvn::generated::models::OptionsInit(ctx, base, sub_821212A8); }
PPC_FUNC_IMPL(__imp__sub_824844C0) { cvn::generated::models::FenceBegin(ctx, base, sub_824844C0); }
PPC_FUNC_IMPL(__imp__sub_82484670) { cvn::generated::models::FencePoll(ctx, base, sub_82484670); }
PPC_FUNC_IMPL(__imp__sub_824AF110) { cvn::generated::models::AudioRender(ctx, base, sub_824AF110); }
PPC_FUNC_IMPL(__imp__sub_828564E0) { cvn::generated::models::Memcpy(ctx, base, sub_828564E0); }
PPC_FUNC_IMPL(__imp__sub_82857020) { cvn::generated::models::Memset(ctx, base, sub_82857020); }
PPC_FUNC_IMPL(__imp__sub_824CB818) { cvn::generated::models::ProfileRead(ctx, base, sub_824CB818); }
// The link values that fall inside this function, such as 0x824CB8A8 at 0x28 bytes past its entry,
// are kept in kProfileWriteValues and not in kConstants.
PPC_FUNC_IMPL(__imp__sub_824CB880) { cvn::generated::models::ProfileWrite(ctx, base, sub_824CB880); }
PPC_FUNC_IMPL(__imp__sub_8247EDF0) { cvn::generated::models::ContentCreate(ctx, base, sub_8247EDF0); }
PPC_FUNC_IMPL(__imp__sub_8247EE58) { cvn::generated::models::ContentClose(ctx, base, sub_8247EE58); }
PPC_FUNC_IMPL(__imp__sub_8247EE60) { cvn::generated::models::ContentEnumerate(ctx, base, sub_8247EE60); }
PPC_FUNC_IMPL(__imp__sub_8247F6C8) { cvn::generated::models::DeviceSelector(ctx, base, sub_8247F6C8); }
PPC_FUNC_IMPL(__imp__sub_824A6BA8) { cvn::generated::models::AudioBarrier(ctx, base, sub_824A6BA8); }
PPC_FUNC_IMPL(__imp__sub_8282DE78) { cvn::generated::models::ResetEvent(ctx, base, sub_8282DE78); }
// This body belongs with kHasIndirectTailCall, which is true in the header. Removing one without
// the other would leave the flag and the bodies in disagreement.
PPC_FUNC_IMPL(__imp__sub_82839360) { cvn::generated::models::IndirectTailCall(ctx, base, sub_82839360); }
PPC_FUNC_IMPL(__imp__sub_82859500) { cvn::generated::models::Memmove(ctx, base, sub_82859500); }
PPC_FUNC_IMPL(__imp__sub_82540AE0) { cvn::generated::models::AddRef(ctx, base, sub_82540AE0); }
PPC_FUNC_IMPL(__imp__sub_82563BB8) { cvn::generated::models::Release(ctx, base, sub_82563BB8); }
PPC_FUNC_IMPL(__imp__sub_8256B0D0) { cvn::generated::models::AssignRef(ctx, base, sub_8256B0D0); }
PPC_FUNC_IMPL(__imp__sub_825B3330) { cvn::generated::models::MatrixNearlyEqual(ctx, base, sub_825B3330); }
PPC_FUNC_IMPL(__imp__sub_8256B170) { cvn::generated::models::AssignAdoptedRef(ctx, base, sub_8256B170); }
PPC_FUNC_IMPL(__imp__sub_823A2C20) { cvn::generated::models::AndMasks(ctx, base, sub_823A2C20); }
PPC_FUNC_IMPL(__imp__sub_825027A8) { cvn::generated::models::IndexAllowed(ctx, base, sub_825027A8); }
PPC_FUNC_IMPL(__imp__sub_82541718) { cvn::generated::models::IsOfType(ctx, base, sub_82541718); }
PPC_FUNC_IMPL(__imp__sub_825B9288) { cvn::generated::models::MatrixMultiply(ctx, base, sub_825B9288); }
PPC_FUNC_IMPL(__imp__sub_825B35C8) { cvn::generated::models::MatrixCopy(ctx, base, sub_825B35C8); }
PPC_FUNC_IMPL(__imp__sub_82371918) { cvn::generated::models::ReleaseString(ctx, base, sub_82371918); }
// No callee is passed in here. The routines for the string roles are in kRoutines, and the return
// addresses that go with them are in kConstants, so a change of address has to be made in both
// tables.
PPC_FUNC_IMPL(__imp__sub_82389FE0) { cvn::generated::models::AssignString(ctx, base, sub_82389FE0); }
PPC_FUNC_IMPL(__imp__sub_82494898) { cvn::generated::models::ReleaseResource(ctx, base, sub_82494898); }
// Its helper for growing the list is kRoutines.list_grow, that is sub_8256F050, the wrapper above
// with a routine of its own.
PPC_FUNC_IMPL(__imp__sub_82578180) { cvn::generated::models::AppendRef(ctx, base, sub_82578180); }
PPC_FUNC_IMPL(__imp__sub_821FB9F8) { cvn::generated::models::PlayerName(ctx, base, sub_821FB9F8); }
PPC_FUNC_IMPL(__imp__sub_823E5290) { cvn::generated::models::ExitGameItem(ctx, base, sub_823E5290); }
PPC_FUNC_IMPL(__imp__sub_823F1F78) { cvn::generated::models::MenuCommand(ctx, base, sub_823F1F78); }
PPC_FUNC_IMPL(__imp__sub_82121898) { cvn::generated::models::IntroTimer(ctx, base, sub_82121898); }
PPC_FUNC_IMPL(__imp__sub_8240B8B8) { cvn::generated::models::IntroExtraSteps(ctx, base, sub_8240B8B8); }
PPC_FUNC_IMPL(__imp__sub_82358780) { cvn::generated::models::BootCommand(ctx, base, sub_82358780); }
// The last of the 40 bodies, which follow the same order as the hooked constants in the header,
// from kPresentCallback to kStartCommand. Keeping the two lists in step makes a missing body easy
// to spot.
PPC_FUNC_IMPL(__imp__sub_82424738) { cvn::generated::models::StartCommand(ctx, base, sub_82424738); }
