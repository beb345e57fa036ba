// Stand-in generated code of the first game, gold edition: its image record, its guest function table and
// placeholder functions. Hooked functions add their __imp__ bodies beside these.
#include <atomic>

#include "core/recompiled_image.h"
#include "generated_functions.h"

namespace cvn::generated {
// Calls of the placeholder functions, so tests can see the table reach them.
std::atomic<uint32_t> g_placeholder_calls{0};
}  // namespace cvn::generated

PPC_FUNC(sub_82120000) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}

PPC_FUNC(sub_82120040) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}

PPC_FUNC(sub_821201F8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}

namespace cvn::generated {

const rex::PPCFuncMapping kGuestFunctionTable[] = {
    {0x82120000, sub_82120000},
    {0x82120040, sub_82120040},
    {0x821201F8, sub_821201F8},
    {0, nullptr},
};

}  // namespace cvn::generated

namespace cvn {

const RecompiledImage& GetRecompiledImage() {
  static const RecompiledImage image{
      rex::PPCImageInfo{0x82120000, 0x760ECC, 0x82000000, 0xD00000, generated::kGuestFunctionTable, 0, 0, 0},
      1,
      GameId::Cvn1Gold,
  };
  return image;
}

}  // namespace cvn
