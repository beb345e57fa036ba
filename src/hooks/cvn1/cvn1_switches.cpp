/*
 * Holds the single definition of the switch set that the header declares extern.
 */
#include "hooks/cvn1/cvn1_switches.h"

namespace cvn::cvn1 {

Cvn1HookSwitches g_hook_switches;

}  // namespace cvn::cvn1
