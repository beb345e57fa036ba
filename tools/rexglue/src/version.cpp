/*
 * Supplies the version text as a string literal, valid for the whole run.
 */
#include "rex/version.h"

namespace rex {
const char* KitVersion() { return "rexglue-standin 0.1"; }
}  // namespace rex
