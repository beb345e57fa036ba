// The game's profile-settings and content (save data) calls, wrapped so that their arguments
// and results show in the session log. None of them changes what the guest sees. Each hook's
// `symbol` names it in its records ("sub_829AC488"); `call` is the generated function or, for
// an import thunk, the kernel export.
#pragma once

#include <cstdint>
#include <string>

#include "hooks/guest_frame.h"
#include "rex/ppc.h"

namespace cvn::hooks {

// Guest text at `address`, up to the first zero byte and at most `limit` bytes; "<null>" for
// address 0.
std::string ReadGuestText(const uint8_t* base, uint32_t address, uint32_t limit);

// The title settings among a profile read's results, as "{:08X} {} bytes" or "{:08X} unset",
// comma-separated; empty when there are none.
std::string TitleSettingsList(const uint8_t* base, uint32_t results, uint32_t settings_asked);

// r4 user, r5 number of settings, r8 results address.
void ProfileReadHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol, rex::PPCFunc* call);
// r3 user, r4 number of settings, r5 settings address.
void ProfileWriteHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol, rex::PPCFunc* call);

// The first game's profile write is re-created rather than called: its guest routine saves r29
// to r31 through the register save routine, builds a frame, asks XamUserGetXUID for the user's
// XUID, writes the settings through XamUserWriteProfileSettings and leaves through the register
// restore routine. Each call sets the build's link value first.
struct ProfileWriteRoutine {
  GuestRoutine save_registers;   // called first: stores r29 to r31 and r12 (the caller's link)
  uint32_t xuid_link;            // before XamUserGetXUID
  uint32_t write_link;           // before XamUserWriteProfileSettings
  rex::PPCFunc* restore_registers;  // branched to last: loads them back, returns to r12
};
inline constexpr uint32_t kProfileWriteFrame = 0x70;
inline constexpr uint32_t kProfileWriteXuidSlot = 0x40;  // in the frame, the 8-byte XUID, below the saved registers

// As ProfileWriteHook, with the re-created routine in place of the generated function.
void ProfileWriteRoutineHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol,
                             const ProfileWriteRoutine& routine);
// r3 user, r4 root name, r5 content data, r6 flags, r7 disposition address.
void ContentCreateHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol, rex::PPCFunc* call);
// r3 root name.
void ContentCloseHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol, rex::PPCFunc* call);
// r3 user, r4 device, r5 content type, r9 handle address.
void ContentEnumerateHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol, rex::PPCFunc* call);
// r3 user, r4 content type, r7 device address.
void DeviceSelectorHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol, rex::PPCFunc* call);

}  // namespace cvn::hooks
