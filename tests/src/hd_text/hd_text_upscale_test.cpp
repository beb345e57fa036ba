/*
 * Paints small atlases in memory and checks how they are enlarged: how glyph coordinates turn into
 * pixel rectangles, which inputs are refused, how glyphs are sorted into kinds and which pixels
 * come out. Blank, Fill and TwoToneBlock make the image, GlyphAt describes a rectangle of it for a
 * FontTable, and the outcome is read from the returned image and from GlyphUpscaleStats. The last
 * test runs the same path over painted fixture fonts and writes PNGs of the atlases before and
 * after.
 */
#include "hd_text/hd_text_upscale.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "hd_text_test_util.h"

namespace {

using cvn::fixtures::FixtureFont;
using cvn::fixtures::kFixtureFill;
using cvn::fixtures::kFixtureOutline;
using cvn::fixtures::PaintFontAtlas;
using cvn::hd_text::AtlasImage;
using cvn::hd_text::AtlasPixels;
using cvn::hd_text::FontGlyph;
using cvn::hd_text::FontTable;
using cvn::hd_text::GlyphEdge;
using cvn::hd_text::GlyphRectOf;
using cvn::hd_text::GlyphUpscaleStats;
using cvn::hd_text::IconGlyph;
using cvn::hd_text::kMediumFontIcons;
using cvn::hd_text::PackRgba;
using cvn::hd_text::PixelA;
using cvn::hd_text::UpscaleFontAtlas;
using cvn::hd_text::testing::ToAtlasImage;
using cvn::hd_text::testing::ToFontTable;
using cvn::hd_text::testing::WritePng;

constexpr float kInf = std::numeric_limits<float>::infinity();
// The two tones the painted blocks use. The outline's blue (60) differs from its red and green
// (20), so swapped channels would show.
const std::uint32_t kFill = PackRgba(250, 250, 250, 255);
const std::uint32_t kOutline = PackRgba(20, 20, 60, 255);
const std::uint32_t kRed = PackRgba(255, 0, 0, 255);

AtlasImage Blank(std::uint32_t w, std::uint32_t h) { return AtlasImage{w, h, AtlasPixels(std::size_t{w} * h, 0)}; }

// x1 and y1 are exclusive, and nothing is clipped: the rectangle must lie inside the image.
void Fill(AtlasImage& a, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint32_t p) {
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) a.pixels[y * a.width + x] = p;
}

// A block with a 2-pixel outline ring around a fill at (x, y) of side `side`.
void TwoToneBlock(AtlasImage& a, std::uint32_t x, std::uint32_t y, std::uint32_t side) {
  // The whole square is painted as outline, then its inside is overwritten. Side 14 at 4 gives
  // outline from 4 to 17 and fill from 6 to 15; a side of 4 or less leaves no fill.
  Fill(a, x, y, x + side, y + side, kOutline);
  Fill(a, x + 2, y + 2, x + side - 2, y + side - 2, kFill);
}

// Turns pixel edges, right and bottom exclusive, into the fractions of the atlas that a FontGlyph
// holds: edge 24 of a 32-pixel atlas becomes 0.75.
FontGlyph GlyphAt(std::int32_t num, const AtlasImage& a, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                  std::uint32_t y1) {
  const float w = static_cast<float>(a.width), h = static_cast<float>(a.height);
  return FontGlyph{num, x0 / w, y0 / h, x1 / w, y1 / h, static_cast<std::int32_t>(x1 - x0),
                   static_cast<std::int32_t>(y1 - y0)};
}

// Halves round up: 0.125 of 4 is 0.5 and gives 1, where rounding to even would give 0. Clamping
// has to come first because converting infinity or 1e30 to an unsigned integer is undefined. NaN
// counts as 0.
TEST(GlyphRects, EdgesAreClampedBeforeRounding) {
  const struct {
    float coordinate;
    std::uint32_t side, edge;
  } cases[] = {{0, 100, 0},         {0.125f, 4, 1},     {0.375f, 4, 2},  {0.1f, 4, 0},  {-1, 100, 0},
               {2, 100, 100},       {kInf, 100, 100},   {-kInf, 100, 0}, {1e30f, 7, 7}, {-1e30f, 7, 0},
               {std::numeric_limits<float>::quiet_NaN(), 9, 0},          {0.999f, 8192, 8184}};
  for (const auto& c : cases) EXPECT_EQ(GlyphEdge(c.coordinate, c.side), c.edge) << c.coordinate << " of " << c.side;
  EXPECT_FALSE(GlyphRectOf(FontGlyph{1, 0.25f, 0, 0.26f, 1, 1, 1}, 10, 10));  // left and right both 3
  // Width and height differ, so an edge clamped to the wrong side would show.
  const auto all = GlyphRectOf(FontGlyph{1, -kInf, -5, kInf, 1e20f, 1, 1}, 10, 6);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->right, 10u);
  EXPECT_EQ(all->bottom, 6u);
}

TEST(UpscaleFontAtlas, RefusesWhatIsNotATwoToneAtlas) {
  AtlasImage good = Blank(32, 32);
  TwoToneBlock(good, 4, 4, 14);
  const FontTable empty{};
  // The unchanged atlas has to pass first; otherwise the refusals below would prove nothing. Null
  // stats are accepted.
  ASSERT_TRUE(UpscaleFontAtlas(good, empty, 2, {}, nullptr));

  AtlasImage wrong_count = good;
  wrong_count.pixels.pop_back();
  AtlasImage thin = Blank(32, 32);
  Fill(thin, 4, 4, 5, 20, kFill);  // one pixel wide: no interior pixel
  Fill(thin, 8, 4, 20, 5, kOutline);
  AtlasImage one_colour = Blank(32, 32);
  Fill(one_colour, 4, 4, 20, 20, kFill);
  AtlasImage only_icon = good;
  // The icon covers columns and rows 0 to 23 and so the whole block at 4 to 17, which leaves no
  // pixel to measure the tones from.
  const FontTable icon_table{32, {GlyphAt(0xA7, good, 0, 0, 24, 24)}};

  const struct {
    const char* name;
    const AtlasImage* atlas;
    std::uint32_t factor;
    const FontTable* table;
  } cases[] = {{"factor 0", &good, 0, &empty},
               {"zero width", nullptr, 2, &empty},
               {"pixel count", &wrong_count, 2, &empty},
               {"1-px strokes", &thin, 2, &empty},
               {"equal tones", &one_colour, 2, &empty},
               {"only icon pixels", &only_icon, 2, &icon_table}};
  // 0 x 32 needs no pixels, so the pixel count is right and the zero width is the one thing wrong.
  const AtlasImage zero{0, 32, {}};
  for (const auto& c : cases) {
    GlyphUpscaleStats stats;
    stats.two_tone_glyphs = 77;
    EXPECT_FALSE(UpscaleFontAtlas(c.atlas ? *c.atlas : zero, *c.table, c.factor, kMediumFontIcons, &stats)) << c.name;
    EXPECT_EQ(stats.two_tone_glyphs, 77u) << c.name;  // left as the caller set it
  }
}

TEST(UpscaleFontAtlas, DegenerateIconRectanglesAreIgnoredNotExcluded) {
  AtlasImage atlas = Blank(32, 32);
  TwoToneBlock(atlas, 4, 4, 14);
  const float w = 32;
  // An icon glyph over the block whose left and right round to the same column.
  const FontTable degenerate{32, {FontGlyph{0xA7, 10.2f / w, 0, 10.4f / w, 1, 1, 1}}};
  GlyphUpscaleStats stats;
  // 10.2 and 10.4 both round to 10, so the icon has no columns. It is neither counted nor cut out,
  // and the block is still there to measure.
  ASSERT_TRUE(UpscaleFontAtlas(atlas, degenerate, 2, kMediumFontIcons, &stats));
  EXPECT_EQ(stats.icon_glyphs, 0u);
  // With coordinates beyond the atlas the icon covers all of it and nothing is left to measure.
  const FontTable everything{32, {FontGlyph{0xA7, -kInf, -3, kInf, 40, 1, 1}}};
  EXPECT_FALSE(UpscaleFontAtlas(atlas, everything, 2, kMediumFontIcons, &stats));
  // With an empty icon list the same glyph is an ordinary one.
  ASSERT_TRUE(UpscaleFontAtlas(atlas, everything, 2, {}, &stats));
  EXPECT_EQ(stats.two_tone_glyphs, 1u);
}

// A glyph counts as coloured when ten times its off-tone pixels exceed its strongly opaque ones:
// 10 x 2 = 20 is not above 20, but 10 x 3 = 30 is.
TEST(UpscaleFontAtlas, TheColourTestBoundaryIsTenTimesOffTonePixels) {
  // n = 20 strongly opaque pixels in the glyph, m of them red.
  for (const auto& [red, colour] : {std::pair{2u, false}, std::pair{3u, true}}) {
    AtlasImage atlas = Blank(48, 32);
    // A plain two-tone glyph that gives the atlas its tones and is itself counted in both rounds.
    TwoToneBlock(atlas, 2, 2, 20);
    Fill(atlas, 30, 4, 34, 9, kFill);  // 4 x 5 = 20 pixels
    // Red replaces fill pixels, so the total stays at 20.
    for (std::uint32_t i = 0; i < red; ++i) atlas.pixels[4 * 48 + 30 + i] = kRed;
    // Both pixels lie inside the second glyph. If they counted, two reds would become 4 of 22, and
    // 40 > 22 would turn the first round into a colour glyph.
    atlas.pixels[10 * 48 + 31] = PackRgba(255, 0, 0, 200);  // alpha 200 is not counted
    atlas.pixels[10 * 48 + 32] = PackRgba(255, 0, 0, 200);
    const FontTable table{32, {GlyphAt(0x41, atlas, 2, 2, 22, 22), GlyphAt(0x42, atlas, 29, 3, 35, 11)}};
    GlyphUpscaleStats stats;
    ASSERT_TRUE(UpscaleFontAtlas(atlas, table, 2, {}, &stats));
    EXPECT_EQ(stats.colour_glyphs, colour ? 1u : 0u) << red;
    EXPECT_EQ(stats.two_tone_glyphs, colour ? 1u : 2u) << red;
  }
}

TEST(UpscaleFontAtlas, FillDeepInStrokesOutlineFarAwayAndTheTonesFound) {
  AtlasImage atlas = Blank(40, 40);
  TwoToneBlock(atlas, 4, 4, 20);
  for (std::uint32_t f : {1u, 2u, 4u}) {
    GlyphUpscaleStats stats;
    const auto out = UpscaleFontAtlas(atlas, FontTable{}, f, {}, &stats);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, 40 * f);
    ASSERT_EQ(out->height, 40 * f);
    // Pixel (14, 14) is the middle of the block, whose fill runs from 6 to 21.
    EXPECT_EQ(out->pixels[(14 * f) * out->width + 14 * f], kFill) << f;
    // Far from the block the pixel is transparent but keeps the outline's colour; it is not
    // transparent black.
    EXPECT_EQ(out->pixels[(36 * f) * out->width + 36 * f], PackRgba(20, 20, 60, 0)) << f;
    EXPECT_EQ(stats.fill_r, 250);
    EXPECT_EQ(stats.outline_b, 60);
    // The table is empty, so no glyph is counted, yet the tones are still found.
    EXPECT_EQ(stats.two_tone_glyphs + stats.icon_glyphs + stats.button_glyphs + stats.colour_glyphs, 0u);
  }
  // Factor 1 still passes through the crisp enlargement: a half-covered edge becomes crisp.
  AtlasImage soft = atlas;
  // A column of alpha 200 directly right of the block, which ends at column 23.
  Fill(soft, 24, 4, 25, 24, PackRgba(20, 20, 60, 200));
  const auto same_size = UpscaleFontAtlas(soft, FontTable{}, 1, {}, nullptr);
  ASSERT_TRUE(same_size);
  EXPECT_NE(PixelA(same_size->pixels[10 * 40 + 24]), 200);
}

TEST(UpscaleFontAtlas, FixtureAtlasesKeepTheirGlyphKinds) {
  for (const FixtureFont& font :
       {FixtureFont{.data = "m", .texture = "medium", .index = "medium", .width = 256, .height = 64, .icons = true, .seed = 2},
        FixtureFont{.data = "s", .texture = "small", .index = "small", .width = 128, .height = 64, .seed = 1}}) {
    const auto fixture = PaintFontAtlas(font);
    const AtlasImage atlas = ToAtlasImage(fixture);
    const FontTable table = ToFontTable(fixture);
    // Without an icon list no glyph of the small font can count as an icon or a button, hence the
    // zeros expected below.
    const std::span<const IconGlyph> icons = font.icons ? std::span<const IconGlyph>(kMediumFontIcons) : std::span<const IconGlyph>();
    EXPECT_TRUE(WritePng(atlas, "atlas_" + font.texture + "_before.png"));
    for (std::uint32_t f : {2u, 4u}) {
      GlyphUpscaleStats stats;
      const auto out = UpscaleFontAtlas(atlas, table, f, icons, &stats);
      ASSERT_TRUE(out) << font.texture;
      EXPECT_EQ(stats.fill_r, kFixtureFill[0]);
      EXPECT_EQ(stats.fill_b, kFixtureFill[2]);
      EXPECT_EQ(stats.outline_r, kFixtureOutline[0]);
      EXPECT_EQ(stats.outline_b, kFixtureOutline[2]);
      EXPECT_EQ(stats.button_glyphs, font.icons ? 4u : 0u);
      EXPECT_EQ(stats.icon_glyphs, font.icons ? 1u : 0u);
      EXPECT_EQ(stats.colour_glyphs, 1u);
      // The four kinds add up to the whole table; the 1 is the colour glyph.
      EXPECT_EQ(stats.two_tone_glyphs, table.glyphs.size() - stats.button_glyphs - stats.icon_glyphs - 1);
      EXPECT_TRUE(WritePng(*out, "atlas_" + font.texture + "_x" + std::to_string(f) + ".png"));
    }
  }
}

}  // namespace
