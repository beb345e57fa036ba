// Stand-in for the HD text rebuild of the first game's font atlases: it keeps the name and
// arguments the application calls until the rebuild exists.
#pragma once

#include "core/game_table.h"

namespace rex::filesystem {
class VirtualFileSystem;
}  // namespace rex::filesystem

namespace cvn {

namespace hd_text {
// Logs that the rebuilt font atlases are not part of this build and returns false.
bool InstallHdText(rex::filesystem::VirtualFileSystem* vfs, GameId game, int render_scale, bool enabled);
}  // namespace hd_text

}  // namespace cvn
