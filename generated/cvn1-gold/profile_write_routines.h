// The gold build's register save and restore routines that its profile-settings write calls.
#pragma once

#include "rex/ppc.h"

PPC_EXTERN_FUNC(sub_82855D68);  // __savegprlr_29
PPC_EXTERN_FUNC(sub_82855DB8);  // __restgprlr_29
