// The rule's fixture: the kit includes only itself.
#include "rex/ppc.h"
#include "qlx/widget.h"
