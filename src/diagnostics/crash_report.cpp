// The crash report's state interface: arming it for a log, and the texts, lookups and module
// snapshot the signal handler reads from the one process-wide record.
#include "diagnostics/crash_report.h"

#include <time.h>

#include <cstring>
#include <system_error>

#include "core/game_table.h"
#include "diagnostics/crash_report_internal.h"
#include "diagnostics/session_log.h"
#include "diagnostics/signal_unwind.h"
#include "rex/logging.h"
#include "rex/thread_start.h"

namespace cvn {

// Constant-initialised, so it is usable before any dynamic initialiser runs, whatever the order of
// the source files.
constinit CrashReport crash_report{};

namespace {

using crash::CopyBounded;

int64_t CurrentUtcOffsetSeconds() {
  // localtime_r is not required to read the time zone settings itself, so they are loaded first.
  tzset();
  const time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  // Seconds east of UTC: 7200 for a zone two hours ahead. The handler adds this to the clock, so a
  // change of offset shows only after the path is set again.
  return local.tm_gmtoff;
}

}  // namespace

// ---- Set-up --------------------------------------------------------------------------------

void InstallCrashReports() { ArmCrashReports(CurrentLogFile()); }

bool ArmCrashReports(const std::filesystem::path& log) {
  if (log.empty()) {
    REXLOG_IN("core", spdlog::level::warn, "InstallCrashReports",
              "Windows crash reporting disabled: the current log file could not be resolved");
    return false;
  }
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(log, error);
  // The handler opens the log by path at crash time, so a relative one would depend on the working
  // directory of that moment; it is kept only when no absolute form can be made.
  if (error) absolute = log;
  SetCrashReportVersion(PortVersion().c_str());
  SetCrashReportPath(absolute.string().c_str());
  REXLOG_IN("core", spdlog::level::info, "InstallCrashReports", "Windows crash reporting enabled for current log.");
  return true;
}

void SetCrashReportPath(const char* utf8_path) {
  CrashReport& r = crash_report;
  // Cleared before the checks, so a null, empty or overlong path leaves reporting off. The zeros
  // also terminate the copy below, which brings no terminator; the longest path that fits is 1023
  // bytes.
  std::memset(r.report_path, 0, sizeof(r.report_path));
  if (utf8_path == nullptr || utf8_path[0] == '\0') return;
  // Linux paths are bytes: any text that fits is usable as it stands.
  if (std::strlen(utf8_path) >= kCrashReportPathSize) return;
  std::memcpy(r.report_path, utf8_path, std::strlen(utf8_path));
  // Set once, so the reported uptime keeps counting from the first armed path when the log
  // changes.
  if (r.start_tick == 0) r.start_tick = crash::MonotonicMs();
  r.utc_offset_seconds = CurrentUtcOffsetSeconds();
  RefreshCrashReportModules();
  EnsureCrashAltStack();
  uint32_t expected = 0;
  // Only the first armed path turns 0 into 1 and installs the handlers; by then the path, clock
  // values and module snapshot they read are in place.
  if (r.filter_installed.compare_exchange_strong(expected, 1)) {
    crash::InstallCrashHandlers();
  }
}

void SetCrashReportVersion(const char* text) { CopyBounded(crash_report.version_text, sizeof(crash_report.version_text), text); }

void SetCrashReportContext(const char* gpu, const char* display, const char* timing, const char* renderer) {
  CrashReport& r = crash_report;
  CopyBounded(r.gpu, sizeof(r.gpu), gpu);
  CopyBounded(r.display, sizeof(r.display), display);
  CopyBounded(r.timing, sizeof(r.timing), timing);
  CopyBounded(r.renderer, sizeof(r.renderer), renderer);
}

void SetCrashReportGuestLookups(const rex::PPCFuncMapping* table, GuestFunctionLookup function_lookup,
                                GuestThreadCapture thread_capture) {
  // The function lookup searches the unwind tables prepared for the handler.
  if (table != nullptr) unwind::PrepareUnwindTables();
  // The record keeps the pointer, and LookupGuestFunction walks the table up to its all-zero entry
  // during a crash, so the table must stay alive and terminated.
  crash_report.guest_function_table = table;
  crash_report.guest_function_lookup = function_lookup;
  crash_report.guest_thread_capture = thread_capture;
}

bool EnsureCrashAltStack() { return rex::threading::EnsureAltSignalStack(); }

void RefreshCrashReportModules() {
  unwind::PrepareUnwindTables();
  qlx::RefreshCrashModules();
}

}  // namespace cvn
