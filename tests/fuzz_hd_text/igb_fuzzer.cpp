// libFuzzer target: IGB archive reader, and the writer over every archive it accepts.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hd_text/hd_text_igb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> archive(data, size);
  const auto layout = cvn::hd_text::ParseIgbImage(archive);
  if (!layout) return 0;
  if (layout->image_offset + layout->image_size > size) __builtin_trap();
  // Rewrite at twice the width when that stays small, so the writer runs on odd layouts too.
  const std::uint64_t width = std::uint64_t{layout->width} * 2;
  const std::uint64_t bytes = width * layout->bytes_per_pixel * layout->height;
  if (width == 0 || width > 0xFFFFFFFF || bytes > (1u << 20)) return 0;
  const std::vector<std::uint8_t> pixels(bytes, 0xAB);
  const auto out = cvn::hd_text::ReplaceIgbImage(archive, static_cast<std::uint32_t>(width),
                                                 layout->height, pixels);
  if (!out) return 0;
  const auto again = cvn::hd_text::ParseIgbImage(*out);
  if (!again || again->width != width || again->image_size != bytes) __builtin_trap();
  return 0;
}
