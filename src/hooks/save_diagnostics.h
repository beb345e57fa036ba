// The game's profile-settings and content (save data) calls, wrapped so that their arguments
// and results show in the session log. None of them changes what the guest sees. Each hook's
// `symbol` names it in its records ("sub_829AC488"); `call` is the generated function or, for
// an import thunk, the kernel export.
#pragma once

#include <cstdint>
#include <string>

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
// r3 user, r4 root name, r5 content data, r6 flags, r7 disposition address.
void ContentCreateHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol, rex::PPCFunc* call);
// r3 root name.
void ContentCloseHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol, rex::PPCFunc* call);
// r3 user, r4 device, r5 content type, r9 handle address.
void ContentEnumerateHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol, rex::PPCFunc* call);
// r3 user, r4 content type, r7 device address.
void DeviceSelectorHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol, rex::PPCFunc* call);

}  // namespace cvn::hooks
