// Register upload tests of either game: the packet-writer calls the hook and the reference
// body make, and the registers an upload starts from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rex/ppc.h"

namespace cvn::testing {

inline constexpr uint32_t kUploadStack = 0x7F000000;

// True when both runs asked the packet writer for the same space in the same order.
template <typename Call>
bool SameUploadCalls(const std::vector<Call>& a, const std::vector<Call>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].device != b[i].device || a[i].write_pointer != b[i].write_pointer ||
        a[i].first_register != b[i].first_register || a[i].source_minus_4 != b[i].source_minus_4 ||
        a[i].words != b[i].words || a[i].words_per_unit != b[i].words_per_unit) {
      return false;
    }
  }
  return true;
}

// r3 device, r4 mask, r5 first register, r6 source; r7 and r8 hold marks the upload must keep.
inline rex::PPCContext UploadContext(uint32_t device, uint64_t mask, uint32_t first_register, uint32_t source) {
  rex::PPCContext ctx;
  ctx.r1 = kUploadStack;
  ctx.r3 = device;
  ctx.r4 = mask;
  ctx.r5 = first_register;
  ctx.r6 = source;
  ctx.r7 = 0x7777;
  ctx.r8 = 0x8888;
  return ctx;
}

}  // namespace cvn::testing
