// Reference model of the first game's profile-settings write, as the generator translates it:
// the register save routine, a frame, XamUserGetXUID and XamUserWriteProfileSettings, each
// called with its link value set, and the register restore routine branched to last. And the
// stand-ins of the two register routines (the compiler's __savegprlr_29 / __restgprlr_29).
// The addresses and link values are the edition's, from its own unit.
#pragma once

#include <cstdint>

#include "rex/kernel_exports.h"
#include "rex/ppc.h"

namespace cvn::generated::models {

struct ProfileWriteValues {
  rex::PPCFunc* save_registers;
  uint32_t save_link;
  uint32_t xuid_link;
  uint32_t write_link;
  rex::PPCFunc* restore_registers;
};
// This edition's values.
extern const ProfileWriteValues kProfileWriteValues;

inline constexpr uint32_t kProfileWriteFrame = 0x70;
inline constexpr uint32_t kProfileWriteXuidSlot = 0x40;

// Stores r29 to r31 and the caller's link (in r12) below the stack pointer.
inline void SaveRegisters29(rex::PPCContext& ctx, uint8_t* base) {
  const uint32_t sp = static_cast<uint32_t>(ctx.r1);
  rex::StoreBE64(base, sp - 32, ctx.r29);
  rex::StoreBE64(base, sp - 24, ctx.r30);
  rex::StoreBE64(base, sp - 16, ctx.r31);
  rex::StoreBE32(base, sp - 8, static_cast<uint32_t>(ctx.r12));
}
// Loads them back and returns to the saved link.
inline void RestoreRegisters29(rex::PPCContext& ctx, uint8_t* base) {
  const uint32_t sp = static_cast<uint32_t>(ctx.r1);
  ctx.r29 = rex::LoadBE64(base, sp - 32);
  ctx.r30 = rex::LoadBE64(base, sp - 24);
  ctx.r31 = rex::LoadBE64(base, sp - 16);
  ctx.r12 = rex::LoadBE32(base, sp - 8);
  ctx.lr = ctx.r12;
}

// r3 user, r4 number of settings, r5 settings address; the status in r3.
inline void ProfileWriteBody(rex::PPCContext& ctx, uint8_t* base, const ProfileWriteValues& values) {
  ctx.r12 = ctx.lr;  // mflr r12
  ctx.lr = values.save_link;
  values.save_registers(ctx, base);
  const uint32_t caller_sp = static_cast<uint32_t>(ctx.r1);
  rex::StoreBE32(base, caller_sp - kProfileWriteFrame, caller_sp);  // stwu r1, -0x70(r1)
  ctx.r1 = caller_sp - kProfileWriteFrame;
  ctx.r31 = ctx.r3;
  ctx.r30 = ctx.r4;
  ctx.r29 = ctx.r5;
  ctx.r3 = ctx.r31;
  ctx.r4 = static_cast<uint32_t>(ctx.r1) + kProfileWriteXuidSlot;
  ctx.lr = values.xuid_link;
  __imp__XamUserGetXUID(ctx, base);
  ctx.r3 = 0;  // this title
  ctx.r4 = ctx.r31;
  ctx.r5 = ctx.r30;
  ctx.r6 = ctx.r29;
  ctx.r7 = 0;  // no overlapped block: the call completes at once
  ctx.lr = values.write_link;
  __imp__XamUserWriteProfileSettings(ctx, base);
  ctx.r1 = caller_sp;  // addi r1, r1, 0x70
  values.restore_registers(ctx, base);  // b __restgprlr_29
}

}  // namespace cvn::generated::models
