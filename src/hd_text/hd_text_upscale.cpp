/*
 * Turns a small font atlas into one `factor` times larger by treating most text as a blend of two
 * colours. UpscaleFontAtlas first lists the glyph rectangles and votes on the outline and fill
 * colours, then splits the source into a coverage plane and a tone plane. SharpComposite enlarges
 * both planes strip by strip on several threads and blends them back into pixels. A second pass
 * over the same glyph list replaces the glyphs the two-tone model cannot express, so it has to run
 * after the composite has filled the result.
 */
#include "hd_text/hd_text_upscale.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "hd_text/hd_text_button_glyphs.h"
#include "rex/thread_start.h"

namespace cvn::hd_text {
namespace {

constexpr std::uint8_t kOpaque = 255;
constexpr std::uint8_t kColourTestAlpha = 200;
constexpr float kOffToneDistance = 40.0f;
// At this coverage alpha is about 0.03 of 255, so the colour no longer matters and CompositeRow
// can skip the true quotient.
constexpr float kMinCompositeCoverage = 0.0001f;
// Output rows per strip of the composite: each strip recomputes the blur's reach at both of its
// ends, a few percent of rows this tall.
constexpr std::uint32_t kStripRows = 128;
constexpr unsigned kMaxStripThreads = 8;

// `icon` points into the caller's icon span and is null for an ordinary glyph, so a work list must
// not outlive that span.
struct WorkItem {
  GlyphRect rect;
  const IconGlyph* icon = nullptr;
};

// Channels run from 0 to 255. FindTones yields no tones when both colours are equal, which keeps
// `d_squared` above zero for the division in ToneOf.
struct Tones {
  float outline[3];
  float fill[3];
  float d[3];       // fill minus outline
  float d_squared;  // |d|^2
};

using Histogram = std::unordered_map<std::uint32_t, std::uint64_t>;

std::uint32_t ColourKey(std::uint32_t p) { return p & 0x00FFFFFFu; }

// On a tie the lowest key wins, so the choice does not depend on the table's walk.
std::uint32_t MostFrequent(const Histogram& histogram) {
  // Stored counts are at least 1, so the first entry always replaces this start value. An empty
  // histogram would give key 0, which is why FindTones checks for emptiness first.
  std::uint32_t best_key = 0;
  std::uint64_t best_count = 0;
  for (const auto& [key, count] : histogram) {
    if (count > best_count || (count == best_count && key < best_key)) {
      best_key = key;
      best_count = count;
    }
  }
  return best_key;
}

const IconGlyph* FindIcon(std::span<const IconGlyph> icons, std::int32_t num) {
  for (const IconGlyph& icon : icons) {
    // Compared in 64 bits so that a negative `num` cannot match a large unsigned code. With
    // duplicate codes the first icon wins.
    if (static_cast<std::int64_t>(icon.code) == num) return &icon;
  }
  return nullptr;
}

std::vector<WorkItem> MakeWorkList(const FontTable& table, std::uint32_t width, std::uint32_t height,
                                   std::span<const IconGlyph> icons) {
  std::vector<WorkItem> work;
  for (const FontGlyph& glyph : table.glyphs) {
    const auto rect = GlyphRectOf(glyph, width, height);
    // Glyphs without pixels are dropped here, so they are neither redrawn nor counted in the
    // statistics.
    if (rect) work.push_back({*rect, FindIcon(icons, glyph.num)});
  }
  return work;
}

// One byte per atlas pixel, 1 inside icon rectangles, so that icon colours get no vote in
// FindTones. GlyphEdge has already clamped the rectangles to the atlas, which keeps each row fill
// in bounds.
std::vector<std::uint8_t> ExcludedMask(const std::vector<WorkItem>& work, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> mask(std::size_t{width} * height, 0);
  for (const WorkItem& item : work) {
    if (!item.icon) continue;
    for (std::uint32_t y = item.rect.top; y < item.rect.bottom; ++y) {
      std::fill_n(mask.begin() + std::ptrdiff_t(std::size_t{y} * width + item.rect.left),
                  item.rect.right - item.rect.left, std::uint8_t{1});
    }
  }
  return mask;
}

// Takes signed coordinates so callers can ask for the neighbour at -1. Outside the atlas counts as
// not opaque, which makes opaque pixels on the atlas border edge pixels.
bool IsOpaqueAt(const AtlasImage& atlas, std::int64_t x, std::int64_t y) {
  if (x < 0 || y < 0 || x >= atlas.width || y >= atlas.height) return false;
  return PixelA(atlas.pixels[std::size_t(y) * atlas.width + std::size_t(x)]) == kOpaque;
}

void RgbOf(std::uint32_t key, float* out) {
  out[0] = static_cast<float>(key & 0xFF);
  out[1] = static_cast<float>((key >> 8) & 0xFF);
  out[2] = static_cast<float>((key >> 16) & 0xFF);
}

// The fill is the commonest colour among opaque pixels surrounded by opaque ones, the outline the
// commonest among those touching something less opaque. Partly transparent pixels do not vote.
std::optional<Tones> FindTones(const AtlasImage& atlas, const std::vector<WorkItem>& work) {
  const std::vector<std::uint8_t> excluded = ExcludedMask(work, atlas.width, atlas.height);
  Histogram interior, edge;
  for (std::uint32_t y = 0; y < atlas.height; ++y) {
    for (std::uint32_t x = 0; x < atlas.width; ++x) {
      const std::size_t i = std::size_t{y} * atlas.width + x;
      const std::uint32_t p = atlas.pixels[i];
      if (PixelA(p) != kOpaque || excluded[i]) continue;
      // Only the pixel itself is tested against the icon mask; an opaque neighbour inside an icon
      // still counts as opaque.
      const bool inside = IsOpaqueAt(atlas, std::int64_t{x} - 1, y) && IsOpaqueAt(atlas, std::int64_t{x} + 1, y) &&
                          IsOpaqueAt(atlas, x, std::int64_t{y} - 1) && IsOpaqueAt(atlas, x, std::int64_t{y} + 1);
      ++(inside ? interior : edge)[ColourKey(p)];
    }
  }
  if (interior.empty() || edge.empty()) return std::nullopt;
  const std::uint32_t fill = MostFrequent(interior);
  const std::uint32_t outline = MostFrequent(edge);
  if (fill == outline) return std::nullopt;
  Tones tones{};
  RgbOf(outline, tones.outline);
  RgbOf(fill, tones.fill);
  for (int c = 0; c < 3; ++c) tones.d[c] = tones.fill[c] - tones.outline[c];
  tones.d_squared = tones.d[0] * tones.d[0] + tones.d[1] * tones.d[1] + tones.d[2] * tones.d[2];
  return tones;
}

// Where the colour lies between the outline (0) and the fill (1), clamped.
float ToneOf(std::uint32_t p, const Tones& t) {
  // Projects the colour onto the line from outline to fill. With a black outline and a white fill,
  // grey 128 gives 3 * 128 * 255 = 97920 over 195075, about 0.5.
  const float dot = (static_cast<float>(PixelR(p)) - t.outline[0]) * t.d[0] +
                    (static_cast<float>(PixelG(p)) - t.outline[1]) * t.d[1] +
                    (static_cast<float>(PixelB(p)) - t.outline[2]) * t.d[2];
  return std::clamp(dot / t.d_squared, 0.0f, 1.0f);
}

void MakePlanes(const AtlasImage& atlas, const Tones& tones, FloatPlane& coverage, FloatPlane& tone) {
  coverage = FloatPlane{atlas.width, atlas.height, PlaneValues(atlas.pixels.size())};
  tone = FloatPlane{atlas.width, atlas.height, PlaneValues(atlas.pixels.size())};
  for (std::size_t i = 0; i < atlas.pixels.size(); ++i) {
    const std::uint32_t p = atlas.pixels[i];
    const float a = static_cast<float>(PixelA(p)) / 255.0f;
    coverage.values[i] = a;
    // Weighted by alpha so that the colour stored in transparent pixels does not bleed into the
    // glyph when the plane is enlarged. CompositeRow divides the weight out again.
    tone.values[i] = ToneOf(p, tones) * a;
  }
}

void CompositeRow(const float* coverage, const float* tone, std::size_t n, const Tones& t, std::uint32_t* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const float a = coverage[i];
    // Without a branch around the division, so that the loop vectorises.
    const bool covered = a > kMinCompositeCoverage;
    // The planes are enlarged separately, so tone can end up above coverage; the minimum holds the
    // quotient at 1 or less. Coverage 0.5 with tone 0.25 gives q = 0.5, a colour halfway between
    // the tones at half alpha.
    const float q_any = std::min(tone[i], a) / (covered ? a : 1.0f);
    const float q = covered ? q_any : 0.0f;
    out[i] = PackRgba(RoundToByte(t.outline[0] + q * t.d[0]), RoundToByte(t.outline[1] + q * t.d[1]),
                      RoundToByte(t.outline[2] + q * t.d[2]), RoundToByte(a * 255.0f));
  }
}

// Runs task(i, worker) for i in [0, tasks) on up to kMaxStripThreads threads, this one among
// them; `worker` (below the thread count) tells a thread its own scratch. The first exception
// of any task is rethrown here once every thread has stopped.
void RunTasks(std::size_t tasks, unsigned threads, const std::function<void(std::size_t, unsigned)>& task) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first_exception;
  std::mutex exception_mutex;
  auto work = [&](unsigned worker) {
    // The atomic increment hands each index to one thread only. After a failure, running tasks
    // finish but no new ones are taken.
    for (std::size_t i = next++; i < tasks && !failed; i = next++) {
      try {
        task(i, worker);
      } catch (...) {
        std::lock_guard lock(exception_mutex);
        if (!first_exception) first_exception = std::current_exception();
        failed = true;
      }
    }
  };
  {
    // The inner scope joins the threads when the pool is destroyed. That keeps the captured locals
    // alive while they are in use and lets `first_exception` be read afterwards without the lock.
    std::vector<std::jthread> pool;
    try {
      // Starts at 1 because the calling thread is worker 0.
      for (unsigned t = 1; t < threads; ++t)
        pool.push_back(rex::threading::StartThreadAs<std::jthread>("HdTextRebuild", [&work, t] { work(t); }));
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the ones started and this one share the work.
    }
    work(0);
  }
  if (first_exception) std::rethrow_exception(first_exception);
}

unsigned StripThreads(std::size_t strips) {
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>({strips, hardware, kMaxStripThreads}));
}

// The composite of the two crisp enlargements, made strip by strip on several threads: only the
// source-size planes and each thread's strip rows exist besides the result.
AtlasImage SharpComposite(const FloatPlane& coverage, const FloatPlane& tone, std::uint32_t factor, const Tones& t) {
  const std::uint32_t width = coverage.width * factor, height = coverage.height * factor;
  AtlasImage out{width, height, AtlasPixels(std::size_t{width} * height)};
  // Rounded up so that a short last strip is kept: 300 rows make 3 strips, the last covering rows
  // 256 to 299.
  const std::size_t strips = (std::size_t{height} + kStripRows - 1) / kStripRows;
  const unsigned threads = StripThreads(strips);
  struct Worker {
    SharpStripScratch scratch;
    std::vector<float> coverage_rows, tone_rows;
  };
  // Sized before any thread starts and not resized later, so the references the tasks hold stay
  // valid.
  std::vector<Worker> workers(threads);
  RunTasks(strips, threads, [&](std::size_t strip, unsigned index) {
    Worker& worker = workers[index];
    const auto first = static_cast<std::uint32_t>(strip * kStripRows);
    const std::uint32_t last = std::min(height, first + kStripRows);
    const std::size_t n = std::size_t{last - first} * width;
    worker.coverage_rows.resize(n);
    worker.tone_rows.resize(n);
    UpscaleSharpRows(coverage, factor, first, last, worker.scratch, worker.coverage_rows.data());
    UpscaleSharpRows(tone, factor, first, last, worker.scratch, worker.tone_rows.data());
    // Strips cover disjoint rows of the result, so the threads write to it without a lock.
    CompositeRow(worker.coverage_rows.data(), worker.tone_rows.data(), n, t,
                 out.pixels.data() + std::size_t{first} * width);
  });
  return out;
}

// True when more than a tenth of the strongly opaque pixels lie off the outline-fill segment.
bool IsColourGlyph(const AtlasImage& atlas, const GlyphRect& rect, const Tones& t) {
  std::uint64_t n = 0, m = 0;
  for (std::uint32_t y = rect.top; y < rect.bottom; ++y) {
    for (std::uint32_t x = rect.left; x < rect.right; ++x) {
      const std::uint32_t p = atlas.pixels[std::size_t{y} * atlas.width + x];
      if (PixelA(p) <= kColourTestAlpha) continue;
      ++n;
      const float tone = ToneOf(p, t);
      // Tone is clamped, so this measures the distance to the nearest point of the segment, not of
      // the endless line.
      const float dr = static_cast<float>(PixelR(p)) - (t.outline[0] + tone * t.d[0]);
      const float dg = static_cast<float>(PixelG(p)) - (t.outline[1] + tone * t.d[1]);
      const float db = static_cast<float>(PixelB(p)) - (t.outline[2] + tone * t.d[2]);
      if (std::sqrt(dr * dr + dg * dg + db * db) > kOffToneDistance) ++m;
    }
  }
  // In integers, with a strict comparison: of 50 pixels, 5 off the segment still pass as two-tone
  // and 6 do not. A glyph without strongly opaque pixels counts as two-tone.
  return 10 * m > n;
}

void WriteStats(const Tones& t, const GlyphUpscaleStats& counts, GlyphUpscaleStats* stats) {
  // The caller may pass null when it wants no statistics.
  if (!stats) return;
  *stats = counts;
  stats->outline_r = t.outline[0];
  stats->outline_g = t.outline[1];
  stats->outline_b = t.outline[2];
  stats->fill_r = t.fill[0];
  stats->fill_g = t.fill[1];
  stats->fill_b = t.fill[2];
}

// The ranges hold 4, 23 and 3 codes and fill the 30 slots exactly, so a change to a range needs a
// matching array size here and in the header.
constexpr std::array<IconGlyph, 30> MakeMediumFontIcons() {
  std::array<IconGlyph, 30> icons{};
  std::size_t n = 0;
  for (std::uint8_t letter = 0; letter < 4; ++letter) icons[n++] = IconGlyph{0xA2u + letter, letter, 1, {0, 0}};
  for (std::uint32_t code = 0xA6; code <= 0xBC; ++code) icons[n++] = IconGlyph{code, 0, 0, {0, 0}};
  for (std::uint32_t code = 0xC2; code <= 0xC4; ++code) icons[n++] = IconGlyph{code, 0, 0, {0, 0}};
  return icons;
}

}  // namespace

const std::array<IconGlyph, 30> kMediumFontIcons = MakeMediumFontIcons();

std::uint32_t GlyphEdge(float coordinate, std::uint32_t side) {
  const float limit = static_cast<float>(side);
  const float product = coordinate * limit;
  if (!(product > 0.0f)) return 0;  // negative, zero or NaN
  // Handled before the cast below, since converting a float too large for the integer type is
  // undefined.
  if (product >= limit) return side;
  return std::min(side, static_cast<std::uint32_t>(std::round(product)));
}

std::optional<GlyphRect> GlyphRectOf(const FontGlyph& glyph, std::uint32_t width, std::uint32_t height) {
  const GlyphRect rect{GlyphEdge(glyph.s, width), GlyphEdge(glyph.t, height), GlyphEdge(glyph.s2, width),
                       GlyphEdge(glyph.t2, height)};
  // Also rejects glyphs whose coordinates are reversed, so later loops and width subtractions can
  // rely on left < right and top < bottom.
  if (rect.left >= rect.right || rect.top >= rect.bottom) return std::nullopt;
  return rect;
}

std::optional<AtlasImage> UpscaleFontAtlas(const AtlasImage& atlas, const FontTable& table, std::uint32_t factor,
                                           std::span<const IconGlyph> icons, GlyphUpscaleStats* stats) {
  if (factor == 0 || atlas.width == 0 || atlas.height == 0) return std::nullopt;
  if (atlas.pixels.size() != std::size_t{atlas.width} * atlas.height) return std::nullopt;
  constexpr std::uint64_t kMaxSide = std::numeric_limits<std::uint32_t>::max();
  // Multiplied in 64 bits, so an oversized product is caught here; SharpComposite then multiplies
  // in 32 bits without a check.
  if (std::uint64_t{atlas.width} * factor > kMaxSide || std::uint64_t{atlas.height} * factor > kMaxSide) {
    return std::nullopt;
  }

  const std::vector<WorkItem> work = MakeWorkList(table, atlas.width, atlas.height, icons);
  const auto tones = FindTones(atlas, work);
  if (!tones) return std::nullopt;

  AtlasImage result;
  {
    // Scoped so that both planes are freed before the glyph pass.
    FloatPlane coverage, tone;
    MakePlanes(atlas, *tones, coverage, tone);
    result = SharpComposite(coverage, tone, factor, *tones);
  }

  GlyphUpscaleStats counts;
  // Works from the source atlas and writes into the enlarged result. Two-tone glyphs are only
  // counted, as the composite already holds their final pixels.
  for (const WorkItem& item : work) {
    if (!item.icon) {
      if (IsColourGlyph(atlas, item.rect, *tones)) {
        UpscaleColourGlyph(atlas, result, factor, item.rect);
        ++counts.colour_glyphs;
      } else {
        ++counts.two_tone_glyphs;
      }
    } else if (item.icon->drawn == 1) {
      DrawButtonGlyph(atlas, result, factor, item.rect, item.icon->letter);
      ++counts.button_glyphs;
    } else {
      UpscaleColourGlyph(atlas, result, factor, item.rect);
      ++counts.icon_glyphs;
    }
  }
  WriteStats(*tones, counts, stats);
  return result;
}

}  // namespace cvn::hd_text
