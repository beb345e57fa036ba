// The rule's fixture: a host hook may include generated code, the toolkit and the kit.
#include "generated/game/frame.h"
#include "qlx/widget.h"
#include "rex/ppc.h"
#include "core/table.h"
#include "fixtures/disc.h"
