// The first game's own reader of its font archive: the font list, then per font its glyph table
// and its atlas image, all from the archive the file system serves (the host's rebuilt one when
// HD text is on). What it found goes to the log, one line per atlas; an archive it cannot read is
// an error the log says loudly, since the game would show no text. Its readers share no code with
// the host's, so a fault in the archive the host serves shows here even when the host's own
// reader would take it.
#pragma once

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "font_igb_reader.h"
#include "font_xmlb_reader.h"
#include "font_zip_reader.h"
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
                                      const fonts::Glyph& glyph) {
  // A fraction this far outside 0 to 1 lies outside any atlas, and must not reach the rounding.
  const auto plausible = [](float f) { return f >= -1.0f && f <= 2.0f; };
  if (!plausible(glyph.s) || !plausible(glyph.s2) || !plausible(glyph.t) || !plausible(glyph.t2)) return std::nullopt;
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
                                                       const std::vector<fonts::ZipEntry>& entries,
                                                       const std::string& name) {
  const fonts::ZipEntry* entry = fonts::FindZipEntry(entries, name);
  if (entry == nullptr) return std::nullopt;
  return fonts::ReadZipEntry(archive, *entry);
}

inline FontAtlasSeen ReadAtlas(std::span<const uint8_t> archive, const std::vector<fonts::ZipEntry>& entries,
                               const fonts::FontListed& font, std::string& error) {
  FontAtlasSeen seen{.texture = "textures/fonts/" + font.texture + ".igb"};
  const auto table_bytes = ArchiveEntry(archive, entries, "ui/fonts/" + font.data + ".xmlb");
  const std::optional<std::vector<fonts::Glyph>> glyphs =
      table_bytes ? fonts::ReadGlyphTable(*table_bytes) : std::nullopt;
  const auto atlas_bytes = ArchiveEntry(archive, entries, seen.texture);
  const std::optional<fonts::AtlasImage> image =
      atlas_bytes ? fonts::IgbAtlasReader(*atlas_bytes).Image() : std::nullopt;
  if (!glyphs || !image || image->bytes_per_pixel != 4 ||
      !fonts::Fits(atlas_bytes->size(), image->pixels_at, image->image_size)) {
    error = fmt::format("{} or its glyph table does not read", seen.texture);
    return seen;
  }
  seen.width = image->width;
  seen.height = image->height;
  seen.glyphs = glyphs->size();
  const std::span<const uint8_t> pixels(atlas_bytes->data() + image->pixels_at, image->image_size);
  for (const fonts::Glyph& glyph : *glyphs) {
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
  const std::optional<std::vector<fonts::ZipEntry>> entries = fonts::ReadZipDirectory(archive);
  if (!entries) {
    seen.error = "no ZIP directory";
    return seen;
  }
  const auto list_bytes = ArchiveEntry(archive, *entries, "ui/fonts/fonts_360_HD.xmlb");
  const auto listed = list_bytes ? fonts::ReadFontList(*list_bytes) : std::nullopt;
  if (!listed || listed->empty()) {
    seen.error = "no font list";
    return seen;
  }
  for (const fonts::FontListed& font : *listed) {
    seen.atlases.push_back(ReadAtlas(archive, *entries, font, seen.error));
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
