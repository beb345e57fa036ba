#pragma once

// Screenshots of a window, read from the back buffer just before the swap and saved as PNG.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace rex::ui {

// Whether the frame just painted (1-based count) is the one to capture for `target_frame`
// (values below 1 mean the first frame), given whether a capture was taken already.
bool IsScreenshotFrame(uint64_t painted_frames, int32_t target_frame, bool already_taken);

// GL reads rows bottom-up; PNG stores them top-down.
void FlipRowsInPlace(std::vector<uint8_t>& rgba, int width, int height);

// Writes `rgba` (top-down rows) as a PNG through a temporary file beside `path`, so a reader never
// sees half a file. Empty text on success, otherwise what went wrong.
std::string WritePng(const std::filesystem::path& path, const std::vector<uint8_t>& rgba, int width,
                     int height);

// Reads the current GL context's back buffer (`width` x `height` pixels, top-down rows).
std::vector<uint8_t> ReadBackBuffer(int width, int height);

}  // namespace rex::ui
