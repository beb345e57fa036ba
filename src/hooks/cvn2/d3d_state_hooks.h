// The second game's Direct3D state hooks: per-build records of the upload, filter and setter
// engines, and the upload workers that generated code calls directly.
#pragma once

#include <span>

#include "hooks/redundant_state_filters.h"
#include "hooks/register_uploads.h"
#include "hooks/state_setter_table.h"
#include "rex/ppc.h"

namespace cvn::cvn2 {

extern const hooks::RegisterUploadBuild kRegisterUploadBuild;
extern const hooks::StateFilterBuild kStateFilterBuild;
extern const hooks::StateSetterBuild kStateSetterBuild;

// Rows 32 to 127 of the hook table, in row order.
std::span<const hooks::SetterRow> StateSetterRows();
inline constexpr size_t kFirstSetterRow = 32;

// The workers of rows 29 to 31 (r3 device, r4 mask, r5 first register, r6 source).
void UploadDirtyRegisters(rex::PPCContext& ctx, uint8_t* base);
void UploadAluConstants(rex::PPCContext& ctx, uint8_t* base);
void UploadFetchConstants(rex::PPCContext& ctx, uint8_t* base);

}  // namespace cvn::cvn2
