// Register and constant uploads: the device's dirty ranges copied into its command buffer as
// PM4 type-0 packets, one packet per run of set mask bits, each run copied in one block. A run
// that does not fit goes to the guest's own packet writer, which can hand the buffer on.
#pragma once

#include <cstdint>

#include "hooks/hook_switch.h"
#include "rex/ppc.h"

namespace cvn::hooks {

// Where one game build keeps the upload fields of its device record (offsets from the device).
struct UploadDeviceLayout {
  uint32_t write_pointer;      // BE32: address of the last word written
  uint32_t limit;              // BE32: read again before every run
  uint32_t hand_on_threshold;  // BE32: read by the fetch-constant upload only
  uint32_t fetch_constants;    // 24 bytes per fetch constant, from register 0x4800
  // Where a fetch-constant packet starts after wp: wp + (wp & 7), or wp + 4 only when wp is 4
  // modulo 8. The two agree for every word-aligned pointer.
  bool fetch_start_adds_low_bits = false;
};

// One game build's values for the uploads.
struct RegisterUploadBuild {
  const D3dHookSwitches* switches;  // the program's; the uploads read native_register_upload
  UploadDeviceLayout device;
  // r3 device, r4 write pointer, r5 register, r6 source - 4, r7 words, r8 words per unit;
  // returns the new write pointer in r3.
  rex::PPCFunc* packet_writer;
  // r3 device; returns the new write pointer in r3.
  rex::PPCFunc* hand_on;
};

inline constexpr uint32_t kPm4Padding = 0x80000000u;
inline constexpr uint32_t kFetchConstantFirstRegister = 0x4800;
inline constexpr uint32_t kFetchUploadClosingHeader = 0x00025000u;

constexpr uint32_t Pm4Type0Header(uint32_t first_register, uint32_t words) {
  return ((words - 1) << 16) | first_register;
}

// The workers: r3 device, r4 dirty mask (bit 63 = first unit), r5 first register and r6 source
// (both ignored by the fetch-constant upload). `generated` runs instead while the switch is off
// or the mask is 0.
void UploadDirtyRegisters(rex::PPCContext& ctx, uint8_t* base, const RegisterUploadBuild& build,
                          rex::PPCFunc* generated);
void UploadAluConstants(rex::PPCContext& ctx, uint8_t* base, const RegisterUploadBuild& build,
                        rex::PPCFunc* generated);
void UploadFetchConstants(rex::PPCContext& ctx, uint8_t* base, const RegisterUploadBuild& build,
                          rex::PPCFunc* generated);

}  // namespace cvn::hooks
