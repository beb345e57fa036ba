// The game renders into a 16:9 back buffer of 1280x720. Three mid-function hooks widen the back
// buffer and the display aspect to the chosen aspect ratio (cvn_aspect_ratio) and, with the
// upscaler on, shrink the back buffer by the chosen quality's scale.
#pragma once

#include <cstdint>
#include <utility>

#include "settings/settings.h"

namespace cvn::hooks {

// The width of the 720-line canvas of an aspect row, a multiple of 16.
uint32_t CanvasWidth(const AspectRatioInfo& row);
// The scale of the chosen upscaling quality when cvn_upscaler is exactly "fsr", else 1.0.
double UpscaleScale();
// The back buffer for a scale: multiples of 16 and 8, nearest with halves away from zero, at
// least 16x8.
std::pair<uint32_t, uint32_t> ComputeBackBufferSize(uint32_t width, uint32_t height, double scale);

// The hooks' work for a given aspect row and scale (the hooks take the row once per process and
// the scale at every call).
void AspectBackBuffer(const AspectRatioInfo& row, double scale, uint64_t* width, uint64_t* height);
void UpscaleDeviceBackBuffer(const AspectRatioInfo& row, double scale, uint64_t* width, uint64_t* height);
void AspectDisplayAspect(const AspectRatioInfo& row, double* aspect);
// Whether the last back-buffer decision changed the size from the canvas.
bool BackBufferChanged();

}  // namespace cvn::hooks

// Mid-function hooks: inside 0x8252D400 (back buffer r11 x r10, display aspect f13) and inside
// 0x82271DF8 (device back buffer r7 x r8).
extern "C" void cvn_aspect_back_buffer(uint64_t* r11, uint64_t* r10);
extern "C" void cvn_aspect_display_aspect(double* f13);
extern "C" void cvn_upscale_device_back_buffer(uint64_t* r7, uint64_t* r8);
