/*
 * Defines the switch object whose members the build records point to.
 */
#include "hooks/cvn2/cvn2_hooks.h"

namespace cvn::cvn2 {

Cvn2HookSwitches g_hook_switches;

}  // namespace cvn::cvn2
