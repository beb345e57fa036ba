/*
 * Logs the game, scale and enabled flag it is given and returns false for every call, leaving
 * `vfs` unused.
 */
#include "hd_text/hd_text_install_stub.h"

#include "rex/logging.h"

namespace cvn {

namespace hd_text {

bool InstallHdText(rex::filesystem::VirtualFileSystem* vfs, GameId game, int render_scale, bool enabled) {
  REXLOG_INFO("core", "HD text: not part of this build (game={} scale={} enabled={})",
              FindGameDefinition(game).key, render_scale, enabled);
  return false;
}

}  // namespace hd_text

}  // namespace cvn
