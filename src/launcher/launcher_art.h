// The per-game colours and header art of the bundle launcher: launcher_art.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>
#include <imgui.h>

#include "core/game_table.h"
#include "qlx/launcher_window.h"
#include "qlx/theme.h"

namespace rex::ui {
class ImmediateDrawer;
}  // namespace rex::ui

namespace cvn {

// ---- Game colours and header art ----------------------------------------------------------------

struct GameColours {
  uint32_t accent;  // 0xRRGGBB
  uint32_t accent_hovered;
  uint32_t panel_border;
};
GameColours GameColoursFor(GameId id);
ImVec4 ColourFromRgb(uint32_t rgb);
qlx::Theme GameTheme(GameId id);

// The header gradient's corners: top left, top right, bottom right, bottom left.
struct HeaderGradient {
  ImU32 top_left;
  ImU32 top_right;
  ImU32 bottom_right;
  ImU32 bottom_left;
};
HeaderGradient HeaderGradientFor(const ImVec4& accent);
// The header art file of a game below the program's folder.
std::filesystem::path HeaderArtPath(const std::filesystem::path& exe_folder, GameId id);
// The painter: the gradient and, for a non-null texture, the picture right-aligned.
std::function<void(const qlx::HeaderContext&)> LauncherHeader(ImTextureID texture, float aspect);
inline constexpr float kNoArtAspect = 80.0f / 9.0f;

// The three games' header pictures, each loaded at most once per launcher (successful or not).
class HeaderArtCache {
 public:
  using Decoder = std::function<std::vector<uint8_t>(const uint8_t*, size_t, int*, int*)>;
  // No drawer: no picture is ever loaded. An empty decoder takes the kit's.
  HeaderArtCache(rex::ui::ImmediateDrawer* drawer, std::filesystem::path exe_folder, Decoder decoder = {});
  ~HeaderArtCache();
  HeaderArtCache(const HeaderArtCache&) = delete;
  HeaderArtCache& operator=(const HeaderArtCache&) = delete;

  // Loads the game's picture when its slot is new, then returns its painter.
  std::function<void(const qlx::HeaderContext&)> LoadHeaderArt(GameId id);
  int decode_count() const { return decode_count_; }

 private:
  struct Slot;
  void Load(GameId id, Slot& slot);

  rex::ui::ImmediateDrawer* drawer_;
  std::filesystem::path exe_folder_;
  Decoder decoder_;
  std::vector<std::unique_ptr<Slot>> slots_;
  int decode_count_ = 0;
};

}  // namespace cvn
