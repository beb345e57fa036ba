// The first game's hook switches: its four own switches, registered first and in this order,
// then the memory and Direct3D switches by the same code as the second game.
#pragma once

#include "hooks/hook_switch.h"

namespace cvn::cvn1 {

inline constexpr hooks::HookSwitchDefinition kNativeEngineMatrixAndTypeSwitch{
    "cvn_native_engine_matrix_and_type", "Run the engine matrix multiply, matrix copy and type check natively",
    false};
inline constexpr hooks::HookSwitchDefinition kLockfreeStringAndResourceRefsSwitch{
    "cvn_lockfree_string_and_resource_refs",
    "Update engine string, D3D resource and object list reference counts without the global lock", false};

struct Cvn1HookSwitches {
  hooks::HookSwitch lockfree_refcount{hooks::kLockfreeRefcountSwitch};
  hooks::HookSwitch native_engine_helpers{hooks::kNativeEngineHelpersSwitch};
  hooks::HookSwitch native_engine_matrix_and_type{kNativeEngineMatrixAndTypeSwitch};
  hooks::HookSwitch lockfree_string_and_resource_refs{kLockfreeStringAndResourceRefsSwitch};
  hooks::MemoryHookSwitches memory;
  hooks::D3dHookSwitches d3d;
};
extern Cvn1HookSwitches g_hook_switches;

}  // namespace cvn::cvn1
