// Stand-in for the report of the guest hooks a game program binds: it keeps the names and
// arguments the application calls until the hook tables exist.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/game_table.h"
#include "rex/function_table.h"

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


}  // namespace cvn
