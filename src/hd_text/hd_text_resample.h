// The image layer of the font-atlas rebuild: atlas textures in memory, their stored form in the
// texture archive, and whole-factor enlargement of float planes (Catmull-Rom cubic, and a
// crisp variant for coverage) and of one glyph rectangle with its colours kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace cvn::hd_text {

// Whole-atlas planes run to tens of megabytes: blocks from 2 MiB up are mapped straight from the
// system and asked for huge pages, so filling a fresh plane does not fault on every 4 KiB.
void* AllocateLargeBlock(std::size_t bytes);
void FreeLargeBlock(void* block, std::size_t bytes) noexcept;

template <class T>
struct LargeBlockAllocator {
  using value_type = T;
  LargeBlockAllocator() = default;
  template <class U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateLargeBlock(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { FreeLargeBlock(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const LargeBlockAllocator<U>&) const noexcept { return true; }
};

using AtlasPixels = std::vector<std::uint32_t, LargeBlockAllocator<std::uint32_t>>;
using PlaneValues = std::vector<float, LargeBlockAllocator<float>>;

// One atlas texture. Each pixel holds the bytes R, G, B, A in memory order; row 0 is the top.
struct AtlasImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  AtlasPixels pixels;
};

// A glyph's pixel rectangle; right and bottom are exclusive.
struct GlyphRect {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
};

// One channel of an image; value(x, y) is values[y * width + x].
struct FloatPlane {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PlaneValues values;

  float at(std::uint32_t x, std::uint32_t y) const { return values[std::size_t{y} * width + x]; }
};

// The cubic's taps for one output phase.
struct CubicPhase {
  std::int32_t offset = 0;
  std::array<float, 4> weights{};
};

inline constexpr std::uint32_t PackRgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return std::uint32_t{r} | (std::uint32_t{g} << 8) | (std::uint32_t{b} << 16) | (std::uint32_t{a} << 24);
}
inline constexpr std::uint8_t PixelR(std::uint32_t p) { return static_cast<std::uint8_t>(p); }
inline constexpr std::uint8_t PixelG(std::uint32_t p) { return static_cast<std::uint8_t>(p >> 8); }
inline constexpr std::uint8_t PixelB(std::uint32_t p) { return static_cast<std::uint8_t>(p >> 16); }
inline constexpr std::uint8_t PixelA(std::uint32_t p) { return static_cast<std::uint8_t>(p >> 24); }

// The stored block holds rows bottom row first; exactly width * height * 4 bytes are read
// (a shorter block loads as far as it goes, the rest transparent).
AtlasImage LoadAtlasImage(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> stored);
std::vector<std::uint8_t> StoreAtlasImage(const AtlasImage& image);
// The same stored form made in the image's own memory (its rows are turned bottom first), for
// callers that need the picture no more: the bytes stay valid while the image lives.
std::span<const std::uint8_t> StoreAtlasImageInPlace(AtlasImage& image);

// The one rounding rule for every channel byte written here: 255 above 255, else the integer
// part of max(x, 0) + 0.5 (NaN gives 0).
// Written without branches so that whole-plane loops vectorise.
inline std::uint8_t RoundToByte(float x) {
  float v = x > 0.0f ? x : 0.0f;  // negatives and NaN give 0
  v += 0.5f;
  v = v < 255.5f ? v : 255.5f;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
}

float CubicKernel(float x);
std::vector<CubicPhase> MakeCubicPhases(std::uint32_t factor);

FloatPlane UpscaleCubicPlane(const FloatPlane& in, std::uint32_t factor);
// Cubic enlargement, Gaussian blur, then a ramp about one output pixel wide around the half
// contour; every value in 0 ... 1.
FloatPlane UpscaleSharpPlane(const FloatPlane& in, std::uint32_t factor);

// What enlarging one strip of rows needs besides its input and output: the blur and the ramp
// reach a few rows past the strip, so a strip recomputes those. Kept from strip to strip so that
// a thread allocates its rows once.
struct SharpStripScratch {
  std::uint32_t factor = 0;  // the taps below are for this factor
  std::vector<CubicPhase> phases;
  std::vector<float> weights;
  std::vector<float> source_rows;   // source rows enlarged along the row
  std::vector<float> cubic_rows;    // the cubic enlargement, then blurred along the row
  std::vector<float> blurred_rows;  // blurred both ways
  std::vector<float> padded;
};
// Rows [first, last) of UpscaleSharpPlane(in, factor), the same values, into `out` (rows of
// in.width * factor values each), without the whole enlarged plane. factor >= 1, and the rows
// lie inside the enlarged plane.
void UpscaleSharpRows(const FloatPlane& in, std::uint32_t factor, std::uint32_t first, std::uint32_t last,
                      SharpStripScratch& scratch, float* out);

// Enlarges the source inside `rect` into the target at (left, top) * factor: colour from the
// premultiplied cubic, alpha from the crisp coverage. The target must be factor times the
// source's size; only the enlarged rectangle is written.
void UpscaleColourGlyph(const AtlasImage& source, AtlasImage& target, std::uint32_t factor,
                        const GlyphRect& rect);

}  // namespace cvn::hd_text
