/*
 * Turns stored atlas pixels into top-first images and back, and enlarges float planes by a whole
 * factor. The smooth path runs along the rows, then down the columns, with taps from
 * MakeCubicPhases. The crisp path adds a Gaussian blur and a gradient-scaled ramp, either over a
 * whole plane in place or strip by strip in UpscaleSharpRows, which uses the same row helpers so
 * that the values agree. UpscaleColourGlyph joins the two: colours from the smooth planes, alpha
 * from the crisp one.
 */
#include "hd_text/hd_text_resample.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace cvn::hd_text {
namespace {

static_assert(std::endian::native == std::endian::little,
              "pixels are read as little-endian words so that R is the first byte");

// Keeps Ramp's division finite where the blurred plane is flat and the gradient is zero.
constexpr float kRampGradientFloor = 0.0001f;
// The blur widens with the enlargement, in output pixels: factor 2 gives sigma 0.9, factor 4 gives
// 1.8.
constexpr float kBlurSigmaPerFactor = 0.45f;
// Lower bound for the coverage that colours are divided by, so the multiplier stays at or below
// about 1000.
constexpr float kMinColourCoverage = 0.001f;
// 2 MiB. Allocation and release both compare against this value, and the two must agree on which
// side a size falls.
constexpr std::size_t kLargeBlockBytes = 2u << 20;

// Widened before the multiplication, so the product is not cut to 32 bits.
std::size_t PlaneSize(std::uint32_t width, std::uint32_t height) {
  return std::size_t{width} * std::size_t{height};
}

// The values start at zero, since the vector value-initialises its elements.
FloatPlane MakePlane(std::uint32_t width, std::uint32_t height) {
  return FloatPlane{width, height, PlaneValues(PlaneSize(width, height))};
}

// Repeats the border: an index before the first row or past the last one reads that edge row.
// `last` must be at least 0, so the plane may not be empty.
std::int64_t ClampIndex(std::int64_t i, std::int64_t last) { return std::clamp<std::int64_t>(i, 0, last); }

// The row with `pad` copies of its first and last value on either side, so taps need no clamp.
void FillPaddedRow(const float* row, std::uint32_t width, std::uint32_t pad, std::vector<float>& padded) {
  // With pad 2 the row 3, 5 becomes 3, 3, 3, 5, 5, 5. The row needs at least one value. Each slot
  // is overwritten, so nothing left from an earlier, longer row survives in the reused buffer.
  padded.resize(std::size_t{width} + 2 * std::size_t{pad});
  for (std::uint32_t i = 0; i < pad; ++i) {
    padded[i] = row[0];
    padded[pad + width + i] = row[width - 1];
  }
  std::memcpy(padded.data() + pad, row, std::size_t{width} * sizeof(float));
}

// Output phases in the innermost loop; a factor known at compile time lets the compiler keep
// the F outputs of one source column in one vector.
template <std::uint32_t kFactor>
void CubicRowsOf(const float* padded, std::uint32_t width, std::uint32_t factor, const CubicPhase* phases,
                 float* dst) {
  // 0 as the template argument stands for a factor known only at run time.
  const std::uint32_t f = kFactor != 0 ? kFactor : factor;
  for (std::uint32_t x = 0; x < width; ++x) {
    const float* base = padded + x;
    for (std::uint32_t m = 0; m < f; ++m) {
      const CubicPhase& p = phases[m];
      // `base` points at source pixel x inside the padded row, so a negative offset at x = 0 lands
      // in the left padding and not before the buffer.
      const float* s = base + p.offset;
      dst[std::size_t{x} * f + m] =
          p.weights[0] * s[0] + p.weights[1] * s[1] + p.weights[2] * s[2] + p.weights[3] * s[3];
    }
  }
}

constexpr std::uint32_t kCubicPad = 3;  // offsets are -2 or -1, the last tap reaches +2

// One source row enlarged along the row into `dst` (width * factor values).
void CubicRow(const float* row, std::uint32_t width, std::uint32_t factor, const CubicPhase* phases,
              std::vector<float>& padded, float* dst) {
  FillPaddedRow(row, width, kCubicPad, padded);
  const float* inner = padded.data() + kCubicPad;
  // The cases compute the same sums; 2 and 4 merely get their own compiled loop, so another factor
  // needs no new case to work.
  switch (factor) {
    case 2:
      CubicRowsOf<2>(inner, width, factor, phases, dst);
      break;
    case 4:
      CubicRowsOf<4>(inner, width, factor, phases, dst);
      break;
    default:
      CubicRowsOf<0>(inner, width, factor, phases, dst);
      break;
  }
}

// The first of the two passes: width grows by the factor while the height stays. One padding
// buffer serves all rows.
void CubicRows(const FloatPlane& in, std::uint32_t factor, const std::vector<CubicPhase>& phases,
               FloatPlane& out) {
  std::vector<float> padded;
  for (std::uint32_t y = 0; y < in.height; ++y) {
    CubicRow(in.values.data() + std::size_t{y} * in.width, in.width, factor, phases.data(), padded,
             out.values.data() + std::size_t{y} * out.width);
  }
}

// One output row from the four row-enlarged source rows its phase reads.
void CubicColumnRow(const float* const r[4], const CubicPhase& p, std::uint32_t width, float* dst) {
  const float w0 = p.weights[0], w1 = p.weights[1], w2 = p.weights[2], w3 = p.weights[3];
  for (std::uint32_t x = 0; x < width; ++x) dst[x] = w0 * r[0][x] + w1 * r[1][x] + w2 * r[2][x] + w3 * r[3][x];
}

// The second pass: each source row y yields `factor` output rows, y * factor + m for phase m. It
// reads the row-enlarged plane, whose width is already final, and must write to a different plane
// because neighbouring outputs share source rows.
void CubicColumns(const FloatPlane& tmp, std::uint32_t factor, const std::vector<CubicPhase>& phases,
                  FloatPlane& out) {
  const std::uint32_t width = tmp.width;
  const std::int64_t last = std::int64_t{tmp.height} - 1;
  for (std::uint32_t y = 0; y < tmp.height; ++y) {
    for (std::uint32_t m = 0; m < factor; ++m) {
      const CubicPhase& p = phases[m];
      const float* r[4];
      for (int g = 0; g < 4; ++g) {
        // At y = 0 with offset -2 the four taps ask for rows -2, -1, 0, 1 and get 0, 0, 0, 1.
        r[g] = tmp.values.data() + std::size_t(ClampIndex(std::int64_t{y} + p.offset + g, last)) * width;
      }
      CubicColumnRow(r, p, width, out.values.data() + (std::size_t{y} * factor + m) * width);
    }
  }
}

// Weights for the taps -radius to +radius, cut off at three sigma; sigma must be above 0. The
// count is always odd, which lets callers recover the radius as size / 2: sigma 0.9 gives radius 3
// and 7 weights, sigma 1.8 gives radius 6 and 13.
std::vector<float> GaussianWeights(float sigma) {
  const auto radius = static_cast<std::int32_t>(std::ceil(3.0f * sigma));
  std::vector<float> weights;
  float sum = 0;
  for (std::int32_t k = -radius; k <= radius; ++k) {
    const float t = static_cast<float>(k) / sigma;
    weights.push_back(std::exp((t * -0.5f) * t));
    sum += weights.back();
  }
  // The cut-off tails would otherwise leave the sum off 1, and a flat area would change its level
  // and shift against the 0.5 contour that the ramp looks for.
  for (float& w : weights) w /= sum;
  return weights;
}

// Horizontal blur of one row in place: the row is copied out with its border repeated first.
void BlurRowInPlace(float* row, std::uint32_t width, const std::vector<float>& weights, std::vector<float>& padded) {
  const auto radius = static_cast<std::uint32_t>(weights.size() / 2);
  FillPaddedRow(row, width, radius, padded);
  std::fill(row, row + width, 0.0f);
  // Taps in the outer loop: the same sums in the same order, vectorised along the row.
  for (std::size_t k = 0; k < weights.size(); ++k) {
    const float w = weights[k];
    // Tap k of output x reads padded[x + k], which is row[x + k - radius]; with 7 weights, k = 0
    // reads three pixels to the left.
    const float* src = padded.data() + k;
    for (std::uint32_t x = 0; x < width; ++x) row[x] += w * src[x];
  }
}

void BlurRowsInPlace(FloatPlane& b, const std::vector<float>& weights) {
  std::vector<float> padded;
  for (std::uint32_t y = 0; y < b.height; ++y) {
    BlurRowInPlace(b.values.data() + std::size_t{y} * b.width, b.width, weights, padded);
  }
}

// Row y of the vertical blur of a plane of `height` rows, of which `rows` holds rows from
// `first_row` on (every row the blur of y reads).
void BlurColumnRow(const float* rows, std::uint32_t first_row, std::uint32_t height, std::uint32_t width,
                   const std::vector<float>& weights, std::uint32_t y, float* dst) {
  const auto radius = static_cast<std::int64_t>(weights.size() / 2);
  const std::int64_t last = std::int64_t{height} - 1;
  std::fill(dst, dst + width, 0.0f);
  for (std::int64_t k = -radius; k <= radius; ++k) {
    const float w = weights[std::size_t(k + radius)];
    // The clamp works on row numbers of the full plane, and only then is first_row taken off. A
    // strip therefore repeats rows at the real top and bottom but not at its own borders.
    const float* src = rows + std::size_t(ClampIndex(std::int64_t{y} + k, last) - first_row) * width;
    for (std::uint32_t x = 0; x < width; ++x) dst[x] += w * src[x];
  }
}

// Dividing the distance from 0.5 by the gradient length turns it into an approximate distance in
// pixels from the half contour, so the edge becomes about one pixel wide whatever its blur. Value
// 0.6 with gradient 0.25 gives 0.1 / 0.25 + 0.5 = 0.9; in a flat area at 1.0 the quotient is huge
// and clamps to 1.
float Ramp(float value, float gx, float gy) {
  const float g = std::sqrt(gx * gx + gy * gy);
  return std::min(std::max((value - 0.5f) / std::max(g, kRampGradientFloor) + 0.5f, 0.0f), 1.0f);
}

// One row of the ramp from the blurred rows above, at and below it (the same row at an edge).
void RampRow(const float* row, const float* up, const float* down, float y_span, std::uint32_t w, float* dst) {
  // y_span is the distance between the rows `down` and `up`: 2 inside, 1 at the top or bottom
  // edge, and 0 for a plane of one row, which has no vertical gradient.
  const bool has_rows = y_span > 0;
  auto gy_at = [&](std::uint32_t x) { return has_rows ? (down[x] - up[x]) / y_span : 0.0f; };
  if (w == 1) {
    dst[0] = Ramp(row[0], 0.0f, gy_at(0));
    return;
  }
  // The first and last pixels use a one-sided difference over one pixel, hence no halving as in
  // the loop between them.
  dst[0] = Ramp(row[0], row[1] - row[0], gy_at(0));
  if (has_rows) {
    for (std::uint32_t x = 1; x + 1 < w; ++x) {
      dst[x] = Ramp(row[x], (row[x + 1] - row[x - 1]) / 2.0f, (down[x] - up[x]) / y_span);
    }
  } else {
    for (std::uint32_t x = 1; x + 1 < w; ++x) dst[x] = Ramp(row[x], (row[x + 1] - row[x - 1]) / 2.0f, 0.0f);
  }
  dst[w - 1] = Ramp(row[w - 1], row[w - 1] - row[w - 2], gy_at(w - 1));
}

// The vertical blur and the ramp in one sweep over b, in place: blurred rows live in a ring of
// three, ramp rows in a ring until no later blurred row reads the row of b they replace (a row
// of b is read by the blurred rows up to `radius` below it).
void BlurColumnsAndRampInPlace(FloatPlane& b, const std::vector<float>& weights) {
  const std::uint32_t w = b.width, h = b.height;
  const auto radius = static_cast<std::uint32_t>(weights.size() / 2);
  // Three blurred rows are what one ramp row reads. The ramp ring must hold the rows made but not
  // yet written back, at most `radius` of them, so radius + 2 slots are enough.
  std::vector<float> blurred(std::size_t{3} * w), ramps(std::size_t{radius + 2} * w);
  auto blurred_row = [&](std::uint32_t y) { return blurred.data() + std::size_t{y % 3} * w; };
  auto ramp_row = [&](std::uint32_t y) { return ramps.data() + std::size_t{y % (radius + 2)} * w; };
  auto make_ramp = [&](std::uint32_t r) {
    const std::uint32_t lo = r > 0 ? r - 1 : 0, hi = r + 1 < h ? r + 1 : h - 1;
    RampRow(blurred_row(r), blurred_row(lo), blurred_row(hi), static_cast<float>(hi - lo), w, ramp_row(r));
  };
  std::uint32_t written = 0;  // rows of b that hold their ramp row
  auto write_back = [&](std::uint32_t until) {
    for (; written < until; ++written) {
      std::memcpy(b.values.data() + std::size_t{written} * w, ramp_row(written), std::size_t{w} * sizeof(float));
    }
  };
  for (std::uint32_t v = 0; v < h; ++v) {
    // The order inside the loop matters: blur row v from rows of b still intact, then make ramp
    // row v - 1, which needed blurred row v, and only then overwrite rows of b. With radius 3 and
    // v = 5 the blur reads rows 2 to 8, ramp row 4 is made, and row 2 is written back; the next
    // blur starts at row 3. The upper limit v keeps write_back from copying a ramp row that does
    // not exist yet.
    BlurColumnRow(b.values.data(), 0, h, w, weights, v, blurred_row(v));
    if (v >= 1) make_ramp(v - 1);
    if (v >= radius) write_back(std::min(v - radius + 1, v));  // rows up to v - radius are read no more
  }
  // The last row has no successor to trigger its ramp in the loop; its lower neighbour is itself.
  make_ramp(h - 1);
  write_back(h);
}

// The ramp alone (no blur): every pixel reads the same neighbours, so it goes to a new plane.
void GradientRamp(FloatPlane& b) {
  FloatPlane out = MakePlane(b.width, b.height);
  for (std::uint32_t y = 0; y < b.height; ++y) {
    const std::uint32_t lo = y > 0 ? y - 1 : 0, hi = y + 1 < b.height ? y + 1 : b.height - 1;
    RampRow(b.values.data() + std::size_t{y} * b.width, b.values.data() + std::size_t{lo} * b.width,
            b.values.data() + std::size_t{hi} * b.width, static_cast<float>(hi - lo), b.width,
            out.values.data() + std::size_t{y} * b.width);
  }
  b = std::move(out);
}

// The crisp enlargement of an already cubic-enlarged plane, in place.
void SharpenCubicPlane(FloatPlane& b, std::uint32_t factor) {
  // The helpers below read the first and last value of a row, so an empty plane must leave here.
  if (b.values.empty()) return;
  const float sigma = static_cast<float>(factor) * kBlurSigmaPerFactor;
  if (!(sigma > 0)) {
    GradientRamp(b);
    return;
  }
  const std::vector<float> weights = GaussianWeights(sigma);
  BlurRowsInPlace(b, weights);
  BlurColumnsAndRampInPlace(b, weights);
}

// Cuts one channel of the glyph out into its own plane, so enlargement repeats the glyph's border
// instead of pulling in neighbouring glyphs. Channel 3 is alpha in 0 ... 1; channels 0 to 2 are
// the colour byte times alpha, in 0 ... 255: red 200 with alpha 51 gives 40. The rectangle must
// already lie inside the source.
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

// Throws std::bad_alloc on failure on either path, as a standard container expects of its
// allocator. A block from here must go back through FreeLargeBlock with the same byte count.
void* AllocateLargeBlock(std::size_t bytes) {
  if (bytes < kLargeBlockBytes) return ::operator new(bytes);
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  ::madvise(block, bytes, MADV_HUGEPAGE);  // a hint; without huge pages the block still works
  return block;
}

// `bytes` picks the way of release, so it must equal the size asked for: a mapped block handed to
// operator delete, or the reverse, would be undefined behaviour.
void FreeLargeBlock(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes < kLargeBlockBytes) {
    ::operator delete(block);
  } else {
    ::munmap(block, bytes);
  }
}

AtlasImage LoadAtlasImage(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> stored) {
  AtlasImage image{width, height, AtlasPixels(PlaneSize(width, height))};
  const std::size_t row_bytes = std::size_t{width} * 4;
  for (std::uint32_t r = 0; r < height; ++r) {
    // Stored rows run bottom first: with height 4 and width 8, picture row 0 is read from byte 3 *
    // 32 = 96. A block that is too short thus lacks the top rows of the picture, which stay zero.
    const std::size_t at = std::size_t{height - 1 - r} * row_bytes;
    // A zero-width image has no pixel buffer to copy into (memcpy wants a real pointer).
    if (at >= stored.size() || row_bytes == 0) continue;
    std::memcpy(image.pixels.data() + std::size_t{r} * width, stored.data() + at,
                std::min(row_bytes, stored.size() - at));
  }
  return image;
}

// Swaps rows from both ends towards the middle; with an odd height the middle row stays put.
// Afterwards the image itself is upside down, so a second call would undo the first, and the
// returned bytes are lost once the pixel buffer is freed or reallocated.
std::span<const std::uint8_t> StoreAtlasImageInPlace(AtlasImage& image) {
  for (std::uint32_t i = 0; i < image.height / 2; ++i) {
    std::uint32_t* top = image.pixels.data() + std::size_t{i} * image.width;
    std::uint32_t* bottom = image.pixels.data() + std::size_t{image.height - 1 - i} * image.width;
    std::swap_ranges(top, top + image.width, bottom);
  }
  return {reinterpret_cast<const std::uint8_t*>(image.pixels.data()), image.pixels.size() * 4};
}

std::vector<std::uint8_t> StoreAtlasImage(const AtlasImage& image) {
  // The rows are turned in a copy because the caller's image must stay top first.
  AtlasImage turned = image;
  const std::span<const std::uint8_t> stored = StoreAtlasImageInPlace(turned);
  return {stored.begin(), stored.end()};
}

// Weight of a source sample at distance x: 1 at 0, and 0 at 1, at 2 and beyond. Between 1 and 2 it
// is negative, so an enlarged plane can overshoot the range of its input; later steps clamp.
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
    // Centre of output pixel m measured from the centre of its source pixel. Factor 2 gives -0.25
    // and 0.25: the first floors to -1, so its taps start at offset -2, the second floors to 0 and
    // starts at -1. For 0.25 the weights are about -0.070, 0.867, 0.227 and -0.023.
    const float c = (static_cast<float>(m) + 0.5f) / f - 0.5f;
    const float fl = std::floor(c);
    const float t = c - fl;
    std::array<float, 4> w = {CubicKernel(t + 1.0f), CubicKernel(t), CubicKernel(1.0f - t), CubicKernel(2.0f - t)};
    const float sum = w[0] + w[1] + w[2] + w[3];
    // Removes the rounding error of the sum, so that flat areas keep their value.
    for (float& x : w) x /= sum;
    phases[m] = CubicPhase{static_cast<std::int32_t>(fl) - 1, w};
  }
  return phases;
}

// The enlarged sides must fit in 32 bits, as the casts would cut them. A zero factor or an empty
// input gives an empty plane and skips the passes, which need at least one source row and column.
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
  FloatPlane b = UpscaleCubicPlane(in, factor);
  SharpenCubicPlane(b, factor);
  return b;
}

void UpscaleSharpRows(const FloatPlane& in, std::uint32_t factor, std::uint32_t first, std::uint32_t last,
                      SharpStripScratch& scratch, float* out) {
  // A fresh scratch holds factor 0, so with a factor of at least 1 the first call always fills the
  // tables; later calls with the same factor reuse them.
  if (scratch.factor != factor) {
    scratch.factor = factor;
    scratch.phases = MakeCubicPhases(factor);
    scratch.weights = GaussianWeights(static_cast<float>(factor) * kBlurSigmaPerFactor);
  }
  const std::uint32_t w = in.width * factor, h = in.height * factor;
  const auto radius = static_cast<std::uint32_t>(scratch.weights.size() / 2);
  // The ramp reads the blurred rows beside its own; the vertical blur reads `radius` rows either
  // side; a cubic row reads source rows two either side of its own.
  const std::uint32_t blurred_first = first > 0 ? first - 1 : 0, blurred_last = std::min(h, last + 1);
  // The ranges grow step by step from output back to source. For factor 4 (radius 6), source
  // height 32 and rows 40 to 47: blurred rows 39 to 48, cubic rows 33 to 54, source rows 6 to 15.
  // The comparison before the subtraction keeps the unsigned value from wrapping near the top.
  const std::uint32_t cubic_first = blurred_first > radius ? blurred_first - radius : 0;
  const std::uint32_t cubic_last = std::min(h, blurred_last + radius);
  const std::int64_t source_end = std::int64_t{in.height} - 1;
  const auto source_first = static_cast<std::uint32_t>(ClampIndex(std::int64_t{cubic_first / factor} - 2, source_end));
  const auto source_last =
      static_cast<std::uint32_t>(ClampIndex(std::int64_t{(cubic_last - 1) / factor} + 2, source_end)) + 1;

  // Resizing keeps the capacity from earlier strips; old contents do no harm because each row is
  // written before it is read.
  scratch.source_rows.resize(std::size_t{source_last - source_first} * w);
  for (std::uint32_t y = source_first; y < source_last; ++y) {
    CubicRow(in.values.data() + std::size_t{y} * in.width, in.width, factor, scratch.phases.data(), scratch.padded,
             scratch.source_rows.data() + std::size_t{y - source_first} * w);
  }
  scratch.cubic_rows.resize(std::size_t{cubic_last - cubic_first} * w);
  for (std::uint32_t v = cubic_first; v < cubic_last; ++v) {
    // Output row v belongs to source row v / factor and phase v % factor, the inverse of the y *
    // factor + m used by CubicColumns.
    const CubicPhase& p = scratch.phases[v % factor];
    const float* r[4];
    for (int g = 0; g < 4; ++g) {
      const std::int64_t source = ClampIndex(std::int64_t{v / factor} + p.offset + g, source_end);
      r[g] = scratch.source_rows.data() + std::size_t(source - source_first) * w;
    }
    float* row = scratch.cubic_rows.data() + std::size_t{v - cubic_first} * w;
    CubicColumnRow(r, p, w, row);
    // Blurred along the row only after the column taps are applied, as for a whole plane; another
    // order would round differently and break the equality with UpscaleSharpPlane.
    BlurRowInPlace(row, w, scratch.weights, scratch.padded);
  }
  scratch.blurred_rows.resize(std::size_t{blurred_last - blurred_first} * w);
  auto blurred_row = [&](std::uint32_t v) { return scratch.blurred_rows.data() + std::size_t{v - blurred_first} * w; };
  for (std::uint32_t v = blurred_first; v < blurred_last; ++v) {
    BlurColumnRow(scratch.cubic_rows.data(), cubic_first, h, w, scratch.weights, v, blurred_row(v));
  }
  for (std::uint32_t r = first; r < last; ++r) {
    const std::uint32_t lo = r > 0 ? r - 1 : 0, hi = r + 1 < h ? r + 1 : h - 1;
    RampRow(blurred_row(r), blurred_row(lo), blurred_row(hi), static_cast<float>(hi - lo), w,
            out + std::size_t{r - first} * w);
  }
}

void UpscaleColourGlyph(const AtlasImage& source, AtlasImage& target, std::uint32_t factor,
                        const GlyphRect& rect) {
  GlyphRect r = rect;
  r.right = std::min(r.right, source.width);
  r.bottom = std::min(r.bottom, source.height);
  // After the clipping, an empty or inverted rectangle must stop here: GlyphPlane subtracts
  // unsigned edges, which would wrap to enormous sizes.
  if (factor == 0 || r.left >= r.right || r.top >= r.bottom) return;
  // Both buffers are indexed by width and height below, so their sizes have to match those.
  if (source.pixels.size() != PlaneSize(source.width, source.height)) return;
  if (target.pixels.size() != PlaneSize(target.width, target.height)) return;

  FloatPlane coverage_cubic = UpscaleCubicPlane(GlyphPlane(source, r, 3), factor);
  // Copied before sharpening because both versions are needed: the cubic one to undo the
  // premultiplication, the sharp one as the new alpha.
  FloatPlane coverage_sharp = coverage_cubic;
  SharpenCubicPlane(coverage_sharp, factor);
  const FloatPlane red = UpscaleCubicPlane(GlyphPlane(source, r, 0), factor);
  const FloatPlane green = UpscaleCubicPlane(GlyphPlane(source, r, 1), factor);
  const FloatPlane blue = UpscaleCubicPlane(GlyphPlane(source, r, 2), factor);

  const std::uint64_t x0 = std::uint64_t{r.left} * factor, y0 = std::uint64_t{r.top} * factor;
  for (std::uint32_t j = 0; j < red.height; ++j) {
    if (y0 + j >= target.height) break;
    for (std::uint32_t i = 0; i < red.width; ++i) {
      if (x0 + i >= target.width) break;
      const std::size_t k = std::size_t{j} * red.width + i;
      // The divisor is the cubic coverage, since the colours went through that same filter: red
      // 200 beside a transparent pixel, halfway across, is 100 at coverage 0.5 and comes back as
      // 200. Dividing by the sharp coverage would shift the colours along edges. The floor also
      // covers zero and the small negative values the cubic can produce.
      const float inv = 1.0f / std::max(coverage_cubic.values[k], kMinColourCoverage);
      target.pixels[std::size_t(y0 + j) * target.width + std::size_t(x0 + i)] =
          PackRgba(RoundToByte(red.values[k] * inv), RoundToByte(green.values[k] * inv),
                   RoundToByte(blue.values[k] * inv), RoundToByte(coverage_sharp.values[k] * 255.0f));
    }
  }
}

}  // namespace cvn::hd_text
