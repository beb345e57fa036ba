#include "hd_text/hd_text_resample.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace cvn::hd_text {
namespace {

static_assert(std::endian::native == std::endian::little,
              "pixels are read as little-endian words so that R is the first byte");

constexpr float kRampGradientFloor = 0.0001f;
constexpr float kBlurSigmaPerFactor = 0.45f;
constexpr float kMinColourCoverage = 0.001f;

std::size_t PlaneSize(std::uint32_t width, std::uint32_t height) {
  return std::size_t{width} * std::size_t{height};
}

FloatPlane MakePlane(std::uint32_t width, std::uint32_t height) {
  return FloatPlane{width, height, std::vector<float>(PlaneSize(width, height))};
}

std::int64_t ClampIndex(std::int64_t i, std::int64_t last) { return std::clamp<std::int64_t>(i, 0, last); }

// The row with `pad` copies of its first and last value on either side, so taps need no clamp.
void FillPaddedRow(const float* row, std::uint32_t width, std::uint32_t pad, std::vector<float>& padded) {
  padded.resize(std::size_t{width} + 2 * std::size_t{pad});
  for (std::uint32_t i = 0; i < pad; ++i) {
    padded[i] = row[0];
    padded[pad + width + i] = row[width - 1];
  }
  std::memcpy(padded.data() + pad, row, std::size_t{width} * sizeof(float));
}

void CubicRows(const FloatPlane& in, std::uint32_t factor, const std::vector<CubicPhase>& phases,
               FloatPlane& out) {
  constexpr std::uint32_t kPad = 3;  // offsets are -2 or -1, the last tap reaches +2
  std::vector<float> padded;
  for (std::uint32_t y = 0; y < in.height; ++y) {
    FillPaddedRow(in.values.data() + std::size_t{y} * in.width, in.width, kPad, padded);
    float* dst = out.values.data() + std::size_t{y} * out.width;
    for (std::uint32_t x = 0; x < in.width; ++x) {
      const float* base = padded.data() + kPad + x;
      for (std::uint32_t m = 0; m < factor; ++m) {
        const CubicPhase& p = phases[m];
        const float* s = base + p.offset;
        dst[std::size_t{x} * factor + m] =
            p.weights[0] * s[0] + p.weights[1] * s[1] + p.weights[2] * s[2] + p.weights[3] * s[3];
      }
    }
  }
}

void CubicColumns(const FloatPlane& tmp, std::uint32_t factor, const std::vector<CubicPhase>& phases,
                  FloatPlane& out) {
  const std::uint32_t width = tmp.width;
  const std::int64_t last = std::int64_t{tmp.height} - 1;
  for (std::uint32_t y = 0; y < tmp.height; ++y) {
    for (std::uint32_t m = 0; m < factor; ++m) {
      const CubicPhase& p = phases[m];
      const float* r[4];
      for (int g = 0; g < 4; ++g) {
        r[g] = tmp.values.data() + std::size_t(ClampIndex(std::int64_t{y} + p.offset + g, last)) * width;
      }
      const float w0 = p.weights[0], w1 = p.weights[1], w2 = p.weights[2], w3 = p.weights[3];
      float* dst = out.values.data() + (std::size_t{y} * factor + m) * width;
      for (std::uint32_t x = 0; x < width; ++x) dst[x] = w0 * r[0][x] + w1 * r[1][x] + w2 * r[2][x] + w3 * r[3][x];
    }
  }
}

std::vector<float> GaussianWeights(float sigma) {
  const auto radius = static_cast<std::int32_t>(std::ceil(3.0f * sigma));
  std::vector<float> weights;
  float sum = 0;
  for (std::int32_t k = -radius; k <= radius; ++k) {
    const float t = static_cast<float>(k) / sigma;
    weights.push_back(std::exp((t * -0.5f) * t));
    sum += weights.back();
  }
  for (float& w : weights) w /= sum;
  return weights;
}

void BlurRows(const FloatPlane& in, const std::vector<float>& weights, FloatPlane& out) {
  const auto radius = static_cast<std::uint32_t>(weights.size() / 2);
  std::vector<float> padded;
  for (std::uint32_t y = 0; y < in.height; ++y) {
    FillPaddedRow(in.values.data() + std::size_t{y} * in.width, in.width, radius, padded);
    float* dst = out.values.data() + std::size_t{y} * in.width;
    for (std::uint32_t x = 0; x < in.width; ++x) {
      const float* s = padded.data() + x;
      float sum = 0;
      for (std::size_t k = 0; k < weights.size(); ++k) sum += weights[k] * s[k];
      dst[x] = sum;
    }
  }
}

void BlurColumns(const FloatPlane& in, const std::vector<float>& weights, FloatPlane& out) {
  const auto radius = static_cast<std::int64_t>(weights.size() / 2);
  const std::int64_t last = std::int64_t{in.height} - 1;
  const std::uint32_t width = in.width;
  for (std::uint32_t y = 0; y < in.height; ++y) {
    float* dst = out.values.data() + std::size_t{y} * width;
    std::fill(dst, dst + width, 0.0f);
    for (std::int64_t k = -radius; k <= radius; ++k) {
      const float w = weights[std::size_t(k + radius)];
      const float* src = in.values.data() + std::size_t(ClampIndex(std::int64_t{y} + k, last)) * width;
      for (std::uint32_t x = 0; x < width; ++x) dst[x] += w * src[x];
    }
  }
}

// Every pixel reads the same blurred neighbours, so the ramp goes to a plane of its own.
void GradientRamp(const FloatPlane& b, FloatPlane& out) {
  const std::uint32_t w = b.width, h = b.height;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t y_lo = y > 0 ? y - 1 : 0, y_hi = y + 1 < h ? y + 1 : h - 1;
    const float* row = b.values.data() + std::size_t{y} * w;
    const float* up = b.values.data() + std::size_t{y_lo} * w;
    const float* down = b.values.data() + std::size_t{y_hi} * w;
    const float y_span = static_cast<float>(y_hi - y_lo);
    float* dst = out.values.data() + std::size_t{y} * w;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t x_lo = x > 0 ? x - 1 : 0, x_hi = x + 1 < w ? x + 1 : w - 1;
      const float gx = x_hi > x_lo ? (row[x_hi] - row[x_lo]) / static_cast<float>(x_hi - x_lo) : 0.0f;
      const float gy = y_hi > y_lo ? (down[x] - up[x]) / y_span : 0.0f;
      const float g = std::sqrt(gx * gx + gy * gy);
      dst[x] = std::clamp((row[x] - 0.5f) / std::max(g, kRampGradientFloor) + 0.5f, 0.0f, 1.0f);
    }
  }
}

// The crisp enlargement from an already cubic-enlarged plane; two planes are alive at once.
FloatPlane SharpenCubicPlane(FloatPlane b, std::uint32_t factor) {
  if (b.values.empty()) return b;
  FloatPlane tmp = MakePlane(b.width, b.height);
  const float sigma = static_cast<float>(factor) * kBlurSigmaPerFactor;
  if (sigma > 0) {
    const std::vector<float> weights = GaussianWeights(sigma);
    BlurRows(b, weights, tmp);
    BlurColumns(tmp, weights, b);
  }
  GradientRamp(b, tmp);
  return tmp;
}

FloatPlane GlyphPlane(const AtlasImage& source, const GlyphRect& rect, int channel) {
  FloatPlane plane = MakePlane(rect.right - rect.left, rect.bottom - rect.top);
  for (std::uint32_t j = 0; j < plane.height; ++j) {
    for (std::uint32_t i = 0; i < plane.width; ++i) {
      const std::uint32_t p = source.pixels[std::size_t{rect.top + j} * source.width + rect.left + i];
      const float a = static_cast<float>(PixelA(p)) / 255.0f;
      const float value = channel == 3 ? a : static_cast<float>((p >> (8 * channel)) & 0xFF) * a;
      plane.values[std::size_t{j} * plane.width + i] = value;
    }
  }
  return plane;
}

}  // namespace

AtlasImage LoadAtlasImage(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> stored) {
  AtlasImage image{width, height, std::vector<std::uint32_t>(PlaneSize(width, height))};
  const std::size_t row_bytes = std::size_t{width} * 4;
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::size_t at = std::size_t{height - 1 - r} * row_bytes;
    if (at >= stored.size()) continue;
    std::memcpy(image.pixels.data() + std::size_t{r} * width, stored.data() + at,
                std::min(row_bytes, stored.size() - at));
  }
  return image;
}

std::vector<std::uint8_t> StoreAtlasImage(const AtlasImage& image) {
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  std::vector<std::uint8_t> stored(row_bytes * image.height);
  for (std::uint32_t i = 0; i < image.height; ++i) {
    std::memcpy(stored.data() + std::size_t{i} * row_bytes,
                image.pixels.data() + std::size_t{image.height - 1 - i} * image.width, row_bytes);
  }
  return stored;
}

std::uint8_t RoundToByte(float x) {
  if (!(x > 0.0f)) return 0;  // negatives, zero and NaN
  const float v = x > 255.0f ? 255.5f : x + 0.5f;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
}

float CubicKernel(float x) {
  const float t = std::fabs(x);
  if (t < 1.0f) return (1.5f * t - 2.5f) * t * t + 1.0f;
  if (t < 2.0f) return ((-0.5f * t + 2.5f) * t - 4.0f) * t + 2.0f;
  return 0.0f;
}

std::vector<CubicPhase> MakeCubicPhases(std::uint32_t factor) {
  std::vector<CubicPhase> phases(factor);
  const float f = static_cast<float>(factor);
  for (std::uint32_t m = 0; m < factor; ++m) {
    const float c = (static_cast<float>(m) + 0.5f) / f - 0.5f;
    const float fl = std::floor(c);
    const float t = c - fl;
    std::array<float, 4> w = {CubicKernel(t + 1.0f), CubicKernel(t), CubicKernel(1.0f - t), CubicKernel(2.0f - t)};
    const float sum = w[0] + w[1] + w[2] + w[3];
    for (float& x : w) x /= sum;
    phases[m] = CubicPhase{static_cast<std::int32_t>(fl) - 1, w};
  }
  return phases;
}

FloatPlane UpscaleCubicPlane(const FloatPlane& in, std::uint32_t factor) {
  const auto out_width = static_cast<std::uint32_t>(std::uint64_t{in.width} * factor);
  const auto out_height = static_cast<std::uint32_t>(std::uint64_t{in.height} * factor);
  if (factor == 0 || in.width == 0 || in.height == 0) return MakePlane(out_width, out_height);
  const std::vector<CubicPhase> phases = MakeCubicPhases(factor);
  FloatPlane tmp = MakePlane(out_width, in.height);
  CubicRows(in, factor, phases, tmp);
  FloatPlane out = MakePlane(out_width, out_height);
  CubicColumns(tmp, factor, phases, out);
  return out;
}

FloatPlane UpscaleSharpPlane(const FloatPlane& in, std::uint32_t factor) {
  return SharpenCubicPlane(UpscaleCubicPlane(in, factor), factor);
}

void UpscaleColourGlyph(const AtlasImage& source, AtlasImage& target, std::uint32_t factor,
                        const GlyphRect& rect) {
  GlyphRect r = rect;
  r.right = std::min(r.right, source.width);
  r.bottom = std::min(r.bottom, source.height);
  if (factor == 0 || r.left >= r.right || r.top >= r.bottom) return;
  if (source.pixels.size() != PlaneSize(source.width, source.height)) return;
  if (target.pixels.size() != PlaneSize(target.width, target.height)) return;

  FloatPlane coverage_cubic = UpscaleCubicPlane(GlyphPlane(source, r, 3), factor);
  const FloatPlane coverage_sharp = SharpenCubicPlane(coverage_cubic, factor);
  const FloatPlane red = UpscaleCubicPlane(GlyphPlane(source, r, 0), factor);
  const FloatPlane green = UpscaleCubicPlane(GlyphPlane(source, r, 1), factor);
  const FloatPlane blue = UpscaleCubicPlane(GlyphPlane(source, r, 2), factor);

  const std::uint64_t x0 = std::uint64_t{r.left} * factor, y0 = std::uint64_t{r.top} * factor;
  for (std::uint32_t j = 0; j < red.height; ++j) {
    if (y0 + j >= target.height) break;
    for (std::uint32_t i = 0; i < red.width; ++i) {
      if (x0 + i >= target.width) break;
      const std::size_t k = std::size_t{j} * red.width + i;
      const float inv = 1.0f / std::max(coverage_cubic.values[k], kMinColourCoverage);
      target.pixels[std::size_t(y0 + j) * target.width + std::size_t(x0 + i)] =
          PackRgba(RoundToByte(red.values[k] * inv), RoundToByte(green.values[k] * inv),
                   RoundToByte(blue.values[k] * inv), RoundToByte(coverage_sharp.values[k] * 255.0f));
    }
  }
}

}  // namespace cvn::hd_text
