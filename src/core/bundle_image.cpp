// The bundle launcher carries no generated code: its image record is empty. The definition is
// weak so that a game program's edition hooks, which define the record of its edition, take
// its place; test binaries run as the bundle launcher.
#include "core/recompiled_image.h"

namespace cvn {

__attribute__((weak)) const RecompiledImage& GetRecompiledImage() {
  static const RecompiledImage image{};
  return image;
}

__attribute__((weak)) std::optional<uint32_t> StandInGuestEntry() { return std::nullopt; }

}  // namespace cvn
