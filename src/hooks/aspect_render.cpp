/*
 * Rewrites the guest's back-buffer size and display aspect in place, through pointers to the
 * registers that hold them. AspectBackBuffer turns 1280x720 into the canvas of the aspect row,
 * divided by the upscaling scale, and records whether the result differs from the canvas.
 * UpscaleDeviceBackBuffer acts only when that was recorded, so it depends on AspectBackBuffer
 * having run first. A size other than the expected one is left alone.
 */
#include "hooks/aspect_render.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include <fmt/format.h>

#include "rex/logging.h"

namespace cvn::hooks {
namespace {

constexpr uint32_t kGuestWidth = 1280;
constexpr uint32_t kGuestHeight = 720;

std::atomic<bool> g_back_buffer_changed{false};

// Fixed at the first use in the process.
const AspectRatioInfo& ProcessAspectRow() {
  // A local static is initialised once, so later changes of the setting have no effect in the same
  // process.
  static const AspectRatioInfo& row = AspectRatioRow(FindAspectRatio(flags::cvn_aspect_ratio));
  return row;
}

uint32_t NearestMultiple(double value, uint32_t unit, uint32_t minimum) {
  // 1280 / 1.5 is 853.33, or 53.33 units of 16, which gives 53 and so 848. Negative counts become
  // 0 and end at the minimum.
  const long count = std::lround(value / unit);  // halves away from zero
  return std::max<uint32_t>(uint32_t(std::max(count, 0l)) * unit, minimum);
}

}  // namespace

uint32_t CanvasWidth(const AspectRatioInfo& row) {
  // Integer rounding to the nearest multiple of 16: for 21:9, (15120 + 72) / 144 is 105, times 16
  // is 1680.
  return (row.numerator * kGuestHeight + row.denominator * 8) / (row.denominator * 16) * 16;
}

double UpscaleScale() {
  if (flags::cvn_upscaler != "fsr") return 1.0;
  return UpscaleQualityRow(FindUpscaleQuality(flags::cvn_upscale_quality)).scale;
}

std::pair<uint32_t, uint32_t> ComputeBackBufferSize(uint32_t width, uint32_t height, double scale) {
  // At scale 1.0 the size passes through without rounding.
  if (scale == 1.0) return {width, height};
  return {NearestMultiple(width / scale, 16, 16), NearestMultiple(height / scale, 8, 8)};
}

bool BackBufferChanged() { return g_back_buffer_changed.load(); }

void AspectBackBuffer(const AspectRatioInfo& row, double scale, uint64_t* width, uint64_t* height) {
  constexpr const char* kFunction = "cvn_aspect_back_buffer";
  if (*width != kGuestWidth || *height != kGuestHeight) {
    // With the default row and no upscaler there was nothing to change, so an unexpected size is
    // not worth a warning.
    if (row.id == 0 && flags::cvn_upscaler != "fsr") return;
    REXLOG_IN("core", spdlog::level::warn, kFunction, "Guest back buffer is {}x{}, not the expected {}x{}; keeping it",
              *width, *height, kGuestWidth, kGuestHeight);
    return;
  }
  const uint32_t canvas = CanvasWidth(row);
  const auto [w, h] = ComputeBackBufferSize(canvas, kGuestHeight, scale);
  if (w == *width && h == *height) return;
  *width = w;
  *height = h;
  // Compared with the canvas, not with 1280: a wider aspect alone leaves this false, only scaling
  // makes it true.
  g_back_buffer_changed = h != kGuestHeight || w != canvas;
  REXLOG_IN("core", spdlog::level::info, kFunction, "Guest back buffer: {}x{} ({}, canvas {}x{})", w, h, row.key,
            canvas, kGuestHeight);
}

void UpscaleDeviceBackBuffer(const AspectRatioInfo& row, double scale, uint64_t* width, uint64_t* height) {
  constexpr const char* kFunction = "cvn_upscale_device_back_buffer";
  if (!g_back_buffer_changed.load()) return;
  const uint32_t canvas = CanvasWidth(row);
  if (*width == canvas && *height == kGuestHeight) {
    const auto [w, h] = ComputeBackBufferSize(canvas, kGuestHeight, scale);
    *width = w;
    *height = h;
    REXLOG_IN("core", spdlog::level::info, kFunction, "Guest back buffer: device {}x{} instead of display mode {}x{}",
              w, h, canvas, kGuestHeight);
    return;
  }
  REXLOG_IN("core", spdlog::level::warn, kFunction,
            "Device back buffer falls back to {}x{}, not the expected {}x{}; keeping it", *width, *height, canvas,
            kGuestHeight);
}

void AspectDisplayAspect(const AspectRatioInfo& row, double* aspect) {
  const double a = *aspect;
  // The guest's constant has single precision. Plain 16.0 / 9.0 in double differs from it, and the
  // equality test below would fail.
  const double sixteen_by_nine = double(float(16.0 / 9.0));
  const double c = row.id != 0 && a == sixteen_by_nine ? double(CanvasWidth(row)) / kGuestHeight : a;
  if (c == a) return;
  *aspect = c;
  REXLOG_IN("core", spdlog::level::info, "cvn_aspect_display_aspect", "Guest display aspect: {:.4f} ({})", c, row.key);
}

}  // namespace cvn::hooks

extern "C" void cvn_aspect_back_buffer(uint64_t* r11, uint64_t* r10) {
  cvn::hooks::AspectBackBuffer(cvn::hooks::ProcessAspectRow(), cvn::hooks::UpscaleScale(), r11, r10);
}

extern "C" void cvn_aspect_display_aspect(double* f13) {
  cvn::hooks::AspectDisplayAspect(cvn::hooks::ProcessAspectRow(), f13);
}

extern "C" void cvn_upscale_device_back_buffer(uint64_t* r7, uint64_t* r8) {
  cvn::hooks::UpscaleDeviceBackBuffer(cvn::hooks::ProcessAspectRow(), cvn::hooks::UpscaleScale(), r7, r8);
}
