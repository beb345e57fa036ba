// The second game's program record: the image its generated code brings, and its own game.
#include "core/recompiled_image.h"
#include "generated/cvn2/generated_functions.h"

namespace cvn {

const RecompiledImage& GetRecompiledImage() {
  return EditionRecord<generated::kImageInfo, GameId::Cvn2, generated::kGeneratedBodies>();
}

std::optional<uint32_t> StandInGuestEntry() { return generated::kStandInEntry; }

}  // namespace cvn
