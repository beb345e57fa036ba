// Stand-ins for two services of later issues: the report of the guest hooks a game program
// binds, and the HD text of the first game. Each keeps the name and arguments the application
// calls; the later issues replace this file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "game_table.h"
#include "rex/function_table.h"

namespace rex::filesystem {
class VirtualFileSystem;
}  // namespace rex::filesystem

namespace cvn {

// One native replacement bound to a guest function.
struct GuestHookRow {
  uint32_t guest;
  rex::PPCFunc* host;
  std::string_view name;
};

struct GuestHookReport {
  size_t registered = 0;
  size_t total = 0;
  std::string missing;  // names of the rows not registered, joined with ", "
};
// Rows whose guest address maps to the row's host function in the table ({0, 0}-terminated).
GuestHookReport CountGuestHooks(const rex::PPCFuncMapping* table, std::span<const GuestHookRow> hooks);
// Logs "Guest hooks: {} of {} registered" and, when some are missing, a warning naming them.
void LogGuestHooks(const rex::PPCFuncMapping* table, std::span<const GuestHookRow> hooks);
// This program's hooks: none until the hook issues bind them.
void LogGuestHooks(const rex::PPCFuncMapping* table);

namespace hd_text {
// Logs that the rebuilt font atlases are not part of this build and returns false.
bool InstallHdText(rex::filesystem::VirtualFileSystem* vfs, GameId game, int render_scale, bool enabled);
}  // namespace hd_text

}  // namespace cvn
