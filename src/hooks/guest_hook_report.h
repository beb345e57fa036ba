// The hook table of a game program and the start-up report of which of its rows the guest
// function table really binds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "rex/function_table.h"

namespace cvn {

// One row of a program's hook table. A host function of null marks a row this build does not
// bind yet; such a row never counts as registered.
struct GuestHookEntry {
  std::string_view label;   // "CVN_GUEST_..." or "CVN_TABLE_..."
  std::string_view symbol;  // "sub_" and eight upper-case hexadecimal digits
  rex::PPCFunc* host;
};

// The guest address of a symbol of the form "sub_XXXXXXXX"; none for any other text.
std::optional<uint32_t> GuestSymbolAddress(std::string_view symbol);

struct GuestHookReport {
  size_t registered = 0;
  size_t total = 0;
  // Missing rows, blank-separated, each the label without its 10-character prefix, "=" and the
  // symbol's digits: "SWAP=829C6A98".
  std::string missing;
};

// Appends a row as the reports name it ("SWAP=829C6A98"), blank-separated from what `list` holds.
void AppendHookRowName(std::string& list, const GuestHookEntry& row);

// Scans the table ({0, 0}-terminated; entries with address 0 and a function are passed over) for
// each row's address; the first entry with it decides.
GuestHookReport CountGuestHooks(const rex::PPCFuncMapping* table, std::span<const GuestHookEntry> hooks);

// Logs "Guest hooks: {} of {} registered" and, when rows are missing, the warning
// "Guest hooks NOT registered: {}".
void LogGuestHooks(const rex::PPCFuncMapping* table, std::span<const GuestHookEntry> hooks);
// The same over this program's hook table.
void LogGuestHooks(const rex::PPCFuncMapping* table);

// This program's hook table: empty, unless the edition's hook library defines its own.
std::span<const GuestHookEntry> ProgramGuestHookTable();

}  // namespace cvn
