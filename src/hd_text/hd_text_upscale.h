// Two-tone enlargement of one font atlas: the glyphs' fill and outline colours are found, every
// pixel is split into coverage and a position between the two tones, both planes are enlarged
// with crisp edges and recombined; glyphs of other colours and icons keep their own colours, and
// the face-button icons are drawn anew.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hd_text/hd_text_fonts.h"
#include "hd_text/hd_text_resample.h"

namespace cvn::hd_text {

struct IconGlyph {
  std::uint32_t code = 0;
  std::uint8_t letter = 0;  // letter shape for DrawButtonGlyph
  std::uint8_t drawn = 0;   // 1: a face button drawn anew
  std::uint8_t reserved[2] = {0, 0};
};
static_assert(sizeof(IconGlyph) == 8);

// The icons of the font whose index is "medium": four face buttons, then icons kept as they are.
extern const std::array<IconGlyph, 30> kMediumFontIcons;

struct GlyphUpscaleStats {
  float outline_r = 0;
  float outline_g = 0;
  float outline_b = 0;
  float fill_r = 0;
  float fill_g = 0;
  float fill_b = 0;
  std::uint64_t two_tone_glyphs = 0;
  std::uint64_t icon_glyphs = 0;
  std::uint64_t button_glyphs = 0;
  std::uint64_t colour_glyphs = 0;
};

// A texture coordinate times the atlas side, clamped to 0 ... side before rounding (halves away
// from zero), so infinite or huge coordinates land on the edge.
std::uint32_t GlyphEdge(float coordinate, std::uint32_t side);
// The glyph's rectangle; empty when it holds no pixel.
std::optional<GlyphRect> GlyphRectOf(const FontGlyph& glyph, std::uint32_t width, std::uint32_t height);

// The atlas enlarged by `factor`, or nothing when the input is not an atlas of this size, no
// opaque interior or edge pixel lies outside the icons, or the two tones are one colour. The
// statistics are written only with a result.
std::optional<AtlasImage> UpscaleFontAtlas(const AtlasImage& atlas, const FontTable& table, std::uint32_t factor,
                                           std::span<const IconGlyph> icons, GlyphUpscaleStats* stats);

}  // namespace cvn::hd_text
