// The base build's register save and restore routines that its profile-settings write calls.
#pragma once

#include "rex/ppc.h"

PPC_EXTERN_FUNC(sub_828269A8);  // __savegprlr_29
PPC_EXTERN_FUNC(sub_828269F8);  // __restgprlr_29
