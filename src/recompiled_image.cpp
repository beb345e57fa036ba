// Programs define GetRecompiledImage: the game programs in their edition's generated code, the
// bundle launcher in bundle_image.cpp. Binaries that carry neither, such as the application's
// test programs, get the empty record of a program without generated code from this weak
// default; any program's own definition replaces it at link time.
#include "recompiled_image.h"

namespace cvn {

__attribute__((weak)) const RecompiledImage& GetRecompiledImage() {
  static const RecompiledImage image{};
  return image;
}

}  // namespace cvn
