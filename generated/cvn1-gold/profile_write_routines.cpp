// The gold build's profile-settings write: its register routines and link values.
#include "profile_write_routines.h"

#include "../cvn1-common/profile_write_model.h"
#include "generated_functions.h"

// Supplies the register helpers and link values for the profile write at 0x824CB880. Each helper
// records its call before it runs the shared model.
PPC_FUNC(sub_82855D68) {
  cvn::generated::RecordCall(0x82855D68, ctx);
  cvn::generated::models::SaveRegisters29(ctx, base);
}
PPC_FUNC(sub_82855DB8) {
  cvn::generated::RecordCall(0x82855DB8, ctx);
  cvn::generated::models::RestoreRegisters29(ctx, base);
}

namespace cvn::generated::models {

// Each link is a return address: save_link 0x824CB888 means a call at 0x824CB884, the second
// instruction of sub_824CB880.
const ProfileWriteValues kProfileWriteValues{
    .save_registers = sub_82855D68,
    .save_link = 0x824CB888,
    .xuid_link = 0x824CB8A8,
    .write_link = 0x824CB8C0,
    .restore_registers = sub_82855DB8,
};

}  // namespace cvn::generated::models
