// The first game's own reader of its font archive: the font list, then per font its glyph table
// and its atlas image, all from the archive the file system serves (the host's rebuilt one when
// HD text is on). What it found goes to the log, one line per atlas; an archive it cannot read is
// an error the log says loudly, since the game would show no text.
#pragma once

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "hd_text/hd_text_fonts.h"
#include "hd_text/hd_text_igb.h"
#include "hd_text/zip_archive.h"
#include "rex/logging.h"

namespace cvn::generated::frame {

struct FontAtlasSeen {
  std::string texture;
  uint32_t width = 0, height = 0;
  size_t glyphs = 0;
  size_t drawn = 0;  // glyphs whose rectangle in the atlas holds a visible pixel
};

struct FontArchiveSeen {
  std::vector<FontAtlasSeen> atlases;
  std::string error;  // empty when the archive reads as the game needs it
};

// Whether the glyph's rectangle (texture coordinates over the atlas, row 0 of the picture at the
// bottom) lies inside the atlas and holds a pixel that is not transparent.
inline std::optional<bool> GlyphDrawn(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, uint32_t stride,
                                      const hd_text::FontGlyph& glyph) {
  const auto column = [&](float s) { return std::lround(double(s) * width); };
  const auto row = [&](float t) { return std::lround(double(t) * height); };
  const long left = column(glyph.s), right = column(glyph.s2), top = row(glyph.t), bottom = row(glyph.t2);
  if (left < 0 || top < 0 || right > long(width) || bottom > long(height) || left >= right || top >= bottom) {
    return std::nullopt;
  }
  for (long y = top; y < bottom; ++y) {
    const size_t line = size_t(height - 1 - y) * stride;  // stored bottom row first
    for (long x = left; x < right; ++x) {
      if (pixels[line + 4 * size_t(x) + 3] != 0) return true;
    }
  }
  return false;
}

inline std::optional<std::vector<uint8_t>> ArchiveEntry(std::span<const uint8_t> archive,
                                                       const std::vector<zip::CentralEntry>& entries,
                                                       const std::string& name) {
  const zip::CentralEntry* entry = zip::FindEntry(entries, name);
  if (entry == nullptr) return std::nullopt;
  const zip::RangeReader reader = zip::MemoryRangeReader(archive);
  return zip::ReadEntry(reader, *entry);
}

inline FontAtlasSeen ReadAtlas(std::span<const uint8_t> archive, const std::vector<zip::CentralEntry>& entries,
                               const hd_text::FontFileEntry& font, std::string& error) {
  FontAtlasSeen seen{.texture = "textures/fonts/" + font.texture + ".igb"};
  const auto table_bytes = ArchiveEntry(archive, entries, "ui/fonts/" + font.data + ".xmlb");
  const std::optional<hd_text::FontTable> table =
      table_bytes ? hd_text::ParseFontTable(*table_bytes) : std::nullopt;
  const auto atlas_bytes = ArchiveEntry(archive, entries, seen.texture);
  const std::optional<hd_text::IgbImageLayout> image =
      atlas_bytes ? hd_text::ParseIgbImage(*atlas_bytes) : std::nullopt;
  if (!table || !image || image->bytes_per_pixel != 4 ||
      image->image_offset + uint64_t(image->stride) * image->height > atlas_bytes->size()) {
    error = fmt::format("{} or its glyph table does not read", seen.texture);
    return seen;
  }
  seen.width = image->width;
  seen.height = image->height;
  seen.glyphs = table->glyphs.size();
  const std::span<const uint8_t> pixels(atlas_bytes->data() + image->image_offset, size_t(image->stride) * image->height);
  for (const hd_text::FontGlyph& glyph : table->glyphs) {
    const std::optional<bool> drawn = GlyphDrawn(pixels, image->width, image->height, image->stride, glyph);
    if (!drawn) {
      error = fmt::format("glyph {} of {} lies outside its {}x{} atlas", glyph.num, seen.texture, image->width, image->height);
      return seen;
    }
    seen.drawn += *drawn ? 1 : 0;
  }
  return seen;
}

inline FontArchiveSeen ReadFontArchiveContents(std::span<const uint8_t> archive) {
  FontArchiveSeen seen;
  const zip::RangeReader reader = zip::MemoryRangeReader(archive);
  const std::optional<zip::CentralDirectory> directory = zip::ReadCentralDirectory(reader, archive.size());
  if (!directory) {
    seen.error = "no ZIP directory";
    return seen;
  }
  const auto list_bytes = ArchiveEntry(archive, directory->entries, "ui/fonts/fonts_360_HD.xmlb");
  const auto fonts = list_bytes ? hd_text::ParseFontList(*list_bytes) : std::nullopt;
  if (!fonts || fonts->empty()) {
    seen.error = "no font list";
    return seen;
  }
  for (const hd_text::FontFileEntry& font : *fonts) {
    seen.atlases.push_back(ReadAtlas(archive, directory->entries, font, seen.error));
    if (!seen.error.empty()) break;
  }
  return seen;
}

inline void LogFontArchiveContents(const std::string& name, std::span<const uint8_t> archive) {
  const FontArchiveSeen seen = ReadFontArchiveContents(archive);
  for (const FontAtlasSeen& atlas : seen.atlases) {
    if (atlas.width == 0) continue;
    REXLOG_INFO("core", "Font atlas read: {} {}x{} | {} glyphs | {} drawn", atlas.texture, atlas.width, atlas.height,
                atlas.glyphs, atlas.drawn);
  }
  if (!seen.error.empty()) {
    REXLOG_ERROR("core", "FONT ARCHIVE DOES NOT PARSE: {}: {}; the game has no text", name, seen.error);
    return;
  }
  REXLOG_INFO("core", "Font archive parsed: {} | {} atlases", name, seen.atlases.size());
}

}  // namespace cvn::generated::frame
