// The game's audio mixer callback runs on a guest thread of its own: the first call on each
// thread raises that thread's priority through the kit.
#pragma once

#include "rex/ppc.h"

namespace cvn::hooks {

// `symbol` names the hook in its log record ("sub_82A25E50").
void AudioRenderHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol, rex::PPCFunc* generated);

}  // namespace cvn::hooks
