// Crash report: when a thread of the program dies of a fatal signal (or an uncaught C++
// exception), a plain-text report is appended to the session log that was current, and the
// process then ends by re-raising the signal with its default action, so the parent sees the
// crash. Everything the signal handler needs is prepared beforehand in one static record; the
// handler runs on an alternate stack, allocates nothing, takes none of our locks, formats numbers
// by hand into a fixed buffer and writes with plain system calls.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "qlx/crash_support.h"
#include "rex/function_table.h"

namespace cvn {

inline constexpr size_t kCrashReportPathSize = 1024;  // bytes, terminator included
inline constexpr size_t kCrashReportTextSize = 16384;
inline constexpr uint32_t kMaxExceptionParameters = 15;
inline constexpr uint32_t kMaxCrashFrames = 16;

// Windows-style exception codes the report carries (a Linux exit status cannot carry them): the
// toolkit's set, which its own crash helper uses too, and the one a C++ exception raises.
using qlx::kExceptionAccessViolation;
using qlx::kExceptionBreakpoint;
using qlx::kExceptionCpp;
using qlx::kExceptionFloatDivideByZero;
using qlx::kExceptionFloatInexact;
using qlx::kExceptionFloatInvalid;
using qlx::kExceptionFloatOverflow;
using qlx::kExceptionFloatUnderflow;
using qlx::kExceptionIllegalInstruction;
using qlx::kExceptionInPageError;
using qlx::kExceptionIntegerDivideByZero;
using qlx::kExceptionIntegerOverflow;
using qlx::kExceptionNoncontinuable;
using qlx::kExceptionPrivilegedInstruction;
using qlx::kExceptionStackBufferOverrun;
using qlx::kExceptionStackOverflow;

struct ModuleInfo {
  char name[64];  // file name without folders, UTF-8
  uint64_t base;  // load address
  bool found;
};

struct GuestFunctionInfo {
  uint32_t guest_address;
  char name[32];  // "sub_XXXXXXXX"
  bool valid;
};

struct GuestThreadInfo {
  bool valid;
  uint32_t thread_id;
  uint32_t lr;
  uint32_t r1;
  uint32_t r3_to_r12[10];
  bool fault_in_guest;
  bool fault_physical;
  uint32_t fault_offset;
};

using GuestFunctionLookup = void (*)(uint64_t host_address, GuestFunctionInfo* info);
using GuestThreadCapture = void (*)(uint64_t fault_address, GuestThreadInfo* info);

struct CrashFrame {
  uint64_t address;
  ModuleInfo module;
};

// What the handler captures; WriteCrashReport formats it.
struct CrashCapture {
  uint32_t year, month, day, hour, minute, second, millisecond;
  uint32_t exception_code;
  uint32_t exception_flags;
  uint64_t exception_address;
  uint32_t parameter_count;  // at most kMaxExceptionParameters
  uint64_t parameters[kMaxExceptionParameters];
  ModuleInfo module;
  uint32_t thread_id;
  uint32_t process_id;
  bool sent_by_process;          // the signal came from kill, tgkill or sigqueue, not a fault
  uint32_t sender_process_id;
  const char* product;
  const char* architecture;
  const char* version;
  const char* configuration;
  uint64_t uptime_ms;
  GuestFunctionInfo guest_function;
  GuestThreadInfo guest_thread;
  bool context_valid;
  uint64_t instruction_pointer;
  uint64_t stack_pointer;
  uint64_t frame_pointer;
  uint32_t frame_count;  // at most kMaxCrashFrames
  CrashFrame frames[kMaxCrashFrames];
  char gpu[96];
  char display[96];
  char timing[128];
  char renderer[160];
  // Log records that did not reach the log before the report: dropped by a full queue with no
  // line saying so yet, and lost (the crash came before the file took them).
  uint64_t log_records_dropped;
  uint64_t log_records_lost;
  char text[kCrashReportTextSize];
};

// The one process-wide record. Zero at load except `version_text`; plain memory apart from the
// two flags, set up on the UI thread before anything can crash.
struct CrashReport {
  char report_path[kCrashReportPathSize];  // empty: reporting off
  uint64_t start_tick;                     // monotonic ms at the first armed path
  std::atomic<uint32_t> filter_installed;
  char gpu[96];
  char display[96];
  char timing[128];
  char renderer[160];
  qlx::CrashGate gate;  // the first crash writes; any later one waits for it to end the process
  CrashCapture capture;
  char version_text[32] = "unknown";
  const rex::PPCFuncMapping* guest_function_table;
  GuestFunctionLookup guest_function_lookup;
  GuestThreadCapture guest_thread_capture;
  // Local time is the real-time clock plus this offset (localtime is not safe in a handler).
  int64_t utc_offset_seconds;
};

extern CrashReport crash_report;

// Arms crash reporting for the current session log (cvn::CurrentLogFile).
void InstallCrashReports();
// The same for a given log; false, with the warning logged, when `log` is empty.
bool ArmCrashReports(const std::filesystem::path& log);

// Null or empty turns reporting off (the handlers stay). The first armed path installs them.
void SetCrashReportPath(const char* utf8_path);
void SetCrashReportVersion(const char* text);
void SetCrashReportContext(const char* gpu, const char* display, const char* timing, const char* renderer);
void SetCrashReportGuestLookups(const rex::PPCFuncMapping* table, GuestFunctionLookup function_lookup,
                                GuestThreadCapture thread_capture);

// Gives the calling thread an alternate signal stack, so that a stack overflow on it is still
// reported. Threads created after arming call it once for themselves; arming does it for the
// arming thread. Idempotent; false when no stack could be mapped.
bool EnsureCrashAltStack();
// Takes a new snapshot of the loaded modules for the handler (it cannot ask the loader itself).
// Arming takes one; call it again after loading a plugin.
void RefreshCrashReportModules();

// The guest lookups of programs with generated code. Both leave the record untouched when they
// find nothing; both are safe in the signal handler.
void LookupGuestFunction(uint64_t host_address, GuestFunctionInfo* info);
void CaptureGuestThreadState(uint64_t fault_address, GuestThreadInfo* info);

// The module (from the last snapshot) that holds `address`; `info` unchanged when none does.
void DescribeModule(ModuleInfo* info, uint64_t address);

// Formats `record.capture` into `record.capture.text`; returns the length (the text is always
// terminated and the terminator is not counted).
size_t WriteCrashReport(CrashReport& record);
size_t WriteCrashReport();

// The toolkit's one code per cause, shared with its crash helper.
using qlx::ExceptionCodeName;
using qlx::ExceptionFromSignal;
using qlx::SignalCarriesFaultAddress;
using qlx::SignalException;
using qlx::SignalSentByProcess;

// The signal handler: writes the report once and ends the process by the signal.
void ReportUnhandledException(int signal, siginfo_t* info, void* ucontext);

}  // namespace cvn
