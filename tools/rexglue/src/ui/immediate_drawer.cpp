/*
 * Creates the textures that ImGui draw commands refer to and decodes image files into RGBA pixels
 * for them. Every texture enters its address in a shared, locked set when constructed and leaves
 * it when destroyed, which lets FromImTextureId tell a texture address from any other id. The base
 * drawer makes textures that only carry a size; the GL drawer uploads the pixels and ties the GL
 * name to the object's lifetime.
 */
#include "rex/ui/immediate_drawer.h"

#include <SDL2/SDL_opengl.h>
#include <stb/stb_image.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace rex::ui {
namespace {

struct LiveTextures {
  std::mutex mutex;
  std::unordered_set<const ImmediateTexture*> textures;
};

// Created on first use, so a texture constructed during static initialization already finds it.
LiveTextures& Live() {
  static LiveTextures live;
  return live;
}

// Has GL name 0, which stands for no texture in GL; the pixels given to CreateTexture are not
// kept.
class PlainTexture : public ImmediateTexture {
 public:
  PlainTexture(uint32_t width, uint32_t height) : ImmediateTexture(width, height, 0) {}
};

// Owns its GL name, so it has to be destroyed while a GL context that knows the name is current.
class GLTexture : public ImmediateTexture {
 public:
  GLTexture(uint32_t width, uint32_t height, GLuint name) : ImmediateTexture(width, height, name) {}
  ~GLTexture() override {
    const GLuint name = gl_name_;
    if (name != 0) glDeleteTextures(1, &name);
  }
};

// Images larger than this are refused before decoding (a hostile header could ask for gigabytes).
constexpr int kMaxImageSide = 16384;

}  // namespace

ImmediateTexture::ImmediateTexture(uint32_t width, uint32_t height, uint32_t gl_name)
    : gl_name_(gl_name), width_(width), height_(height) {
  std::lock_guard<std::mutex> lock(Live().mutex);
  Live().textures.insert(this);
}

ImmediateTexture::~ImmediateTexture() {
  std::lock_guard<std::mutex> lock(Live().mutex);
  Live().textures.erase(this);
}

ImmediateTexture* ImmediateTexture::FromImTextureId(ImTextureID id) {
  auto* texture = static_cast<ImmediateTexture*>(id);
  std::lock_guard<std::mutex> lock(Live().mutex);
  // The address is looked up before anything reads through it, so an arbitrary id, null included,
  // just gives null. The lock covers the lookup only; the caller must keep the texture alive while
  // using the result.
  return Live().textures.count(texture) != 0 ? texture : nullptr;
}

std::unique_ptr<ImmediateTexture> ImmediateDrawer::CreateTexture(uint32_t width, uint32_t height,
                                                                 ImmediateTextureFilter, bool,
                                                                 const uint8_t* data) {
  if (width == 0 || height == 0 || data == nullptr) return nullptr;
  return std::make_unique<PlainTexture>(width, height);
}

std::unique_ptr<ImmediateTexture> GLImmediateDrawer::CreateTexture(uint32_t width, uint32_t height,
                                                                   ImmediateTextureFilter filter,
                                                                   bool is_repeated, const uint8_t* data) {
  // Data must hold width * height * 4 bytes, which GL reads without knowing the buffer's length.
  if (width == 0 || height == 0 || data == nullptr) return nullptr;
  if (width > static_cast<uint32_t>(kMaxImageSide) || height > static_cast<uint32_t>(kMaxImageSide)) return nullptr;
  GLuint name = 0;
  glGenTextures(1, &name);
  if (name == 0) return nullptr;
  // The current binding is saved and put back below, so other GL code does not find its texture
  // swapped.
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, name);
  const GLint gl_filter = filter == ImmediateTextureFilter::kNearest ? GL_NEAREST : GL_LINEAR;
  const GLint wrap = is_repeated ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  // GL's default minifying filter expects mipmaps. Only level 0 is uploaded, so without this the
  // texture would be incomplete and not sample properly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, gl_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, gl_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
               GL_RGBA, GL_UNSIGNED_BYTE, data);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return std::make_unique<GLTexture>(width, height, name);
}

std::vector<uint8_t> DecodeImageRGBA(const uint8_t* bytes, size_t size, int* width, int* height) {
  int w = 0;
  int h = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;
  // Zeroed before any check, so each failure leaves an empty result with size 0 by 0.
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  // The stb functions take the length as an int.
  if (bytes == nullptr || size == 0 || size > static_cast<size_t>(INT_MAX)) return pixels;
  const int length = static_cast<int>(size);
  // Reads only the header, so the size limits apply before memory for the pixels is allocated.
  if (stbi_info_from_memory(bytes, length, &w, &h, &channels) == 0) return pixels;
  if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) return pixels;
  // The 4 asks for RGBA whatever the file holds; channels receives the file's own count. At the
  // size limit this is 16384 * 16384 * 4 = 1,073,741,824 bytes.
  stbi_uc* decoded = stbi_load_from_memory(bytes, length, &w, &h, &channels, 4);
  if (decoded == nullptr) return pixels;
  pixels.assign(decoded, decoded + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  stbi_image_free(decoded);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return pixels;
}

}  // namespace rex::ui
