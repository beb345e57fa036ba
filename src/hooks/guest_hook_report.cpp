/*
 * Compares a hook table with the guest function table. A row is registered when its symbol parses
 * to an address and the first table entry there holds the row's own host function; the others are
 * collected by short name and logged as a warning after the totals. The parsing and naming helpers
 * also serve the call report, so both reports name a row alike.
 */
#include "hooks/guest_hook_report.h"

#include <fmt/format.h>

#include "rex/logging.h"

namespace cvn {
namespace {

constexpr std::string_view kSymbolPrefix = "sub_";
constexpr size_t kLabelPrefixLength = 10;  // "CVN_GUEST_" / "CVN_TABLE_"

bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The first entry with `address` decides; the end marker or no such entry means not found.
bool RowRegistered(const rex::PPCFuncMapping* table, uint32_t address, rex::PPCFunc* host) {
  // Without the null host test, an unbound row would match an entry that has its address but no
  // function.
  if (table == nullptr || host == nullptr) return false;
  for (const rex::PPCFuncMapping* entry = table; entry->guest != 0 || entry->host != nullptr; ++entry) {
    if (entry->guest == 0) continue;
    if (entry->guest == address) return entry->host == host;
  }
  return false;
}

}  // namespace

void AppendHookRowName(std::string& list, const GuestHookEntry& row) {
  if (!list.empty()) list += ' ';
  // "CVN_GUEST_SWAP" becomes "SWAP"; a label of ten characters or fewer becomes empty, leaving "="
  // and the digits.
  const std::string_view label = row.label.size() > kLabelPrefixLength ? row.label.substr(kLabelPrefixLength)
                                                                        : std::string_view{};
  const std::string_view digits =
      row.symbol.size() > kSymbolPrefix.size() ? row.symbol.substr(kSymbolPrefix.size()) : row.symbol;
  list += label;
  list += '=';
  list += digits;
}

namespace {

}  // namespace

std::optional<uint32_t> GuestSymbolAddress(std::string_view symbol) {
  // Exactly 12 characters are accepted, so the eight digits fill the 32 bits and no shift drops a
  // set bit.
  if (symbol.size() != kSymbolPrefix.size() + 8 || !symbol.starts_with(kSymbolPrefix)) return std::nullopt;
  uint32_t address = 0;
  for (char c : symbol.substr(kSymbolPrefix.size())) {
    if (!IsUpperHexDigit(c)) return std::nullopt;
    // Each digit moves the earlier ones up four bits: after "82", '9' gives 0x829 and 'C' (12)
    // gives 0x829C.
    address = (address << 4) | uint32_t(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  return address;
}

GuestHookReport CountGuestHooks(const rex::PPCFuncMapping* table, std::span<const GuestHookEntry> hooks) {
  GuestHookReport report;
  report.total = hooks.size();
  for (const GuestHookEntry& row : hooks) {
    const std::optional<uint32_t> address = GuestSymbolAddress(row.symbol);
    if (address && RowRegistered(table, *address, row.host)) {
      ++report.registered;
    } else {
      AppendHookRowName(report.missing, row);
    }
  }
  return report;
}

void LogGuestHooks(const rex::PPCFuncMapping* table, std::span<const GuestHookEntry> hooks) {
  const GuestHookReport report = CountGuestHooks(table, hooks);
  REXLOG_IN("core", spdlog::level::info, "cvn::LogGuestHooks", "Guest hooks: {} of {} registered", report.registered,
            report.total);
  if (!report.missing.empty())
    REXLOG_IN("core", spdlog::level::warn, "cvn::LogGuestHooks", "Guest hooks NOT registered: {}", report.missing);
}

void LogGuestHooks(const rex::PPCFuncMapping* table) { LogGuestHooks(table, ProgramGuestHookTable()); }

}  // namespace cvn
