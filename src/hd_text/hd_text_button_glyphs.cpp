/*
 * Redraws a round button icon with its letter at a multiple of the atlas size, evaluating distance
 * formulas per target pixel instead of scaling the old pixels. The icon's alpha first yields its
 * centre and scale, which then decide where face and letter colours are sampled; if either step
 * fails, the icon is enlarged like an ordinary colour glyph. Vertical terms are computed once per
 * target row, and each pixel combines them with the letter's distance to layer rim, face, shadow,
 * outline and letter. No state is kept between calls.
 */
#include "hd_text/hd_text_button_glyphs.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace cvn::hd_text {
namespace {

constexpr double kMinIconArea = 50.0;
constexpr float kFaceRadius = 9.3f;
constexpr float kRimRadius = 10.7f;
constexpr std::uint8_t kMinSampleAlpha = 251;
constexpr std::size_t kMinRingSamples = 10;
// Must not fall below kLetterSamples, because the partial sort of the disc samples reaches that
// many elements in.
constexpr std::size_t kMinDiscSamples = 12;
constexpr std::size_t kLetterSamples = 12;
constexpr float kStrokeHalfWidth = 1.65f;
constexpr float kNoLetter = 1000000000.0f;

struct Point {
  float x;
  float y;
};

struct Rgb {
  float r;
  float g;
  float b;
};

float Clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

Rgb Lerp(const Rgb& a, const Rgb& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb Scaled(const float* colour, float k) { return {colour[0] * k, colour[1] * k, colour[2] * k}; }

// Offsets are measured from the box's sides, negative inside. Outside, the result is the distance
// to the nearest side or corner, so (3, 4) gives 5; inside, it is the nearer side, so (-1, -2)
// gives -1.
float BoxOfOffsets(float qx, float qy) {
  const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f);
}

float Box(Point p, Point c, float bx, float by) {
  return BoxOfOffsets(std::fabs(p.x - c.x) - bx, std::fabs(p.y - c.y) - by);
}

// c is the middle of the stroke and d its full extent, whose sign does not matter. d must not be
// zero, since it is divided by its length.
float Stroke(Point p, Point c, Point d) {
  const float length = std::hypot(d.x, d.y);
  const float ax = d.x / length, ay = d.y / length;
  const float along = ax * (p.x - c.x) + ay * (p.y - c.y);
  const float across = ax * (p.y - c.y) - ay * (p.x - c.x);
  return BoxOfOffsets(std::fabs(along) - length / 2, std::fabs(across) - kStrokeHalfWidth);
}

// Shrinks the box by rho and then moves the surface out by rho, which rounds the corners without
// changing the outer size. Both half extents must be at least rho.
float RoundedBox(Point p, Point c, float bx, float by, float rho) {
  return BoxOfOffsets(std::fabs(p.x - c.x) - bx + rho, std::fabs(p.y - c.y) - by + rho) - rho;
}

float Band(float distance, float width) { return std::fabs(distance) - width; }

// Slanted strokes end at right angles to their own direction; intersecting them with this box
// trims them flat at y = -6.4 and y = 5.6.
float LetterFrame(Point p) { return Box(p, {0, -0.4f}, 6.5f, 6.0f); }

// min unites shapes and max intersects them. The legs run from a shared top at (0, -6.4) to (4.4,
// 5.6) and (-4.4, 5.6).
float LetterA(Point p) {
  const float leg1 = Stroke(p, {2.2f, -0.4f}, {4.4f, 12});
  const float leg2 = Stroke(p, {-2.2f, -0.4f}, {-4.4f, 12});
  const float crossbar = Box(p, {0, 1.2f}, 2.6f, 1.1f);
  return std::max(LetterFrame(p), std::min({leg1, leg2, crossbar}));
}

// Each bowl is a closed rounded outline, and the max with -2.6 - p.x removes its part left of the
// stem's centre line. The two outlines meet at y = -0.4.
float LetterB(Point p) {
  const float stem = Box(p, {-2.6f, -0.4f}, 1.65f, 6.0f);
  const float lower = Band(RoundedBox(p, {-0.3f, 2.55f}, 3.4f, 2.95f, 2.6f), 1.5675f);
  const float upper = Band(RoundedBox(p, {-0.6f, -3.35f}, 3.1f, 2.95f, 2.4f), 1.5675f);
  return std::min(stem, std::max(-2.6f - p.x, std::min(lower, upper)));
}

float LetterX(Point p) {
  const float s1 = Stroke(p, {0, -0.4f}, {8, 12});
  const float s2 = Stroke(p, {0, -0.4f}, {-8, 12});
  return std::max(LetterFrame(p), std::min(s1, s2));
}

// Both arms end at (0, -0.2), exactly where the stem begins.
float LetterY(Point p) {
  const float arm1 = Stroke(p, {2.1f, -3.3f}, {-4.2f, 6.2f});
  const float arm2 = Stroke(p, {-2.1f, -3.3f}, {4.2f, 6.2f});
  const float stem = Box(p, {0, 2.7f}, 1.65f, 2.9f);
  return std::max(LetterFrame(p), std::min({arm1, arm2, stem}));
}

struct Sample {
  Rgb colour;
  float key;
};

// Averages the half-open range from..to, which must not be empty because the sum is divided by its
// length.
Rgb MeanOf(const std::vector<Sample>& samples, std::size_t from, std::size_t to) {
  Rgb sum{0, 0, 0};
  for (std::size_t i = from; i < to; ++i) {
    sum.r += samples[i].colour.r;
    sum.g += samples[i].colour.g;
    sum.b += samples[i].colour.b;
  }
  const auto n = static_cast<float>(to - from);
  return {sum.r / n, sum.g / n, sum.b / n};
}

void StoreRgb(const Rgb& c, float* out) {
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
}

struct RowTerms {
  float v;
  float vn;
  float a2;
  float a3;
  float letter_gradient;
  float base;
  Rgb rim;
};

RowTerms MakeRowTerms(std::uint32_t j, float f, const ButtonMeasure& m) {
  RowTerms t{};
  // Maps the target pixel's centre back to source pixels, then to drawing units. With factor 4,
  // row 0 lies at 0.125 source pixels below the rectangle's top.
  t.v = ((static_cast<float>(j) + 0.5f) / f - m.cy) / m.s;
  t.vn = t.v / kRimRadius;
  const float a1 = Clamp01(0.55f * t.vn + 0.5f);
  t.a2 = Clamp01(-1.6f * t.vn);
  t.a3 = Clamp01(1.4f * t.vn);
  const float q = (t.v + 0.4f + 6.0f) / 12.0f;
  // q runs from 0 at the letter's top (v = -6.4) to 1 at its bottom (v = 5.6), so brightness falls
  // from 1.06 to 0.9 and stays constant beyond both ends.
  t.letter_gradient = q > 1.0f ? 0.9f : 1.06f - 0.16f * std::max(q, 0.0f);
  t.rim = {252.0f - 130.0f * a1, 250.0f - 130.0f * a1, 253.0f - 125.0f * a1};
  t.base = 0.95f - 0.22f * t.vn;
  return t;
}

std::uint32_t ButtonPixel(std::uint8_t letter, float u, const RowTerms& row, float sf, const ButtonColours& colours) {
  const float v = row.v;
  const float hw = 0.5f / sf;
  const float d = std::hypot(u, v);
  // sf is target pixels per drawing unit, so coverage ramps over one target pixel and is exactly
  // 0.5 on the edge.
  const float c_face = Clamp01(0.5f - (d - kFaceRadius) * sf);
  const float c_disc = Clamp01(0.5f - (d - kRimRadius) * sf);
  const float e = Clamp01(d / kFaceRadius);
  const float k1 = Clamp01((e - 0.72f) / 0.28f);
  const float k2 = Clamp01((e - 0.6f) / 0.4f);
  const float shade = 0.35f * k1 * k1 * row.a2 + 0.55f * k2 * k2 * row.a3 - 0.12f * u / kFaceRadius + row.base;
  const Rgb c1 = Lerp(row.rim, Scaled(colours.face, shade), c_face);

  const float l0 = ButtonLetterDistance(letter, u, v);
  const float ls = std::min({ButtonLetterDistance(letter, u + 0.25f, v - 0.3f),
                             ButtonLetterDistance(letter, u + 0.5f, v - 0.6f),
                             ButtonLetterDistance(letter, u + 0.75f, v - 0.9f),
                             ButtonLetterDistance(letter, u + 1.0f, v - 1.2f)});
  const float c_letter = Clamp01(0.5f - l0 * sf);
  const float c_outline = Clamp01(0.5f - (l0 - 0.3f) * sf);
  const float c_shadow = Clamp01(0.5f - ls * sf);
  // Subtracting the letter's own coverage keeps shadow, and below it outline, from tinting the
  // letter's antialiased edge twice.
  const Rgb c2 = Lerp(c1, Scaled(colours.face, 0.38f), Clamp01(c_shadow - c_letter));
  const Rgb c3 = Lerp(c2, Scaled(colours.face, 0.55f), Clamp01(c_outline - c_letter));

  const float gx = ButtonLetterDistance(letter, u + hw, v) - ButtonLetterDistance(letter, u - hw, v);
  const float gy = ButtonLetterDistance(letter, u, v + hw) - ButtonLetterDistance(letter, u, v - hw);
  // The differences give the outward direction at the letter's edge, so edges facing up and left
  // brighten. The lower bound avoids dividing by zero where they cancel, as on a stroke's centre
  // line.
  const float light = (-0.6f * gx - 0.8f * gy) / std::max(std::hypot(gx, gy), 0.000001f);
  // Full bevel at the edge, fading to none 0.9 units inside the letter.
  const float bev = Clamp01(l0 / 0.9f + 1.0f);
  const float lb = (1.0f + 0.32f * light * bev - 0.1f * bev) * row.letter_gradient;
  const Rgb c4 = Lerp(c3, Scaled(colours.letter, lb), c_letter);
  return PackRgba(RoundToByte(c4.r), RoundToByte(c4.g), RoundToByte(c4.b), RoundToByte(255.0f * c_disc));
}

// Rejecting reversed rectangles keeps the callers' unsigned width and height from wrapping, and
// the pixel count check keeps their indexing within the image.
bool RectInside(const AtlasImage& image, const GlyphRect& rect) {
  return rect.left < rect.right && rect.top < rect.bottom && rect.right <= image.width &&
         rect.bottom <= image.height && image.pixels.size() == std::size_t{image.width} * image.height;
}

}  // namespace

float ButtonLetterDistance(std::uint8_t letter, float x, float y) {
  const Point p{x, y};
  switch (letter) {
    case kButtonLetterA:
      return LetterA(p);
    case kButtonLetterB:
      return LetterB(p);
    case kButtonLetterX:
      return LetterX(p);
    case kButtonLetterY:
      return LetterY(p);
    default:
      // So far away that every letter coverage becomes 0, which leaves a plain button.
      return kNoLetter;
  }
}

std::optional<ButtonMeasure> MeasureButtonIcon(const AtlasImage& source, const GlyphRect& rect) {
  if (!RectInside(source, rect)) return std::nullopt;
  double area = 0, mx = 0, my = 0;
  for (std::uint32_t ly = 0; ly < rect.bottom - rect.top; ++ly) {
    for (std::uint32_t lx = 0; lx < rect.right - rect.left; ++lx) {
      const std::uint32_t p = source.pixels[std::size_t{rect.top + ly} * source.width + rect.left + lx];
      const double a = static_cast<double>(static_cast<float>(PixelA(p)) / 255.0f);
      area += a;
      mx += (lx + 0.5) * a;
      my += (ly + 0.5) * a;
    }
  }
  // Also protects the divisions below: an area of 50 gives a radius near 3.99, so s stays
  // positive.
  if (area < kMinIconArea) return std::nullopt;
  ButtonMeasure m;
  m.area = area;
  m.radius = std::sqrt(area / 3.14159265);
  // The centre is the alpha-weighted mean of pixel centres, relative to the rectangle's corner and
  // not to the atlas.
  m.cx = static_cast<float>(mx / area);
  m.cy = static_cast<float>(my / area);
  m.s = (static_cast<float>(m.radius) - 0.2f) / kRimRadius;
  return m;
}

std::optional<ButtonColours> SampleButtonColours(const AtlasImage& source, const GlyphRect& rect,
                                                 const ButtonMeasure& measure) {
  if (!RectInside(source, rect)) return std::nullopt;
  std::vector<Sample> ring, disc;
  for (std::uint32_t ly = 0; ly < rect.bottom - rect.top; ++ly) {
    for (std::uint32_t lx = 0; lx < rect.right - rect.left; ++lx) {
      const std::uint32_t p = source.pixels[std::size_t{rect.top + ly} * source.width + rect.left + lx];
      if (PixelA(p) < kMinSampleAlpha) continue;
      const float d = std::hypot(static_cast<float>(lx) + 0.5f - measure.cx,
                                 static_cast<float>(ly) + 0.5f - measure.cy) / measure.s;
      const Rgb c{static_cast<float>(PixelR(p)), static_cast<float>(PixelG(p)), static_cast<float>(PixelB(p))};
      const float brightness = c.r + c.g + c.b;
      if (d > 4.0f && d < 8.5f) ring.push_back({c, brightness});
      // The disc overlaps the ring, so a pixel between 4 and 7 units goes into both lists. Its key
      // favours bright, saturated colours: (200, 40, 40) scores 440, grey (120, 120, 120) only
      // 360.
      if (d < 7.0f) {
        const float spread = std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b});
        disc.push_back({c, spread + brightness});
      }
    }
  }
  if (ring.size() < kMinRingSamples || disc.size() < kMinDiscSamples) return std::nullopt;

  std::sort(ring.begin(), ring.end(), [](const Sample& a, const Sample& b) { return a.key < b.key; });
  const std::size_t n = ring.size();
  // Averages only the middle of the brightness order, leaving out dark and bright extremes; 10
  // samples use indices 3 to 6.
  const std::size_t lo = 3 * n / 10;
  const std::size_t hi = std::max(lo + 1, 7 * n / 10);
  std::partial_sort(disc.begin(), disc.begin() + kLetterSamples, disc.end(),
                    [](const Sample& a, const Sample& b) { return a.key > b.key; });
  ButtonColours colours;
  StoreRgb(MeanOf(ring, lo, hi), colours.face);
  StoreRgb(MeanOf(disc, 0, kLetterSamples), colours.letter);
  return colours;
}

void DrawButtonGlyph(const AtlasImage& source, AtlasImage& target, std::uint32_t factor, const GlyphRect& rect,
                     std::uint8_t letter) {
  const auto measure = MeasureButtonIcon(source, rect);
  const auto colours = measure ? SampleButtonColours(source, rect, *measure) : std::nullopt;
  // Checked before the fallback, so a target whose pixel count does not match its dimensions is
  // left untouched on both paths.
  if (target.pixels.size() != std::size_t{target.width} * target.height) return;
  if (!measure || !colours || factor == 0) {
    UpscaleColourGlyph(source, target, factor, rect);
    return;
  }
  const float f = static_cast<float>(factor);
  const float sf = measure->s * f;
  // Products are taken in 64 bits so that large coordinates times the factor cannot wrap before
  // the loops clip them to the target.
  const std::uint64_t w = std::uint64_t{rect.right - rect.left} * factor;
  const std::uint64_t h = std::uint64_t{rect.bottom - rect.top} * factor;
  const std::uint64_t x0 = std::uint64_t{rect.left} * factor, y0 = std::uint64_t{rect.top} * factor;
  for (std::uint32_t j = 0; j < h && y0 + j < target.height; ++j) {
    const RowTerms row = MakeRowTerms(j, f, *measure);
    std::uint32_t* out = target.pixels.data() + std::size_t(y0 + j) * target.width;
    for (std::uint32_t i = 0; i < w && x0 + i < target.width; ++i) {
      const float u = ((static_cast<float>(i) + 0.5f) / f - measure->cx) / measure->s;
      // Replaces the target pixel without blending, so the corners outside the rim become fully
      // transparent.
      out[x0 + i] = ButtonPixel(letter, u, row, sf, *colours);
    }
  }
}

}  // namespace cvn::hd_text
