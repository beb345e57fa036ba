// Menu texts, the title exit and the local players' names: two online entries of the game's
// menus read as ways to leave the game, the guest's title-exit call returns 0, and the four
// local players get the names set in the launcher.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "rex/ppc.h"

namespace cvn::hooks {

// Replaces the menu entries "Xbox LIVE" and "Play Online" in the guest bytes [start, end) (a
// loader's block of length-prefixed texts); begins 14 bytes early so an entry straddling start
// is found. Blocks of 0x20001 bytes or more are left alone. Returns the entries replaced.
size_t PatchMenuText(uint8_t* base, uint32_t start, uint32_t end);

// The text loader: r3 the loader object, whose word at +12 the generated function moves past
// the texts it loads.
void TextLoaderHook(rex::PPCContext& ctx, uint8_t* base, rex::PPCFunc* generated);
// The title-exit import thunk: the kernel export, then r3 = 0.
void TitleExitHook(rex::PPCContext& ctx, uint8_t* base, rex::PPCFunc* terminate_title);

// The local players' names, fixed at their first use: a 64-byte guest block of four 16-byte
// slots and which players have a custom name.
struct PlayerNames {
  uint32_t block = 0;
  std::array<bool, 4> custom{};
};
// From the four flag values; `allocate` gives 64 bytes of guest memory (0 when it cannot).
PlayerNames BuildPlayerNames(uint8_t* base, const std::array<std::string, 4>& values,
                             const std::function<uint32_t()>& allocate);
// Once per process, from the kit flags local_player_1_name to local_player_4_name and the
// guest system heap.
const PlayerNames& InitPlayerNames(uint8_t* base);

// r3 player index in, r3 guest address of the name out, for a custom name; else generated.
void PlayerNameHook(rex::PPCContext& ctx, uint8_t* base, rex::PPCFunc* generated);
// Mid-function: r31 a player record, r28 the player index. Copies a custom name's slot to the
// buffer at [record + 0x58] and its length to record + 0x50.
void CopyPlayerNameToRecord(uint64_t* r31, uint64_t* r28);

}  // namespace cvn::hooks
