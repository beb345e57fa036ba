/*
 * Decides when a screenshot is due, reads the GL back buffer into RGBA bytes and writes them out
 * as a PNG. ReadBackBuffer needs a current GL context and has to run before the buffer swap, which
 * leaves the back buffer undefined. WritePng takes its result with the same width and height, and
 * returns an empty string on success or a message on failure.
 */
#include "rex/ui/screenshot.h"

#include <SDL2/SDL_opengl.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <system_error>

namespace rex::ui {

// A target below 1 means the first frame. The test is >= rather than ==, so a target of 5 is still
// met at frame 6.
bool IsScreenshotFrame(uint64_t painted_frames, int32_t target_frame, bool already_taken) {
  if (already_taken) return false;
  const uint64_t target = target_frame < 1 ? 1 : static_cast<uint64_t>(target_frame);
  return painted_frames >= target;
}

// Swaps rows from the outside in: with height 5, rows 0 and 4, then 1 and 3, while row 2 stays. A
// buffer too small for the size is left alone.
void FlipRowsInPlace(std::vector<uint8_t>& rgba, int width, int height) {
  if (width <= 0 || height <= 1) return;
  const size_t stride = static_cast<size_t>(width) * 4;
  if (rgba.size() < stride * static_cast<size_t>(height)) return;
  for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(rgba.begin() + static_cast<ptrdiff_t>(stride * top),
                     rgba.begin() + static_cast<ptrdiff_t>(stride * (top + 1)),
                     rgba.begin() + static_cast<ptrdiff_t>(stride * bottom));
  }
}

std::string WritePng(const std::filesystem::path& path, const std::vector<uint8_t>& rgba, int width,
                     int height) {
  if (width <= 0 || height <= 0 || rgba.size() < static_cast<size_t>(width) * height * 4) {
    return "The screenshot has no pixels.";
  }
  std::filesystem::path temporary = path;
  // Written beside the target and then renamed, so a failed write leaves an existing file at path
  // as it was.
  temporary += ".tmp";
  if (stbi_write_png(temporary.c_str(), width, height, 4, rgba.data(), width * 4) == 0) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return "Could not write the screenshot to " + path.string() + ".";
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return "Could not write the screenshot to " + path.string() + ".";
  }
  return {};
}

std::vector<uint8_t> ReadBackBuffer(int width, int height) {
  std::vector<uint8_t> rgba;
  if (width <= 0 || height <= 0) return rgba;
  rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // OpenGL returns the bottom row first and PNG wants the top row first, hence the flip.
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  FlipRowsInPlace(rgba, width, height);
  return rgba;
}

}  // namespace rex::ui
