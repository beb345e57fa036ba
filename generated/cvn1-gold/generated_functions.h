// Stand-in generated code of the first game, gold edition: the declarations other units call.
#pragma once

#include <atomic>
#include <cstdint>

#include "rex/function_table.h"
#include "rex/ppc.h"

PPC_EXTERN_FUNC(sub_82120000);
PPC_EXTERN_FUNC(sub_82120040);
PPC_EXTERN_FUNC(sub_821201F8);

namespace cvn::generated {

// Sorted by guest address, ended by {0, 0}.
extern const rex::PPCFuncMapping kGuestFunctionTable[];

// Calls of the placeholder functions.
extern std::atomic<uint32_t> g_placeholder_calls;

}  // namespace cvn::generated
