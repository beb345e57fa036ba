// Stand-in generated code of the second game: its image record, its guest function table and
// placeholder functions. Hooked functions add their __imp__ bodies beside these.
#include <atomic>

#include "core/recompiled_image.h"
#include "generated_functions.h"

namespace cvn::generated {
// Calls of the placeholder functions, so tests can see the table reach them.
std::atomic<uint32_t> g_placeholder_calls{0};
}  // namespace cvn::generated

PPC_FUNC(sub_821F0000) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}

PPC_FUNC(sub_821F0040) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}

PPC_FUNC(sub_821F01F8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}

namespace cvn::generated {

const rex::PPCFuncMapping kGuestFunctionTable[] = {
    {0x821F0000, sub_821F0000},
    {0x821F0040, sub_821F0040},
    {0x821F01F8, sub_821F01F8},
    {0, nullptr},
};

}  // namespace cvn::generated

namespace cvn {

const RecompiledImage& GetRecompiledImage() {
  static const RecompiledImage image{
      rex::PPCImageInfo{0x821F0000, 0x8F2B70, 0x82000000, 0x1420000, generated::kGuestFunctionTable, 0, 0, 0},
      1,
      GameId::Cvn2,
  };
  return image;
}

}  // namespace cvn
