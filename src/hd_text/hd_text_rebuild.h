// The rebuild of every font atlas of the first game's font archive at the atlas factor: the
// font list names each font's table and atlas; each atlas is enlarged and written back into its
// IGB archive, and the rebuilt archive's tail is built with them. All fonts or none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hd_text/hd_text_limits.h"
#include "hd_text/hd_text_upscale.h"
#include "hd_text/zip_archive.h"

namespace cvn::hd_text {

struct RebuiltAtlas {
  std::string texture;  // the font list's value, not the entry name
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t factor = 0;
  GlyphUpscaleStats stats;
};

struct RebuildResult {
  std::optional<zip::Overlay> overlay;  // only on success
  std::vector<RebuiltAtlas> atlases;
  std::string error;  // the first failure's message; empty on success
};

// "ui/fonts/" + data + ".xmlb" and "textures/fonts/" + texture + ".igb".
std::string FontTableEntryName(std::string_view data);
std::string FontTextureEntryName(std::string_view texture);

// Reads only through `reader`, on the calling thread, one font after the other; each atlas's
// enlargement is split across worker threads. An allocation failure propagates.
RebuildResult RebuildAtlases(const zip::RangeReader& reader, std::uint64_t archive_size,
                             std::string_view font_list_path, unsigned factor);

}  // namespace cvn::hd_text
