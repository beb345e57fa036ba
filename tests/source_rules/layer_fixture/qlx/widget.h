// The rule's fixture: the toolkit includes only itself and the kit.
#include "rex/ppc.h"
#include "core/table.h"
