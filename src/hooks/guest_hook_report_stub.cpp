/*
 * Counts the hook rows whose guest address leads to their own host function in the function table,
 * then logs the totals and a warning naming the rest.
 */
#include "hooks/guest_hook_report_stub.h"

#include "rex/logging.h"

namespace cvn {

GuestHookReport CountGuestHooks(const rex::PPCFuncMapping* table, std::span<const GuestHookRow> hooks) {
  GuestHookReport report;
  report.total = hooks.size();
  for (const GuestHookRow& hook : hooks) {
    bool registered = false;
    // A null table has no entries, so each row then counts as missing.
    for (const rex::PPCFuncMapping* entry = table; entry != nullptr && (entry->guest != 0 || entry->host != nullptr);
         ++entry) {
      if (static_cast<uint32_t>(entry->guest) == hook.guest) {
        registered = entry->host == hook.host;
        // The first entry with the address decides, even when its function differs.
        break;
      }
    }
    if (registered) {
      ++report.registered;
    } else {
      if (!report.missing.empty()) report.missing += ", ";
      report.missing += hook.name;
    }
  }
  return report;
}

void LogGuestHooks(const rex::PPCFuncMapping* table, std::span<const GuestHookRow> hooks) {
  const GuestHookReport report = CountGuestHooks(table, hooks);
  REXLOG_INFO("core", "Guest hooks: {} of {} registered", report.registered, report.total);
  if (report.registered < report.total) REXLOG_WARN("core", "Guest hooks NOT registered: {}", report.missing);
}

// With no rows this logs 0 of 0 and no warning.
void LogGuestHooks(const rex::PPCFuncMapping* table) { LogGuestHooks(table, {}); }

}  // namespace cvn
