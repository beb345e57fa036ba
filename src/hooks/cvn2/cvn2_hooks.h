// The second game's hook switches and its per-build values of the shared hook families.
#pragma once

#include "hooks/engine_hooks.h"
#include "hooks/hook_switch.h"
#include "hooks/memory_hooks.h"

namespace cvn::cvn2 {

// Registered at static initialisation, in this order: the engine switches, the memory switch,
// the Direct3D switches.
struct Cvn2HookSwitches {
  hooks::HookSwitch lockfree_refcount{hooks::kLockfreeRefcountSwitch};
  hooks::HookSwitch native_engine_helpers{hooks::kNativeEngineHelpersSwitch};
  hooks::MemoryHookSwitches memory;
  hooks::D3dHookSwitches d3d;
};
extern Cvn2HookSwitches g_hook_switches;

extern const hooks::MemoryHookBuild kMemoryHookBuild;
extern const hooks::EngineHookBuild kEngineHookBuild;

}  // namespace cvn::cvn2
