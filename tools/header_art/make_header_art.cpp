// Draws the launcher's three header pictures: abstract shapes in each game's accent colours,
// fading out towards the left so that they sit on the header's own gradient. The launcher
// draws a picture right-aligned and as tall as its header band, so the aspect (80:9) is the one
// it assumes when no picture is present; the height is twice the band's, for high-DPI screens.
//
//   cvn_make_header_art <output folder>
// writes header-art-cvn1.png, header-art-cvn1-gold.png and header-art-cvn2.png there.
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 180;
constexpr int kSamples = 3;  // per axis: edges are smoothed by averaging 3x3 samples

struct Rgb {
  float r, g, b;
};

Rgb FromHex(std::uint32_t rgb) {
  return {((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f};
}

Rgb Mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

float Clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }
float Smooth(float edge0, float edge1, float x) {
  const float t = Clamp01((x - edge0) / (edge1 - edge0));
  return t * t * (3 - 2 * t);
}

// A colour with coverage at a point of the picture, x in [0, 80/9], y in [0, 1] (top to bottom).
struct Paint {
  Rgb colour{0, 0, 0};
  float alpha = 0;
};
using Painter = std::function<Paint(float x, float y)>;

// Lays `top` over `bottom`.
Paint Over(Paint bottom, Paint top) {
  const float alpha = top.alpha + bottom.alpha * (1 - top.alpha);
  if (alpha <= 0) return {};
  const float wt = top.alpha / alpha;
  return {Mix(bottom.colour, top.colour, wt), alpha};
}

// The first game: slanted blades rising to the right, like a flag in wind.
Paint Blades(float x, float y) {
  const Rgb accent = FromHex(0xD73A3A), light = FromHex(0xE14A4A), dark = FromHex(0x5A1014);
  Paint paint;
  for (int i = 0; i < 9; ++i) {
    const float centre = 3.2f + i * 0.62f;
    const float slant = (x - centre) + (y - 0.5f) * 0.9f;
    const float width = 0.09f + 0.035f * (i % 3);
    const float blade = 1 - Smooth(width * 0.7f, width, std::fabs(slant));
    const float rise = Smooth(1.1f - 0.08f * i, 0.2f, y + 0.25f * std::sin(i * 1.7f));
    paint = Over(paint, {Mix(dark, i % 2 ? accent : light, 0.35f + 0.65f * (1 - y)), blade * (0.35f + 0.55f * rise)});
  }
  return paint;
}

// The gold edition: rings around a sun low on the right edge, with rays between them.
Paint Rings(float x, float y) {
  const Rgb accent = FromHex(0xC89A2B), light = FromHex(0xD7AA3A), dark = FromHex(0x4A3608);
  const float dx = x - 7.6f, dy = (y - 1.05f) * 1.0f;
  const float r = std::sqrt(dx * dx + dy * dy);
  const float angle = std::atan2(dy, dx);
  Paint paint;
  const float sun = 1 - Smooth(0.42f, 0.47f, r);
  const float rays = Smooth(0.55f, 0.95f, 0.5f + 0.5f * std::cos(angle * 14)) * Smooth(3.6f, 0.5f, r) * 0.45f;
  paint = Over(paint, {Mix(dark, accent, 0.6f), rays});
  for (int i = 1; i <= 5; ++i) {
    const float radius = 0.45f + i * 0.55f;
    const float ring = 1 - Smooth(0.025f, 0.045f, std::fabs(r - radius));
    paint = Over(paint, {Mix(accent, light, i % 2), ring * (1.0f - i * 0.13f)});
  }
  return Over(paint, {Mix(light, FromHex(0xF4E2A8), 0.4f), sun});
}

// The second game: layered waves rolling in from the right.
Paint Waves(float x, float y) {
  const Rgb accent = FromHex(0x3B6FB6), light = FromHex(0x4A7DC3), dark = FromHex(0x0E213F);
  Paint paint;
  for (int i = 0; i < 6; ++i) {
    const float base = 0.28f + i * 0.13f;
    const float crest = base + 0.09f * std::sin(x * (2.2f + 0.35f * i) + i * 1.3f) +
                        0.04f * std::sin(x * 5.1f - i * 0.7f);
    const float body = Smooth(crest - 0.012f, crest + 0.012f, y);
    const float foam = 1 - Smooth(0.0f, 0.02f, std::fabs(y - crest));
    paint = Over(paint, {Mix(dark, i % 2 ? accent : light, 1.0f - i * 0.12f), body * 0.55f});
    paint = Over(paint, {Mix(light, FromHex(0xC9DDF5), 0.5f), foam * 0.6f});
  }
  return paint;
}

std::vector<std::uint8_t> Render(const Painter& painter) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
  const float unit = 1.0f / kHeight;
  for (int py = 0; py < kHeight; ++py) {
    for (int px = 0; px < kWidth; ++px) {
      float r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const float x = (px + (sx + 0.5f) / kSamples) * unit;
          const float y = (py + (sy + 0.5f) / kSamples) * unit;
          const Paint paint = painter(x, y);
          r += paint.colour.r * paint.alpha;
          g += paint.colour.g * paint.alpha;
          b += paint.colour.b * paint.alpha;
          a += paint.alpha;
        }
      }
      // Fades in from the left third so the band's gradient shows through there.
      const float fade = Smooth(0.0f, 0.45f, static_cast<float>(px) / kWidth);
      const float n = kSamples * kSamples;
      const float alpha = a / n;
      std::uint8_t* out = &pixels[(static_cast<std::size_t>(py) * kWidth + px) * 4];
      const auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(Clamp01(v) * 255)); };
      out[0] = byte(a > 0 ? r / a : 0);
      out[1] = byte(a > 0 ? g / a : 0);
      out[2] = byte(a > 0 ? b / a : 0);
      out[3] = byte(alpha * fade);
    }
  }
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cvn_make_header_art <output folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const struct {
    const char* name;
    Painter painter;
  } pictures[] = {{"header-art-cvn1.png", Blades}, {"header-art-cvn1-gold.png", Rings}, {"header-art-cvn2.png", Waves}};
  for (const auto& picture : pictures) {
    const std::vector<std::uint8_t> pixels = Render(picture.painter);
    const std::string path = (folder / picture.name).string();
    if (stbi_write_png(path.c_str(), kWidth, kHeight, 4, pixels.data(), kWidth * 4) == 0) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
