// HD text for the first game: at start the font archive is rebuilt at the render scale and
// served from memory in place of the archive's entry in the runtime's virtual file system;
// nothing is written to disk.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/game_table.h"

namespace rex::filesystem {
class VirtualFileSystem;
}  // namespace rex::filesystem

namespace cvn::zip {
struct Overlay;
}  // namespace cvn::zip

namespace cvn::hd_text {

struct HdTextGame {
  std::uint64_t game_id = 0;
  std::string_view archive_path;
  std::string_view font_list_path;
};

// Indexed by the game id.
inline constexpr std::array<HdTextGame, 2> kHdTextGames = {{
    {0, "game:\\z\\assetsfb.wad", "ui/fonts/fonts_360_HD.xmlb"},
    {1, "game:\\z\\assetsfb.zip", "ui/fonts/fonts_360_HD.xmlb"},
}};

// 4 for render scales of 3 and more, 2 for 2, otherwise 0 (no rebuild).
unsigned AtlasFactorForScale(int scale);

// "HD text: On | scale=4x | atlases=3 | added=1234 KiB | built in 56 ms | read back in 7 ms".
std::string LogHdTextStats(unsigned factor, std::uint64_t atlas_count, std::uint64_t added_bytes,
                           std::int64_t milliseconds, std::int64_t read_back_milliseconds);

// Rebuilds the game's font atlases and serves the rebuilt archive through `vfs`; true only
// when the overlay was installed. Any failure leaves the file system as it was.
bool InstallHdText(rex::filesystem::VirtualFileSystem* vfs, GameId game, int scale, bool enabled);

#if defined(CVN_TEST_SEAMS)
// Damages each rebuilt overlay before it is read back, the way a faulty builder would; an
// empty function stops it.
void SetOverlayFaultForTesting(std::function<void(zip::Overlay&)> fault);
#endif

}  // namespace cvn::hd_text
