/*
 * Compiles the inline setter engine into one ordinary function that passes its arguments through
 * unchanged.
 */
#include "hooks/state_setter_table.h"

#include "hooks/state_setter_engine.h"

namespace cvn::hooks {

void RunStateSetter(rex::PPCContext& ctx, uint8_t* base, const StateSetterBuild& build, const SetterRow& row,
                    rex::PPCFunc* generated) {
  RunStateSetterInline(ctx, base, build, row, generated);
}

}  // namespace cvn::hooks
