// The base build's profile-settings write: its register routines and link values.
#include "profile_write_routines.h"

#include "../cvn1-common/profile_write_model.h"
#include "generated_functions.h"

// The call is recorded first, so the record sees the registers as the caller left them.
PPC_FUNC(sub_828269A8) {
  cvn::generated::RecordCall(0x828269A8, ctx);
  cvn::generated::models::SaveRegisters29(ctx, base);
}
PPC_FUNC(sub_828269F8) {
  cvn::generated::RecordCall(0x828269F8, ctx);
  cvn::generated::models::RestoreRegisters29(ctx, base);
}

namespace cvn::generated::models {

// Each link is a return address inside the function at 0x824B2630: 0x8, 0x28 and 0x40 past its
// start.
const ProfileWriteValues kProfileWriteValues{
    .save_registers = sub_828269A8,
    .save_link = 0x824B2638,
    .xuid_link = 0x824B2658,
    .write_link = 0x824B2670,
    .restore_registers = sub_828269F8,
};

}  // namespace cvn::generated::models
