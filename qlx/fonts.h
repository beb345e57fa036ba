#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace qlx {

// The launcher's three faces at one pixel size. Any face may be null until the launcher
// fills the gaps from the others.
struct Fonts {
  ImFont* regular = nullptr;
  ImFont* semibold = nullptr;
  ImFont* bold = nullptr;
  float size = 0.0f;  // pixels at scale 1; the launcher uses 18 when not above 0
};

// File names of the three faces inside the system font folder, in load order.
struct SystemFontFiles {
  std::string regular;
  std::string semibold;
  std::string bold;
};

// DejaVu stands in for the Windows UI faces here: Sans, Sans Condensed Bold, Sans Bold.
SystemFontFiles DefaultSystemFontFiles();

// The folder the system faces are read from: QLX_FONTS_DIR when set and non-empty, else
// Debian's DejaVu folder. Always ends with a slash.
std::string SystemFontFolder();
// `folder` joined with `name`, adding the separator when the folder lacks one.
std::string FontPath(std::string_view folder, std::string_view name);

// True when `bytes` hold a font the atlas can rasterise (a TrueType/OpenType face with a
// glyph for 'A'). Guards the atlas: one bad face would otherwise fail the whole atlas build.
bool IsUsableFontData(const std::vector<unsigned char>& bytes);

// Adds the three faces of `files` from `folder` to the current ImGui context's atlas at `size`
// pixels, with the fallbacks: no regular face, ImGui's default font; no bold, the regular;
// no semibold, the bold. The regular face becomes ImGui's default font. Never fails.
// Call while the atlas may still change (the drawer's font-atlas callback).
Fonts LoadFontsFromFolder(std::string_view folder, const SystemFontFiles& files, float size);
// LoadFontsFromFolder over SystemFontFolder() and DefaultSystemFontFiles().
Fonts LoadSystemFonts(float size);

// Frame-time fill-in of missing faces: regular from `current`, semibold from bold or regular,
// bold from semibold or regular.
void FillMissingFonts(Fonts& fonts, ImFont* current);

}  // namespace qlx
