// The bundle launcher carries no generated code: its image record is empty.
#include "recompiled_image.h"

namespace cvn {

const RecompiledImage& GetRecompiledImage() {
  static const RecompiledImage image{};
  return image;
}

}  // namespace cvn
