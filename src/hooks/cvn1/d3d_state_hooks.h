// The first game's Direct3D state hooks: one device record per build for the shared filter,
// upload and setter engines, and the upload workers that generated code calls directly.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "hooks/redundant_state_filters.h"
#include "hooks/register_uploads.h"
#include "hooks/state_setter_table.h"
#include "rex/ppc.h"

namespace cvn::cvn1 {

inline constexpr size_t kSetterCount = 96;

// Every device offset, bit, routine and guest symbol of one build's Direct3D state hooks.
struct GuestDeviceLayout {
  hooks::StateFilterBuild filter;
  hooks::RegisterUploadBuild upload;
  hooks::StateSetterBuild setters;
  std::span<const hooks::SetterRow> rows;  // setter k is hook-table row first_setter_row + k
  size_t first_setter_row;
  // Vertex declaration, vertex and pixel shader, stream, texture, the two constant setters and
  // the register, ALU-constant and fetch-constant uploads.
  std::array<std::string_view, 10> state_hook_symbols;
};

// This program's build.
extern const GuestDeviceLayout kDeviceLayout;

// The uploads: r3 device, r4 mask, r5 first register, r6 source (the fetch-constant upload
// ignores r5 and r6).
void UploadDirtyRegisters(rex::PPCContext& ctx, uint8_t* base);
void UploadAluConstants(rex::PPCContext& ctx, uint8_t* base);
void UploadFetchConstants(rex::PPCContext& ctx, uint8_t* base);

}  // namespace cvn::cvn1
