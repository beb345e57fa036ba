// The rule's fixture: generated code includes itself and the kit, never the host.
#include <fmt/format.h>

#include "../common/world.h"
#include "rex/ppc.h"
#include "hooks/host_hook.h"
#include <core/table.h>
#include "generated/../src/core/table.h"
