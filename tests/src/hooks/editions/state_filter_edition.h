// What the shared redundant-state filter tests need of the edition their binary is linked with:
// its seven filtered setters (hook and generated body) and where its device keeps the filtered
// state. Each edition's folder defines kFilterEdition; the offsets are written out there, apart
// from the hooks' own build records: the tests lay the device out by them, so a slip in a
// record (an offset the hook reads that the game does not) shows as a mismatch.
#pragma once

#include "hooks/redundant_state_filters.h"
#include "rex/ppc.h"

namespace cvn::testing {

struct FilterFunction {
  rex::PPCFunc* hook;
  rex::PPCFunc* body;  // the stand-in generated setter
};

struct StateFilterEdition {
  FilterFunction declaration;
  FilterFunction vertex_shader;
  FilterFunction pixel_shader;
  FilterFunction stream;
  FilterFunction texture;
  FilterFunction vertex_constants;
  FilterFunction pixel_constants;
  cvn::hooks::StateFilterLayout device;
};

extern const StateFilterEdition kFilterEdition;

}  // namespace cvn::testing
