/*
 * Checks how round button icons are measured, sampled and redrawn larger. An icon's opaque area
 * gives a centre and a scale, pixels at set distances from that centre give the face and letter
 * colours, and the drawing is made from those values. Sampling needs the result of a successful
 * measure, and when either step yields nothing the drawing has to match UpscaleColourGlyph pixel
 * for pixel. Distances are in icon units, which are atlas pixels divided by the measured scale s,
 * so the same radii serve any icon size and enlargement.
 */
#include "hd_text/hd_text_button_glyphs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "hd_text_test_util.h"

namespace {

using cvn::fixtures::FixtureAtlas;
using cvn::fixtures::PaintButtonIcon;
using cvn::hd_text::AtlasImage;
using cvn::hd_text::AtlasPixels;
using cvn::hd_text::ButtonLetterDistance;
using cvn::hd_text::ButtonMeasure;
using cvn::hd_text::DrawButtonGlyph;
using cvn::hd_text::GlyphRect;
using cvn::hd_text::MeasureButtonIcon;
using cvn::hd_text::PackRgba;
using cvn::hd_text::PixelA;
using cvn::hd_text::SampleButtonColours;
using cvn::hd_text::UpscaleColourGlyph;
using cvn::hd_text::testing::ToAtlasImage;
using cvn::hd_text::testing::WritePng;

constexpr std::uint32_t kCell = 32;

AtlasImage IconAtlas(int letter, float radius = kCell * 0.36f) {
  FixtureAtlas atlas{kCell, kCell, std::vector<std::uint8_t>(kCell * kCell * 4), {}};
  PaintButtonIcon(atlas, 0, 0, kCell, letter, radius);
  return ToAtlasImage(atlas);
}

AtlasImage Blank(std::uint32_t w, std::uint32_t h, std::uint32_t pixel = 0) {
  return AtlasImage{w, h, AtlasPixels(std::size_t{w} * h, pixel)};
}

TEST(ButtonMeasure, AreaBelowFiftyGoesToTheFallback) {
  // 49 opaque pixels plus one of alpha 230 (0.902) make an area of 49.9; alpha 255 makes 50.
  for (const auto& [last_alpha, measured] : {std::pair{230, false}, std::pair{255, true}}) {
    AtlasImage icon = Blank(10, 10);
    // These fill rows 0 to 3 and nine pixels of row 4. Pixel 49 completes the fifth row, so its
    // alpha alone decides between 49.9 and 50.
    for (int i = 0; i < 49; ++i) icon.pixels[i] = PackRgba(9, 9, 9, 255);
    icon.pixels[49] = PackRgba(9, 9, 9, static_cast<std::uint8_t>(last_alpha));
    const auto m = MeasureButtonIcon(icon, GlyphRect{0, 0, 10, 10});
    EXPECT_EQ(m.has_value(), measured) << last_alpha;
    if (m) {
      EXPECT_DOUBLE_EQ(m->area, 50.0);
      // The radius is that of a disc of equal area: sqrt(50 / pi) = 3.989 pixels, from which s =
      // (3.989 - 0.2) / 10.7 = 0.354 pixels per icon unit.
      EXPECT_NEAR(m->radius, std::sqrt(50.0 / 3.14159265), 1e-9);
      EXPECT_NEAR(m->s, (std::sqrt(50.0f / 3.14159265f) - 0.2f) / 10.7f, 1e-6f);
      EXPECT_FLOAT_EQ(m->cx, 5.0f);  // five full rows of ten
      EXPECT_FLOAT_EQ(m->cy, 2.5f);
    }
  }
  EXPECT_FALSE(MeasureButtonIcon(Blank(10, 10), GlyphRect{3, 3, 3, 8}));
  EXPECT_FALSE(MeasureButtonIcon(Blank(10, 10), GlyphRect{0, 0, 11, 10}));
}

// An icon of opaque pixels around a centre, s = 1; extra pixels are offsets from pixel (10, 10).
struct SampleCase {
  const char* name;
  int ring_only;   // pixels with 7 < d < 8.5 (ring, not disc)
  int disc_only;   // pixels with d < 4 (disc, not ring)
  std::vector<std::pair<std::pair<int, int>, std::uint8_t>> extra;  // offset, alpha
  bool sampled;
};

// Pixels are painted in row order until each count is used up. Nine ring pixels therefore all lie
// in the two topmost rows of the ring, which leaves the offsets in extra free to add a tenth.
AtlasImage SampleIcon(const SampleCase& c, float cx = 10.5f, float cy = 10.5f) {
  AtlasImage icon = Blank(22, 22);
  int ring = 0, disc = 0;
  for (int y = -10; y <= 10; ++y) {
    for (int x = -10; x <= 10; ++x) {
      const double d = std::hypot(x + 10.5 - cx, y + 10.5 - cy);
      std::uint32_t& p = icon.pixels[std::size_t(y + 10) * 22 + std::size_t(x + 10)];
      // The bands stop 0.05 short of the limits so that rounding cannot carry a counted pixel
      // across one. Pixels exactly on a limit come from extra.
      if (d > 7.05 && d < 8.45 && ring < c.ring_only) {
        p = PackRgba(120, 120, 120, 255), ++ring;
      } else if (d < 3.95 && disc < c.disc_only) {
        p = PackRgba(250, 250, 250, 255), ++disc;
      }
    }
  }
  for (const auto& [offset, alpha] : c.extra) {
    icon.pixels[std::size_t(offset.second + 10) * 22 + std::size_t(offset.first + 10)] = PackRgba(200, 0, 0, alpha);
  }
  return icon;
}

TEST(ButtonColours, RingAndDiscSampleThresholds) {
  // The limits under test are ten ring samples with 4 < d < 8.5 and twelve disc samples with d <
  // 7. Between 4 and 7 a pixel counts for both, so the offset (3, 3), at d = 4.24, can serve as
  // the tenth ring pixel.
  const std::vector<SampleCase> cases = {
      {"enough of both", 10, 12, {}, true},
      {"nine ring pixels", 9, 12, {}, false},
      {"d = 4 is no ring sample", 9, 12, {{{4, 0}, 255}}, false},
      {"d = 4.24 is a ring and disc sample", 9, 12, {{{3, 3}, 255}}, true},
      {"eleven disc pixels", 10, 11, {}, false},
      {"d = 7 is no disc sample", 10, 11, {{{7, 0}, 255}}, false},
      {"d = 5 is a disc sample", 10, 11, {{{5, 0}, 255}}, true},
      {"alpha 250 never samples", 9, 12, {{{3, 3}, 250}}, false},
      {"alpha 251 samples", 9, 12, {{{3, 3}, 251}}, true},
  };
  const ButtonMeasure m{0, 10.5f, 10.5f, 0, 1.0f};
  for (const SampleCase& c : cases) {
    EXPECT_EQ(SampleButtonColours(SampleIcon(c), GlyphRect{0, 0, 22, 22}, m).has_value(), c.sampled) << c.name;
  }
  // d = 8.5 exactly, around a centre on a pixel edge horizontally: pixel (18, 10).
  const ButtonMeasure edge{0, 10.0f, 10.5f, 0, 1.0f};
  const GlyphRect all{0, 0, 22, 22};
  EXPECT_FALSE(SampleButtonColours(SampleIcon({"d = 8.5", 9, 12, {{{8, 0}, 255}}, false}, 10.0f, 10.5f), all, edge));
  EXPECT_TRUE(SampleButtonColours(SampleIcon({"d = 7.5", 9, 12, {{{7, 0}, 255}}, true}, 10.0f, 10.5f), all, edge));
}

TEST(ButtonColours, FaceIsTheMiddleBandAndLetterTheMostColourful) {
  const AtlasImage icon = IconAtlas(0);
  const auto m = MeasureButtonIcon(icon, GlyphRect{0, 0, kCell, kCell});
  ASSERT_TRUE(m);
  EXPECT_NEAR(m->cx, 16.0f, 0.05f);
  EXPECT_NEAR(m->cy, 16.0f, 0.05f);
  const auto colours = SampleButtonColours(icon, GlyphRect{0, 0, kCell, kCell}, *m);
  ASSERT_TRUE(colours);
  EXPECT_NEAR(colours->face[0], 60, 1);  // the fixture's green face
  EXPECT_NEAR(colours->face[1], 170, 1);
  EXPECT_GT(colours->letter[0] + colours->letter[1] + colours->letter[2], 700);  // the light letter
}

// Points are in icon units from the button's centre, with y growing downwards like the pixel rows.
// A negative distance means inside a stroke.
TEST(ButtonLetters, SignedDistanceAtKnownPoints) {
  const struct {
    std::uint8_t letter;
    float x, y;
    bool inside;
  } points[] = {
      {0, 2.2f, -0.4f, true},  {0, 0, 1.2f, true},      {0, -4.0f, 5.0f, true},  {0, 0, 4.5f, false},
      {0, 8, 0, false},        {0, 0, -8, false},       {0, 0, -6.6f, false},    {1, -2.6f, 0, true},
      {1, 2.5f, -3.35f, true}, {1, 0.5f, -3.35f, false}, {1, -5, 0, false},      {1, 6, 0, false},
      {2, 0, -0.4f, true},     {2, 2.93f, 4, true},     {2, 0, 5, false},        {2, 5, -0.4f, false},
      {3, 0, 4, true},         {3, 2.1f, -3.3f, true},  {3, 0, 1.0f, true},     {3, 0, -5, false},
      {3, 4, 4, false},
  };
  for (const auto& p : points) {
    const float d = ButtonLetterDistance(p.letter, p.x, p.y);
    EXPECT_EQ(d < 0, p.inside) << int(p.letter) << " at " << p.x << "," << p.y << " d=" << d;
  }
  // A letter without a shape is this far from everywhere, so tests against small margins treat
  // each point as outside it.
  for (std::uint8_t none : {4, 5, 255}) EXPECT_EQ(ButtonLetterDistance(none, 0, 0), 1000000000.0f);
  // A box's distance is exact outside it: 2 units right of A's crossbar end, below the legs' reach.
  EXPECT_NEAR(ButtonLetterDistance(1, -2.6f - 1.65f - 2.0f, -0.4f), 2.0f, 1e-5f);
}

TEST(ButtonDrawing, AlphaDependsOnlyOnTheDistanceFromTheMeasuredCentre) {
  for (std::uint32_t f : {2u, 4u}) {
    const AtlasImage icon = IconAtlas(2);
    const GlyphRect rect{0, 0, kCell, kCell};
    const auto m = MeasureButtonIcon(icon, rect);
    ASSERT_TRUE(m);
    // The target starts with alpha 7, so a pixel that the drawing skips fails both the 255 check
    // and the 0 check.
    AtlasImage target = Blank(kCell * f, kCell * f, PackRgba(7, 7, 7, 7));
    DrawButtonGlyph(icon, target, f, rect, 2);
    // Target pixels per icon unit. The checks leave out half a target pixel on each side of the
    // edge at 10.7, where alpha may be partial. With a measured radius of 11.52 and f = 2, s is
    // 1.058 and sf is 2.116, so distances from 10.46 to 10.94 go unchecked.
    const float sf = m->s * static_cast<float>(f);
    int inside = 0, outside = 0;
    for (std::uint32_t j = 0; j < target.height; ++j) {
      for (std::uint32_t i = 0; i < target.width; ++i) {
        const float u = ((i + 0.5f) / f - m->cx) / m->s, v = ((j + 0.5f) / f - m->cy) / m->s;
        const float d = std::hypot(u, v);
        const std::uint8_t a = PixelA(target.pixels[j * target.width + i]);
        if (d < 10.7f - 0.5f / sf - 1e-3f) {
          EXPECT_EQ(a, 255) << i << "," << j;
          ++inside;
        }
        if (d > 10.7f + 0.5f / sf + 1e-3f) {
          EXPECT_EQ(a, 0) << i << "," << j;
          ++outside;
        }
      }
    }
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside, 100);
  }
}

TEST(ButtonDrawing, LettersAboveThreeDrawNoLetterAndTinyIconsFallBack) {
  const AtlasImage icon = IconAtlas(1);
  const GlyphRect rect{0, 0, kCell, kCell};
  auto draw = [&](std::uint8_t letter) {
    AtlasImage target = Blank(kCell * 2, kCell * 2);
    DrawButtonGlyph(icon, target, 2, rect, letter);
    return target.pixels;
  };
  EXPECT_EQ(draw(4), draw(200));
  EXPECT_NE(draw(4), draw(1));

  // An icon of area 30 is enlarged by UpscaleColourGlyph instead.
  AtlasImage tiny = Blank(8, 8);
  for (int i = 0; i < 30; ++i) tiny.pixels[i] = PackRgba(200, 30, 30, 255);
  AtlasImage drawn = Blank(32, 32, 5), colour = Blank(32, 32, 5);
  DrawButtonGlyph(tiny, drawn, 4, GlyphRect{0, 0, 8, 8}, 0);
  UpscaleColourGlyph(tiny, colour, 4, GlyphRect{0, 0, 8, 8});
  EXPECT_EQ(drawn.pixels, colour.pixels);
  // Too few samples (a thin ring of area above 50) falls back the same way.
  AtlasImage ring = Blank(24, 24);
  // The border has 92 opaque pixels, enough to be measured: the radius is sqrt(92 / pi) = 5.41 and
  // s = 0.487. The nearest border pixel is 11.5 pixels from the centre, or 23.6 icon units, far
  // beyond the ring limit of 8.5, so no colour can be sampled.
  for (std::uint32_t y = 0; y < 24; ++y)
    for (std::uint32_t x = 0; x < 24; ++x)
      if (x == 0 || y == 0 || x == 23 || y == 23) ring.pixels[y * 24 + x] = PackRgba(90, 90, 90, 255);
  AtlasImage a = Blank(48, 48), b = Blank(48, 48);
  DrawButtonGlyph(ring, a, 2, GlyphRect{0, 0, 24, 24}, 3);
  UpscaleColourGlyph(ring, b, 2, GlyphRect{0, 0, 24, 24});
  EXPECT_EQ(a.pixels, b.pixels);
}

// A pixel's colour with its brightness divided out: shading scales a colour, the hue stays.
std::array<float, 3> Hue(float r, float g, float b) {
  // The floor of 1 keeps black from dividing by zero. (40, 80, 40) and the darker (20, 40, 20)
  // both give (0.25, 0.5, 0.25).
  const float sum = std::max(r + g + b, 1.0f);
  return {r / sum, g / sum, b / sum};
}

float HueDistance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The four icons side by side, each redrawn in its own cell: inside the face, the pixels well
// inside the cell's letter take the letter's light colour and those clear of the letter, its
// outline and its drop shadow keep the face's colour (green, red, blue, yellow). A letter drawn in
// the wrong cell, or in the wrong place, fails. The sheets are kept as pictures for a look.
TEST(ButtonDrawing, EachLetterIsDrawnInItsShapeOverItsOwnFace) {
  for (std::uint32_t f : {2u, 4u}) {
    AtlasImage sheet = Blank(kCell * f * 4, kCell * f);
    AtlasImage source = Blank(kCell * 4, kCell);
    for (int letter = 0; letter < 4; ++letter) {
      const AtlasImage icon = IconAtlas(letter);
      for (std::uint32_t y = 0; y < kCell; ++y)
        for (std::uint32_t x = 0; x < kCell; ++x) source.pixels[y * source.width + letter * kCell + x] = icon.pixels[y * kCell + x];
    }
    for (std::uint8_t letter = 0; letter < 4; ++letter) {
      SCOPED_TRACE(::testing::Message() << "letter " << int(letter) << " at x" << f);
      const GlyphRect rect{letter * kCell, 0, (letter + 1u) * kCell, kCell};
      DrawButtonGlyph(source, sheet, f, rect, letter);
      const auto m = MeasureButtonIcon(source, rect);
      ASSERT_TRUE(m);
      const auto colours = SampleButtonColours(source, rect, *m);
      ASSERT_TRUE(colours);
      const auto face = Hue(colours->face[0], colours->face[1], colours->face[2]);
      const auto light = Hue(colours->letter[0], colours->letter[1], colours->letter[2]);
      const float pixel = 1.0f / (m->s * static_cast<float>(f));  // one target pixel in icon units
      int letter_pixels = 0, face_pixels = 0;
      for (std::uint32_t j = 0; j < kCell * f; ++j) {
        for (std::uint32_t i = 0; i < kCell * f; ++i) {
          // i and j count from the cell's own corner, and so do m->cx and m->cy. The cell's place
          // in the sheet enters only in the pixel index below.
          const float u = ((i + 0.5f) / f - m->cx) / m->s, v = ((j + 0.5f) / f - m->cy) / m->s;
          if (std::hypot(u, v) > 9.3f - 1.5f * pixel) continue;  // the rim
          float shadow = ButtonLetterDistance(letter, u, v);
          // The shadow is the letter moved along (-1, 1.2), to the left and down. Taking the
          // distance at the point moved back the other way, in four steps up to the full offset,
          // tells how near the whole swept shadow comes.
          for (float step = 0.25f; step <= 1.0f; step += 0.25f) {
            shadow = std::min(shadow, ButtonLetterDistance(letter, u + step, v - 1.2f * step));
          }
          const std::uint32_t p = sheet.pixels[j * sheet.width + letter * kCell * f + i];
          const auto hue = Hue(cvn::hd_text::PixelR(p), cvn::hd_text::PixelG(p), cvn::hd_text::PixelB(p));
          if (ButtonLetterDistance(letter, u, v) < -pixel) {
            EXPECT_LT(HueDistance(hue, light), HueDistance(hue, face)) << "inside the letter at " << i << "," << j;
            ++letter_pixels;
          } else if (ButtonLetterDistance(letter, u, v) > 0.3f + pixel && shadow > pixel) {
            // Here the point is past the 0.3 wide outline and clear of the shadow. Comparing two
            // distances avoids naming an exact colour, which shading would change.
            EXPECT_LT(HueDistance(hue, face), HueDistance(hue, light)) << "on the face at " << i << "," << j;
            ++face_pixels;
          }
        }
      }
      // The minimums grow with f squared, like the areas they count: 32 letter and 160 face pixels
      // at f = 2, 128 and 640 at f = 4. They fail a run whose margins left nothing to compare.
      EXPECT_GT(letter_pixels, int(8 * f * f));
      EXPECT_GT(face_pixels, int(40 * f * f));
    }
    EXPECT_TRUE(WritePng(sheet, "buttons_x" + std::to_string(f) + ".png"));
    if (f == 2) {
      EXPECT_TRUE(WritePng(source, "buttons_source.png"));
    }
  }
}

}  // namespace
