#pragma once

// Textures for UI drawing. A texture's address is its ImTextureID: the ImGui drawer turns it into
// the GL texture when it renders, so application code never sees GL names.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

namespace rex::ui {

enum class ImmediateTextureFilter : uint32_t {
  kNearest = 0,
  kLinear = 1,
};

class ImmediateTexture {
 public:
  virtual ~ImmediateTexture();
  ImmediateTexture(const ImmediateTexture&) = delete;
  ImmediateTexture& operator=(const ImmediateTexture&) = delete;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  ImTextureID imgui_id() { return static_cast<ImTextureID>(this); }
  // The GL texture name; 0 for textures of a drawer without GL.
  uint32_t gl_name() const { return gl_name_; }

  // The live texture whose ImTextureID is `id`, or null (fonts and foreign ids).
  static ImmediateTexture* FromImTextureId(ImTextureID id);

 protected:
  ImmediateTexture(uint32_t width, uint32_t height, uint32_t gl_name);
  uint32_t gl_name_;

 private:
  uint32_t width_;
  uint32_t height_;
};

class ImmediateDrawer {
 public:
  virtual ~ImmediateDrawer() = default;
  // A texture from `width` x `height` RGBA8 pixels (rows top to bottom); null when the size is
  // 0 or the data is missing.
  virtual std::unique_ptr<ImmediateTexture> CreateTexture(uint32_t width, uint32_t height,
                                                          ImmediateTextureFilter filter, bool is_repeated,
                                                          const uint8_t* data);
};

// Draws with the current OpenGL context (the window's). UI thread only.
class GLImmediateDrawer : public ImmediateDrawer {
 public:
  std::unique_ptr<ImmediateTexture> CreateTexture(uint32_t width, uint32_t height,
                                                  ImmediateTextureFilter filter, bool is_repeated,
                                                  const uint8_t* data) override;
};

// RGBA8 pixels of an encoded image (PNG, JPEG, BMP, TGA, GIF ...); empty, with width and height
// 0, when the bytes do not decode.
std::vector<uint8_t> DecodeImageRGBA(const uint8_t* bytes, size_t size, int* width, int* height);

}  // namespace rex::ui
