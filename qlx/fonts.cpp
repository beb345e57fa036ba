/*
 * Reads font files from a folder into memory, checks their bytes and hands the usable ones to the
 * ImGui atlas, then fills the gaps so that callers get three faces to draw with. A load runs from
 * folder and file name to path, to bytes, to the check, and only then to the atlas. A file that
 * fails at any of these steps yields a null face, which the fallbacks then replace. Loading needs
 * a current ImGui context, since atlas and default font are reached through its IO.
 */
#include "qlx/fonts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <stb/stb_truetype.h>

#include "qlx/file_util.h"

namespace qlx {
namespace {

// Larger files are not UI fonts; refusing them keeps a stray file from filling memory.
constexpr long kMaxFontFileBytes = 64L * 1024 * 1024;

// unique_ptr calls this only for a non-null handle, so fclose never gets null.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The whole file, or nothing when it cannot be opened or read.
std::vector<unsigned char> ReadFontFile(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(OpenFileUtf8(path, "rb"));
  if (!file) return {};
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return {};
  const long size = std::ftell(file.get());
  // ftell reports failure as -1, so this test catches that as well as an empty file.
  if (size <= 0 || size > kMaxFontFileBytes || std::fseek(file.get(), 0, SEEK_SET) != 0) return {};
  std::vector<unsigned char> bytes(static_cast<size_t>(size));
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return {};
  return bytes;
}

ImFont* AddFontFile(ImFontAtlas* atlas, const std::string& path, float size) {
  std::vector<unsigned char> bytes;
  try {
    bytes = ReadFontFile(path);
  } catch (const std::exception&) {
    return nullptr;  // a path that is not valid UTF-8 names no font
  }
  if (!IsUsableFontData(bytes)) return nullptr;
  // The atlas owns and frees the copy.
  void* data = IM_ALLOC(bytes.size());
  std::memcpy(data, bytes.data(), bytes.size());
  // The size fits an int because ReadFontFile refuses anything above 64 MiB.
  ImFont* font = atlas->AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), size);
  if (font == nullptr) IM_FREE(data);
  return font;
}

}  // namespace

SystemFontFiles DefaultSystemFontFiles() {
  return SystemFontFiles{"DejaVuSans.ttf", "DejaVuSansCondensed-Bold.ttf", "DejaVuSans-Bold.ttf"};
}

std::string SystemFontFolder() {
  const char* env = std::getenv("QLX_FONTS_DIR");
  std::string folder = env != nullptr && env[0] != '\0' ? env : "/usr/share/fonts/truetype/dejavu";
  // back() needs a non-empty string, which holds because an empty variable falls back to the fixed
  // folder.
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string FontPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // An empty folder gets no slash: "" and "a.ttf" give the relative "a.ttf", not "/a.ttf".
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

bool IsUsableFontData(const std::vector<unsigned char>& bytes) {
  // stb reads the table directory without bounds checks: make sure it lies inside the data.
  if (bytes.size() < 12) return false;
  const unsigned num_tables = (unsigned(bytes[4]) << 8) | bytes[5];
  // Each table takes a 16-byte entry after the 12-byte header, so 10 tables need at least 172
  // bytes.
  if (num_tables == 0 || 12 + size_t(num_tables) * 16 > bytes.size()) return false;
  for (unsigned i = 0; i < num_tables; ++i) {
    const unsigned char* entry = bytes.data() + 12 + i * 16;
    // Widened to 64 bits so that offset plus length cannot wrap: 0xFFFFFFF0 + 0x20 would be 0x10
    // in 32 bits and pass the test.
    const auto be32 = [](const unsigned char* p) {
      return (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | uint64_t(p[3]);
    };
    if (be32(entry + 8) + be32(entry + 12) > bytes.size()) return false;
  }
  const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
  if (offset != 0) return false;  // collections and unknown formats are not UI fonts here
  stbtt_fontinfo info;
  if (!stbtt_InitFont(&info, bytes.data(), offset)) return false;
  // Index 0 means the font has no glyph for the character.
  return stbtt_FindGlyphIndex(&info, 'A') > 0;
}

Fonts LoadFontsFromFolder(std::string_view folder, const SystemFontFiles& files, float size) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  Fonts fonts;
  fonts.size = size;
  fonts.regular = files.regular.empty() ? nullptr : AddFontFile(atlas, FontPath(folder, files.regular), size);
  fonts.semibold = files.semibold.empty() ? nullptr : AddFontFile(atlas, FontPath(folder, files.semibold), size);
  fonts.bold = files.bold.empty() ? nullptr : AddFontFile(atlas, FontPath(folder, files.bold), size);
  if (fonts.regular == nullptr) fonts.regular = atlas->AddFontDefault();
  // Bold is settled before semibold: with both missing, semibold then gets the regular face
  // through bold instead of staying null.
  if (fonts.bold == nullptr) fonts.bold = fonts.regular;
  if (fonts.semibold == nullptr) fonts.semibold = fonts.bold;
  ImGui::GetIO().FontDefault = fonts.regular;
  return fonts;
}

Fonts LoadSystemFonts(float size) { return LoadFontsFromFolder(SystemFontFolder(), DefaultSystemFontFiles(), size); }

void FillMissingFonts(Fonts& fonts, ImFont* current) {
  if (fonts.regular == nullptr) fonts.regular = current;
  if (fonts.semibold == nullptr) fonts.semibold = fonts.bold != nullptr ? fonts.bold : fonts.regular;
  if (fonts.bold == nullptr) fonts.bold = fonts.semibold != nullptr ? fonts.semibold : fonts.regular;
}

}  // namespace qlx
