/*
 * Checks the arithmetic behind enlarged atlases: rounding to bytes, the row order of stored
 * pixels, the cubic and sharp plane filters, and colour glyphs. Input planes come from a formula
 * or from a repeatable noise sequence, are enlarged by a whole factor, and are held against values
 * worked out by hand, against a symmetry, or against a second route to the same result.
 * Comparisons are exact where two routes must agree bit for bit and allow a tolerance where float
 * rounding enters. Lower-case x counts source columns and capital X counts enlarged ones.
 */
#include "hd_text/hd_text_resample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using cvn::hd_text::AtlasImage;
using cvn::hd_text::AtlasPixels;
using cvn::hd_text::FloatPlane;
using cvn::hd_text::GlyphRect;
using cvn::hd_text::LoadAtlasImage;
using cvn::hd_text::MakeCubicPhases;
using cvn::hd_text::PackRgba;
using cvn::hd_text::PlaneValues;
using cvn::hd_text::PixelA;
using cvn::hd_text::RoundToByte;
using cvn::hd_text::SharpStripScratch;
using cvn::hd_text::StoreAtlasImage;
using cvn::hd_text::UpscaleColourGlyph;
using cvn::hd_text::UpscaleCubicPlane;
using cvn::hd_text::UpscaleSharpPlane;
using cvn::hd_text::UpscaleSharpRows;

// Fills the plane row by row with f(x, y). The parameter is a plain function pointer, so a lambda
// passed here cannot capture anything.
FloatPlane PlaneOf(std::uint32_t w, std::uint32_t h, float (*f)(std::uint32_t, std::uint32_t)) {
  FloatPlane p{w, h, PlaneValues(std::size_t{w} * h)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) p.values[std::size_t{y} * w + x] = f(x, y);
  return p;
}

// Each call starts from the same seed, so a plane of a given size is the same in every run. The
// unsigned product wraps at 32 bits by design of the language.
FloatPlane Noise(std::uint32_t w, std::uint32_t h) {
  FloatPlane p{w, h, PlaneValues(std::size_t{w} * h)};
  std::uint32_t s = 12345;
  for (float& v : p.values) {
    s = s * 1664525u + 1013904223u;
    // The upper 24 bits fit a float exactly, and dividing by 2^24 keeps the value at or above 0
    // and below 1. The first step leaves s = 87628868, which gives 342300 / 16777216, about
    // 0.0204.
    v = static_cast<float>(s >> 8) / 16777216.0f;
  }
  return p;
}

// Halves go up, so 254.5 becomes 255 where rounding to even would give 254. Values out of range,
// infinities included, are clamped, and NaN becomes 0; a direct cast of those to an integer would
// be undefined.
TEST(RoundToByte, Table) {
  const struct {
    float in;
    int out;
  } cases[] = {{0, 0},       {0.49f, 0},  {0.5f, 1},     {1.49f, 1},   {254.49f, 254},
               {254.5f, 255}, {255, 255}, {255.2f, 255}, {300, 255},   {-3, 0},
               {-0.0f, 0},    {std::numeric_limits<float>::infinity(), 255},
               {-std::numeric_limits<float>::infinity(), 0},   {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(RoundToByte(c.in), c.out) << c.in;
}

TEST(AtlasImageStorage, RowsAreStoredBottomFirstAndRoundTrip) {
  // The 1 x 2 example: stored P then Q loads with Q in row 0.
  const std::vector<std::uint8_t> stored = {1, 2, 3, 4, 5, 6, 7, 8};
  const AtlasImage image = LoadAtlasImage(1, 2, stored);
  ASSERT_EQ(image.pixels.size(), 2u);
  EXPECT_EQ(image.pixels[0], PackRgba(5, 6, 7, 8));
  EXPECT_EQ(image.pixels[1], PackRgba(1, 2, 3, 4));
  EXPECT_EQ(StoreAtlasImage(image), stored);

  std::vector<std::uint8_t> big(7 * 5 * 4);
  // The step 37 is odd, so the 140 bytes all differ modulo 256 and a swapped row or channel cannot
  // go unnoticed.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 37 + 11);
  EXPECT_EQ(StoreAtlasImage(LoadAtlasImage(7, 5, big)), big);
  // An odd height has a middle row that stays in place, an even one has none, and a single row has
  // nothing to swap.
  for (std::uint32_t height : {5u, 4u, 1u}) {
    AtlasImage image = LoadAtlasImage(7, height, big);
    // The copying store has to run first, because the in-place one may reorder the image's own
    // pixels.
    const std::vector<std::uint8_t> stored = StoreAtlasImage(image);
    const auto in_place = cvn::hd_text::StoreAtlasImageInPlace(image);
    EXPECT_EQ(std::vector<std::uint8_t>(in_place.begin(), in_place.end()), stored) << height;
  }
  // A zero width or height gives an empty image even though bytes are supplied.
  EXPECT_TRUE(LoadAtlasImage(0, 5, big).pixels.empty());
  EXPECT_TRUE(StoreAtlasImage(LoadAtlasImage(3, 0, big)).empty());
}

TEST(CubicPlane, PhasesAreNormalisedAndFactorOneIsIdentity) {
  for (std::uint32_t f : {1u, 2u, 3u, 4u, 7u}) {
    for (const auto& p : MakeCubicPhases(f)) {
      EXPECT_NEAR(p.weights[0] + p.weights[1] + p.weights[2] + p.weights[3], 1.0f, 1e-6f);
      // The offset leads from the source pixel to the first of four taps. At factor 2, output
      // column 0 lies at source -0.25, between pixels -1 and 0, so its taps start at -2; column 1
      // lies at 0.25 and starts at -1.
      EXPECT_TRUE(p.offset == -2 || p.offset == -1) << p.offset;
    }
  }
  const auto one = MakeCubicPhases(1);
  // Offset -1 plus tap 1 is the pixel itself, with the full weight, which is why the comparison
  // below can be exact.
  EXPECT_EQ(one[0].offset, -1);
  EXPECT_EQ(one[0].weights[1], 1.0f);
  EXPECT_EQ(one[0].weights[0], 0.0f);
  const FloatPlane in = Noise(9, 6);
  EXPECT_EQ(UpscaleCubicPlane(in, 1).values, in.values);
}

TEST(CubicPlane, ConstantStaysConstantAndRampsAreReproducedInTheInterior) {
  for (std::uint32_t f : {2u, 3u, 4u}) {
    const FloatPlane c = UpscaleCubicPlane(PlaneOf(5, 4, [](std::uint32_t, std::uint32_t) { return 0.3f; }), f);
    ASSERT_EQ(c.width, 5 * f);
    ASSERT_EQ(c.height, 4 * f);
    for (float v : c.values) EXPECT_NEAR(v, 0.3f, 1e-6f);

    // in(x) = 2x + 1 sampled at pixel centres: out(X) = 2((X + 0.5) / F - 0.5) + 1 away from edges.
    const FloatPlane ramp = UpscaleCubicPlane(
        PlaneOf(12, 3, [](std::uint32_t x, std::uint32_t) { return 2.0f * static_cast<float>(x) + 1.0f; }), f);
    // Two source pixels are left out at each end, where repeated border pixels bend the ramp. At F
    // = 2, X = 4 lies at source 1.75 and must give 2 * 1.75 + 1 = 4.5.
    for (std::uint32_t X = 2 * f; X < (12 - 2) * f; ++X) {
      const float expected = 2.0f * ((static_cast<float>(X) + 0.5f) / static_cast<float>(f) - 0.5f) + 1.0f;
      EXPECT_NEAR(ramp.at(X, 1), expected, 1e-4f) << "F=" << f << " X=" << X;
    }
  }
}

TEST(CubicPlane, MirrorSymmetryAndBorderRepetition) {
  // A plane symmetric left-right comes back symmetric.
  const FloatPlane sym = PlaneOf(6, 2, [](std::uint32_t x, std::uint32_t) {
    const float t[] = {0.1f, 0.9f, 0.4f, 0.4f, 0.9f, 0.1f};
    return t[x];
  });
  const FloatPlane out = UpscaleCubicPlane(sym, 4);
  for (std::uint32_t X = 0; X < out.width; ++X) EXPECT_NEAR(out.at(X, 3), out.at(out.width - 1 - X, 3), 1e-6f);

  // Clamped edges: a plane of one column repeated behaves as if the border pixels went on.
  const FloatPlane edge = PlaneOf(3, 3, [](std::uint32_t x, std::uint32_t) { return x == 0 ? 1.0f : 0.0f; });
  const FloatPlane wide = PlaneOf(5, 3, [](std::uint32_t x, std::uint32_t) { return x <= 2 ? 1.0f : 0.0f; });
  const FloatPlane a = UpscaleCubicPlane(edge, 2), b = UpscaleCubicPlane(wide, 2);
  // Column 2 of the wide plane matches column 0 of the narrow one, and two source columns are four
  // output columns at factor 2. The two extra columns hold what clamping should supply.
  for (std::uint32_t X = 0; X < a.width; ++X) EXPECT_NEAR(a.at(X, 2), b.at(X + 4, 2), 1e-6f) << X;
}

TEST(SharpPlane, ConstantPlanesGoToOneOrZeroAroundTheHalf) {
  // The gradient of a constant is 0, so the floor 0.0001 applies: 0.00005 off the half is the edge.
  const struct {
    float value;
    // With the distance from the half divided by the floor, 0.50006 gives 0.5 + 0.6 = 1.1, cut to
    // 1. At 0.50005 the sum is 1 only up to float rounding, so the cases on the edge get a small
    // range.
    float low, high;
  } cases[] = {{0.50006f, 1, 1}, {0.9f, 1, 1}, {0.49994f, 0, 0}, {0.1f, 0, 0},
               {0.50005f, 0.99f, 1}, {0.49995f, 0, 0.01f}, {0.5f, 0.49f, 0.51f}};
  for (std::uint32_t f : {1u, 2u, 4u}) {
    for (const auto& c : cases) {
      FloatPlane in{4, 3, PlaneValues(12, c.value)};
      for (float v : UpscaleSharpPlane(in, f).values) {
        EXPECT_GE(v, c.low) << c.value << " F=" << f;
        EXPECT_LE(v, c.high) << c.value << " F=" << f;
      }
    }
  }
}

TEST(SharpPlane, ValuesStayInRangeAndEdgesBecomeOnePixelRamps) {
  // A hard vertical edge at x = 4 of an 8-wide plane.
  const FloatPlane step = PlaneOf(8, 1, [](std::uint32_t x, std::uint32_t) { return x < 4 ? 1.0f : 0.0f; });
  for (std::uint32_t f : {2u, 4u}) {
    const FloatPlane out = UpscaleSharpPlane(step, f);
    ASSERT_EQ(out.height, f);
    std::uint32_t partial = 0;
    for (std::uint32_t X = 0; X < out.width; ++X) {
      const float v = out.at(X, 0);
      ASSERT_GE(v, 0.0f);
      ASSERT_LE(v, 1.0f);
      if (v > 0.01f && v < 0.99f) ++partial;
      // One source pixel away from the edge the result must be exactly 1 or 0. At F = 4 the edge
      // lies between columns 15 and 16, so only columns 12 to 19 may hold anything in between.
      if (X < 3 * f) {
        EXPECT_EQ(v, 1.0f) << X;
      }
      if (X >= 5 * f) {
        EXPECT_EQ(v, 0.0f) << X;
      }
    }
    EXPECT_LE(partial, 2u) << "F=" << f;  // the ramp is about one output pixel wide
    // Single row: no vertical gradient, and every row of the result is the same.
    for (std::uint32_t y = 1; y < out.height; ++y)
      for (std::uint32_t X = 0; X < out.width; ++X) EXPECT_EQ(out.at(X, y), out.at(X, 0));
  }
  // Noise has no clean edges, so this holds the range for arbitrary gradients.
  for (float v : UpscaleSharpPlane(Noise(11, 7), 3).values) {
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
  }
}

// The rebuild enlarges an atlas strip by strip; each strip recomputes the rows its blur and ramp
// reach beyond it. Strips of every height, from one row to taller than the blur's reach, must
// give the whole plane's values bit for bit, with one scratch reused across strips and factors.
TEST(SharpPlane, StripsGiveTheWholePlanesValues) {
  SharpStripScratch scratch;
  const FloatPlane stripes =
      PlaneOf(9, 17, [](std::uint32_t x, std::uint32_t y) { return (x + y) % 5 < 2 ? 1.0f : 0.0f; });
  // The small planes are lower than the taller strips and meet both borders at once. Going from 1
  // x 1 to 9 x 17 and back to 13 x 9 at the next factor makes the scratch serve changing sizes.
  const FloatPlane planes[] = {Noise(13, 9), Noise(3, 2), Noise(1, 1), stripes};
  for (std::uint32_t f : {1u, 2u, 3u, 4u}) {
    for (const FloatPlane& in : planes) {
      const FloatPlane whole = UpscaleSharpPlane(in, f);
      for (std::uint32_t strip : {1u, 2u, 5u, 8u, 40u, whole.height}) {
        // -1 lies outside the filter's range, so a row that no strip wrote cannot pass as a
        // result.
        std::vector<float> rows(whole.values.size(), -1.0f);
        for (std::uint32_t first = 0; first < whole.height; first += strip) {
          const std::uint32_t last = std::min(whole.height, first + strip);
          // The output pointer is that of the strip's own first row, and last is exclusive. A
          // height of 18 in strips of 5 runs 0-5, 5-10, 10-15 and 15-18.
          UpscaleSharpRows(in, f, first, last, scratch, rows.data() + std::size_t{first} * whole.width);
        }
        ASSERT_EQ(rows, std::vector<float>(whole.values.begin(), whole.values.end()))
            << in.width << "x" << in.height << " F=" << f << " strips of " << strip;
      }
    }
  }
}

TEST(ColourGlyph, WritesOnlyItsRectangleKeepsColourAndClearsTransparentAreas) {
  AtlasImage source{6, 4, AtlasPixels(24, PackRgba(200, 10, 10, 255))};
  // Columns 0-2: transparent; columns 3-5 opaque green.
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 6; ++x)
      source.pixels[y * 6 + x] = x < 3 ? PackRgba(90, 90, 90, 0) : PackRgba(20, 200, 40, 255);
  const std::uint32_t marker = PackRgba(1, 2, 3, 4);
  AtlasImage target{12, 8, AtlasPixels(96, marker)};

  // The rectangle's right and bottom are exclusive, so this one covers target columns 0 to 5. They
  // must become 0 in all channels: the grey under the transparent pixels is not carried over.
  UpscaleColourGlyph(source, target, 2, GlyphRect{0, 0, 3, 4});  // fully transparent
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 12; ++x) EXPECT_EQ(target.pixels[y * 12 + x], x < 6 ? 0u : marker) << x << "," << y;

  // Source columns 3 to 5 and rows 1 to 2 become target columns 6 to 11 and rows 2 to 5. The green
  // must come out exact although transparent grey lies right beside it in column 2.
  UpscaleColourGlyph(source, target, 2, GlyphRect{3, 1, 6, 3});
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 6; x < 12; ++x) {
      const std::uint32_t p = target.pixels[y * 12 + x];
      if (y < 2 || y >= 6) {
        EXPECT_EQ(p, marker);
      } else {
        EXPECT_EQ(p, PackRgba(20, 200, 40, 255)) << x << "," << y;
      }
    }
  }
  // Degenerate or oversized rectangles and a too-small target write nothing harmful.
  AtlasImage small{2, 2, AtlasPixels(4, marker)};
  UpscaleColourGlyph(source, small, 2, GlyphRect{3, 1, 6, 3});
  UpscaleColourGlyph(source, target, 2, GlyphRect{4, 1, 4, 3});
  UpscaleColourGlyph(source, target, 2, GlyphRect{5, 0, 900, 900});
  // This pixel still held the marker, with alpha 4, before the last call. An alpha of 255 shows
  // that the oversized rectangle was cut to the source and drawn, not skipped.
  EXPECT_EQ(PixelA(target.pixels[0 * 12 + 11]), 255);
}

}  // namespace
