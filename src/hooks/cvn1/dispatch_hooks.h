// The exit-game menu item and its command, the gold build's jump-table dispatch, and the copy of
// a player's custom name into the text the game builds for a player slot.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "rex/ppc.h"

namespace cvn::cvn1 {

// One build's values for these hooks.
struct DispatchBuild {
  uint32_t menu_vtable;        // first word of the menu object the item is added to
  uint32_t option_name_word;   // guest word holding the address of an option name
  uint32_t option_name_marker;
  rex::PPCFunc* text_routine;  // r3 = a string member; returns its text in r3
  uint32_t dispatch_table;     // of the indirect tail call (gold build)
};

inline constexpr uint32_t kMaxMenuNodes = 256;
inline constexpr uint32_t kMaxAttributes = 64;
inline constexpr uint32_t kMenuTextLimit = 64;

// The first node from `node` on whose first "name" attribute is exactly `name`, or 0.
uint32_t FindNamedEntry(const uint8_t* base, uint32_t node, std::string_view name);
// The guest address of the value slot of `node`'s first attribute with key `key`, or 0.
uint32_t AttributeValueSlot(const uint8_t* base, uint32_t node, std::string_view key);
// 32 bytes: "EXIT GAME" at +0, "cvn_exit_game" at +16; 0 when `allocate` gives 0.
uint32_t AllocExitGameItem(uint8_t* base, const std::function<uint32_t()>& allocate);
// Made once per process in the guest system heap; 0 when that failed.
uint32_t ExitGameItem(uint8_t* base);

// r3 = menu object, r4 = first option node.
void ExitGameItemHook(rex::PPCContext& ctx, uint8_t* base, const DispatchBuild& build, rex::PPCFunc* generated);
// r3 = command object.
void MenuCommandHook(rex::PPCContext& ctx, uint8_t* base, const DispatchBuild& build, rex::PPCFunc* generated,
                     rex::PPCFunc* terminate_title);
// r4 = dispatch index.
void IndirectTailCallHook(rex::PPCContext& ctx, uint8_t* base, const DispatchBuild& build);
// Mid-function: r1 of the guest function that built the slot text at r1 + 0x50.
void CopyPlayerNameToStackBuffer(uint8_t* base, uint64_t* r1);

}  // namespace cvn::cvn1

// The generated code's call site of the player-name copy; the guest memory base comes from the
// kit's kernel state.
extern "C" void cvn_copy_player_name_to_stack_buffer(uint64_t* r1);
