// Helpers shared by the HD text tests: fixture atlases as AtlasImages, and PNG dumps of
// atlases for looking at them (test artifacts).
#pragma once

#include <stb/stb_image_write.h>

#include <filesystem>
#include <string>

#include "fixtures/font_archive.h"
#include "hd_text/hd_text_fonts.h"
#include "hd_text/hd_text_resample.h"

namespace cvn::hd_text::testing {

inline AtlasImage ToAtlasImage(const fixtures::FixtureAtlas& atlas) {
  AtlasImage image{atlas.width, atlas.height, AtlasPixels(std::size_t{atlas.width} * atlas.height)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const std::uint8_t* p = atlas.rgba.data() + i * 4;
    image.pixels[i] = PackRgba(p[0], p[1], p[2], p[3]);
  }
  return image;
}

inline FontTable ToFontTable(const fixtures::FixtureAtlas& atlas) {
  FontTable table{32, {}};
  const float w = static_cast<float>(atlas.width), h = static_cast<float>(atlas.height);
  for (const auto& g : atlas.glyphs) {
    table.glyphs.push_back({g.num, g.left / w, g.top / h, g.right / w, g.bottom / h,
                            static_cast<std::int32_t>(g.right - g.left), static_cast<std::int32_t>(g.bottom - g.top)});
  }
  return table;
}

inline std::filesystem::path ArtifactPath(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(CVN_TEST_ARTIFACT_DIR) / "hd_text";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir / name;
}

// Writes the atlas as an RGBA PNG among the test artifacts; true on success.
inline bool WritePng(const AtlasImage& image, const std::string& name) {
  if (image.width == 0 || image.height == 0) return false;
  return stbi_write_png(ArtifactPath(name).c_str(), static_cast<int>(image.width), static_cast<int>(image.height), 4,
                        image.pixels.data(), static_cast<int>(image.width * 4)) != 0;
}

}  // namespace cvn::hd_text::testing
