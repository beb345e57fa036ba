#include "diagnostics/crash_report.h"

#define UNW_LOCAL_ONLY
#include <fcntl.h>
#include <libunwind.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/game_table.h"
#include "diagnostics/session_log.h"
#include "diagnostics/signal_unwind.h"
#include "rex/logging.h"
#include "rex/memory.h"
#include "rex/thread_start.h"
#include "rex/thread_state.h"

namespace cvn {

constinit CrashReport crash_report{};

namespace {

constexpr size_t kMaxWritePiece = 1024 * 1024;
// A second crashing thread waits this long for the first one's report to end the process.
constexpr int kSecondCrashWaitSteps = 1000;
constexpr long kSecondCrashWaitStepNs = 10 * 1000 * 1000;

void CopyBounded(char* target, size_t size, const char* text) {
  size_t i = 0;
  if (text != nullptr) {
    for (; i + 1 < size && text[i] != '\0'; ++i) target[i] = text[i];
  }
  target[i] = '\0';
}

// ---- Handler set-up --------------------------------------------------

uint64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

int64_t CurrentUtcOffsetSeconds() {
  tzset();
  const time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

// Resolves libunwind's lazy parts now, outside any handler, with the tables it will search.
void WarmUpUnwinder() {
  unwind::PrepareUnwindTables();
  uint64_t frames[4];
  volatile size_t count = 0;
  unwind::WalkStack(nullptr, unwind::FrameSink{frames, 4, &count});
  unw_proc_info_t info;
  unw_get_proc_info_by_ip(unw_local_addr_space, reinterpret_cast<unw_word_t>(&WarmUpUnwinder), &info, nullptr);
}

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_sigaction = &ReportUnhandledException;
  // SA_NODEFER: a fault while the report is built re-enters the handler, which then gives up
  // on the part it was reading instead of the kernel killing the process silently. Every other
  // signal waits until the process ends.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  qlx::FillReportSignalMask(&action.sa_mask);
  for (int signal : qlx::kCrashSignals) sigaction(signal, &action, nullptr);
  qlx::MarkUncaughtExceptions();
}

// ---- Handler helpers (async-signal-safe only) ---------------------------------------------

pid_t CurrentThreadId() { return pid_t(syscall(SYS_gettid)); }

// A fault inside the report gives up the part being read; the guarded reads set this.
sigjmp_buf guarded_read;
std::atomic<bool> guarded_read_active{false};

void CaptureLocalTime(CrashCapture& capture, int64_t utc_offset_seconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const qlx::CivilTime local = qlx::CivilTimeFromSeconds(int64_t(now.tv_sec) + utc_offset_seconds);
  capture.year = local.year;
  capture.month = local.month;
  capture.day = local.day;
  capture.hour = local.hour;
  capture.minute = local.minute;
  capture.second = local.second;
  capture.millisecond = uint32_t(now.tv_nsec / 1000000);
}

void CaptureProcessorContext(CrashCapture& capture, const ucontext_t* context) {
  if (context == nullptr) return;
  capture.instruction_pointer = uint64_t(context->uc_mcontext.gregs[REG_RIP]);
  capture.stack_pointer = uint64_t(context->uc_mcontext.gregs[REG_RSP]);
  capture.frame_pointer = uint64_t(context->uc_mcontext.gregs[REG_RBP]);
  capture.context_valid = true;
}

void CaptureException(CrashCapture& capture, int signal, const siginfo_t* info, const ucontext_t* context) {
  const int code = info != nullptr ? info->si_code : SI_USER;
  const uint64_t fault =
      info != nullptr && qlx::SignalCarriesFaultAddress(code) ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
  const uint64_t error = context != nullptr ? uint64_t(context->uc_mcontext.gregs[REG_ERR]) : 0;
  const uint64_t sp = context != nullptr ? uint64_t(context->uc_mcontext.gregs[REG_RSP]) : 0;
  const SignalException exception =
      qlx::ExceptionFromSignal(signal, code, fault, error, sp, qlx::UncaughtExceptionInFlight());
  capture.exception_code = exception.code;
  capture.exception_flags = exception.flags;
  capture.exception_address = context != nullptr ? uint64_t(context->uc_mcontext.gregs[REG_RIP]) : fault;
  capture.parameter_count = std::min<uint32_t>(exception.parameter_count, kMaxExceptionParameters);
  for (uint32_t i = 0; i < capture.parameter_count && i < 2; ++i) capture.parameters[i] = exception.parameters[i];
  capture.sent_by_process = info != nullptr && qlx::SignalSentByProcess(code);
  capture.sender_process_id = capture.sent_by_process ? uint32_t(info->si_pid) : 0;
}

// The handler's own stack from here outwards: the handler, the signal trampoline, then the
// code that faulted. The walk fills static memory, so a fault part-way keeps what it found.
uint64_t crash_stack[kMaxCrashFrames];
volatile size_t crash_stack_count = 0;

__attribute__((noinline)) void CaptureStackTrace() {
  crash_stack_count = 0;
  unwind::WalkStack(nullptr, unwind::FrameSink{crash_stack, kMaxCrashFrames, &crash_stack_count});
}

void DescribeStackTrace(CrashCapture& capture) {
  const size_t count = std::min<size_t>(size_t(crash_stack_count), kMaxCrashFrames);
  for (size_t i = 0; i < count; ++i) {
    CrashFrame& frame = capture.frames[capture.frame_count++];
    frame.address = crash_stack[i];
    DescribeModule(&frame.module, frame.address);
  }
}

uint64_t GuestFaultAddress(const CrashCapture& capture) {
  if (capture.exception_code == kExceptionAccessViolation && capture.parameter_count >= 2) return capture.parameters[1];
  return 0;
}

// Runs `step` unless it faults; a fault abandons only that step.
template <typename Step>
void Guarded(Step step) {
  if (sigsetjmp(guarded_read, 0) == 0) {
    guarded_read_active.store(true);
    step();
  }
  guarded_read_active.store(false);
}

void AppendToFile(const char* path, const char* text, size_t length) {
  // Never waits: a FIFO where the log was would hold the crashing process for ever.
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
  size_t written = 0;
  while (written < length) {
    const size_t piece = std::min(length - written, kMaxWritePiece);
    const ssize_t n = write(fd, text + written, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += size_t(n);
  }
  fsync(fd);
  close(fd);
}

void BuildAndAppendReport(int signal, siginfo_t* info, const ucontext_t* context) {
  CrashReport& r = crash_report;
  CrashCapture& capture = r.capture;
  std::memset(&capture, 0, sizeof(capture));
  CaptureLocalTime(capture, r.utc_offset_seconds);
  CaptureException(capture, signal, info, context);
  capture.thread_id = uint32_t(CurrentThreadId());
  capture.process_id = uint32_t(getpid());
  capture.product = "Corvane";
  capture.architecture = "x86-64";
  capture.configuration = "Release";
  capture.version = r.version_text;
  capture.uptime_ms = r.start_tick != 0 ? MonotonicMs() - r.start_tick : 0;
  DescribeModule(&capture.module, capture.exception_address);
  CaptureProcessorContext(capture, context);
  Guarded([] { CaptureStackTrace(); });
  DescribeStackTrace(capture);
  if (r.guest_function_lookup != nullptr) {
    Guarded([&] { r.guest_function_lookup(capture.exception_address, &capture.guest_function); });
  }
  if (r.guest_thread_capture != nullptr) {
    Guarded([&] { r.guest_thread_capture(GuestFaultAddress(capture), &capture.guest_thread); });
  }
  CopyBounded(capture.gpu, sizeof(capture.gpu), r.gpu);
  CopyBounded(capture.display, sizeof(capture.display), r.display);
  CopyBounded(capture.timing, sizeof(capture.timing), r.timing);
  CopyBounded(capture.renderer, sizeof(capture.renderer), r.renderer);
  const size_t length = WriteCrashReport(r);
  if (length != 0) AppendToFile(r.report_path, capture.text, length);
}

// ---- Report text ---------------------------------------------------------------------------

using ReportText = qlx::CrashText;

void WriteReportLinePrefix(ReportText& out, const CrashCapture& c) {
  out.Char('[');
  out.Dec(c.year, 4);
  out.Char('-');
  out.Dec(c.month, 2);
  out.Char('-');
  out.Dec(c.day, 2);
  out.Char(' ');
  out.Dec(c.hour, 2);
  out.Char(':');
  out.Dec(c.minute, 2);
  out.Char(':');
  out.Dec(c.second, 2);
  out.Char('.');
  out.Dec(c.millisecond, 3);
  out.Str("] [error] [core] [t");
  out.Dec(c.thread_id);
  out.Str("] ");
}

void WriteReportTextLine(ReportText& out, const CrashCapture& c, const char* a, const char* b = nullptr) {
  WriteReportLinePrefix(out, c);
  out.Str(a);
  out.Str(b);
  out.Char('\n');
}

void WriteReportContextLine(ReportText& out, const CrashCapture& c, const char* key, const char* text) {
  if (text == nullptr || text[0] == '\0') return;
  WriteReportLinePrefix(out, c);
  out.Str("  ");
  out.Str(key);
  out.Char('=');
  out.Str(text);
  out.Char('\n');
}

void WriteRuleLine(ReportText& out, const CrashCapture& c) {
  WriteReportLinePrefix(out, c);
  out.Repeat('=', 60);
  out.Char('\n');
}

uint64_t OffsetInModule(uint64_t address, const ModuleInfo& module) {
  return address >= module.base ? address - module.base : 0;
}

void WriteExceptionLines(ReportText& out, const CrashCapture& c) {
  WriteReportLinePrefix(out, c);
  out.Str("Exception code: ");
  out.H8(c.exception_code);
  if (const char* name = ExceptionCodeName(c.exception_code)) {
    out.Str(" (");
    out.Str(name);
    out.Char(')');
  }
  out.Char('\n');
  WriteReportLinePrefix(out, c);
  out.Str("Exception address: ");
  out.H16(c.exception_address);
  out.Char('\n');
  WriteReportLinePrefix(out, c);
  out.Str("Exception flags: ");
  out.H8(c.exception_flags);
  out.Char('\n');
  const uint32_t count = std::min(c.parameter_count, kMaxExceptionParameters);
  WriteReportLinePrefix(out, c);
  out.Str("Exception parameters: ");
  out.Dec(count);
  out.Char('\n');
  for (uint32_t i = 0; i < count; ++i) {
    WriteReportLinePrefix(out, c);
    out.Str("  parameter[");
    out.Dec(i);
    out.Str("]: ");
    out.H16(c.parameters[i]);
    out.Char('\n');
  }
  if (c.sent_by_process) {
    WriteReportLinePrefix(out, c);
    out.Str("Exception source: sent by process ");
    out.Dec(c.sender_process_id);
    out.Char('\n');
    return;  // nothing was accessed
  }
  if (c.exception_code != kExceptionAccessViolation || count < 1) return;
  const char* access = c.parameters[0] == 0 ? "read" : c.parameters[0] == 1 ? "write" : c.parameters[0] == 8 ? "execute" : nullptr;
  if (access == nullptr) return;
  WriteReportTextLine(out, c, "Memory access: ", access);
  if (count < 2) return;
  WriteReportLinePrefix(out, c);
  out.Str("Referenced address: ");
  out.H16(c.parameters[1]);
  out.Char('\n');
}

void WriteModuleAndIdLines(ReportText& out, const CrashCapture& c) {
  WriteReportLinePrefix(out, c);
  out.Str("Faulting module: ");
  if (c.module.found) {
    out.Str(c.module.name);
    out.Str(" (base ");
    out.H16(c.module.base);
    out.Str(", offset ");
    out.H16(OffsetInModule(c.exception_address, c.module));
    out.Char(')');
  } else {
    out.Str("unknown");
  }
  out.Char('\n');
  WriteReportLinePrefix(out, c);
  out.Str("Thread ID: ");
  out.Dec(c.thread_id);
  out.Char('\n');
  WriteReportLinePrefix(out, c);
  out.Str("Process ID: ");
  out.Dec(c.process_id);
  out.Char('\n');
}

void WriteGuestLines(ReportText& out, const CrashCapture& c) {
  if (c.guest_function.valid) {
    WriteReportTextLine(out, c, "Guest function: ", c.guest_function.name);
    WriteReportLinePrefix(out, c);
    out.Str("Guest address: ");
    out.H8(c.guest_function.guest_address);
    out.Char('\n');
  }
  const GuestThreadInfo& g = c.guest_thread;
  if (!g.valid) return;
  WriteReportLinePrefix(out, c);
  out.Str("Guest thread: ");
  out.H8(g.thread_id);
  out.Char('\n');
  WriteReportLinePrefix(out, c);
  out.Str("Guest registers: lr=");
  out.H8(g.lr);
  out.Str(" r1=");
  out.H8(g.r1);
  for (int i = 0; i < 10; ++i) {
    out.Str(" r");
    out.Dec(uint64_t(i + 3));
    out.Char('=');
    out.H8(g.r3_to_r12[i]);
  }
  out.Char('\n');
  if (!g.fault_in_guest) return;
  WriteReportLinePrefix(out, c);
  out.Str("Guest data address: ");
  out.H8(g.fault_offset);
  out.Str(g.fault_physical ? " (physical)" : " (virtual)");
  out.Char('\n');
}

void WritePointerAndStackLines(ReportText& out, const CrashCapture& c) {
  if (c.context_valid) {
    const char* labels[] = {"Instruction pointer: ", "Stack pointer: ", "Frame pointer: "};
    const uint64_t values[] = {c.instruction_pointer, c.stack_pointer, c.frame_pointer};
    for (int i = 0; i < 3; ++i) {
      WriteReportLinePrefix(out, c);
      out.Str(labels[i]);
      out.H16(values[i]);
      out.Char('\n');
    }
  }
  const uint32_t frames = std::min(c.frame_count, kMaxCrashFrames);
  if (frames == 0) {
    WriteReportTextLine(out, c, "Stack trace: unavailable");
    return;
  }
  WriteReportLinePrefix(out, c);
  out.Str("Stack trace: ");
  out.Dec(frames);
  out.Str(" frames\n");
  for (uint32_t i = 0; i < frames; ++i) {
    const CrashFrame& frame = c.frames[i];
    WriteReportLinePrefix(out, c);
    out.Str("  #");
    out.Dec(i, 2);
    out.Char(' ');
    out.H16(frame.address);
    out.Char(' ');
    if (frame.module.found) {
      out.Str(frame.module.name);
      out.Str(" + ");
      out.H16(OffsetInModule(frame.address, frame.module));
    } else {
      out.Str("[unknown module]");
    }
    out.Char('\n');
  }
}

void WriteRuntimeStateLines(ReportText& out, const CrashCapture& c) {
  if (c.gpu[0] == '\0' && c.display[0] == '\0' && c.timing[0] == '\0' && c.renderer[0] == '\0') return;
  WriteReportTextLine(out, c, "Last runtime state:");
  WriteReportContextLine(out, c, "gpu", c.gpu);
  WriteReportContextLine(out, c, "display", c.display);
  WriteReportContextLine(out, c, "timing", c.timing);
  WriteReportContextLine(out, c, "renderer", c.renderer);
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
  if (error) absolute = log;
  SetCrashReportVersion(PortVersion().c_str());
  SetCrashReportPath(absolute.string().c_str());
  REXLOG_IN("core", spdlog::level::info, "InstallCrashReports", "Windows crash reporting enabled for current log.");
  return true;
}

void SetCrashReportPath(const char* utf8_path) {
  CrashReport& r = crash_report;
  std::memset(r.report_path, 0, sizeof(r.report_path));
  if (utf8_path == nullptr || utf8_path[0] == '\0') return;
  // Linux paths are bytes: any text that fits is usable as it stands.
  if (std::strlen(utf8_path) >= kCrashReportPathSize) return;
  std::memcpy(r.report_path, utf8_path, std::strlen(utf8_path));
  if (r.start_tick == 0) r.start_tick = MonotonicMs();
  r.utc_offset_seconds = CurrentUtcOffsetSeconds();
  RefreshCrashReportModules();
  EnsureCrashAltStack();
  uint32_t expected = 0;
  if (r.filter_installed.compare_exchange_strong(expected, 1)) {
    WarmUpUnwinder();
    InstallSignalHandlers();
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
  crash_report.guest_function_table = table;
  crash_report.guest_function_lookup = function_lookup;
  crash_report.guest_thread_capture = thread_capture;
}

bool EnsureCrashAltStack() { return rex::threading::EnsureAltSignalStack(); }

void RefreshCrashReportModules() {
  unwind::PrepareUnwindTables();
  qlx::RefreshCrashModules();
}

// ---- Lookups -------------------------------------------------------------------------------

void DescribeModule(ModuleInfo* info, uint64_t address) {
  if (info == nullptr) return;
  qlx::CrashModule module{};
  qlx::FindCrashModule(address, &module);
  if (!module.found) return;
  info->found = true;
  info->base = module.base;
  CopyBounded(info->name, sizeof(info->name), module.name);
}

void LookupGuestFunction(uint64_t host_address, GuestFunctionInfo* info) {
  const rex::PPCFuncMapping* table = crash_report.guest_function_table;
  if (host_address == 0 || info == nullptr || table == nullptr) return;
  uint64_t start = host_address;
  unw_proc_info_t proc{};
  // Only where a registered table answers: otherwise libunwind would ask the dynamic loader.
  if (unwind::UnwindTableCovers(host_address) &&
      unw_get_proc_info_by_ip(unw_local_addr_space, unw_word_t(host_address), &proc, nullptr) == 0 &&
      proc.start_ip != 0) {
    start = uint64_t(proc.start_ip);
  }
  const rex::PPCFuncMapping* match = nullptr;
  int matches = 0;
  for (const rex::PPCFuncMapping* entry = table; entry->guest != 0 || entry->host != nullptr; ++entry) {
    if (entry->host == nullptr || reinterpret_cast<uint64_t>(entry->host) != start) continue;
    match = entry;
    ++matches;
  }
  if (matches != 1) return;
  static constexpr char kHex[] = "0123456789ABCDEF";
  const uint32_t guest = uint32_t(match->guest);
  info->guest_address = guest;
  std::memcpy(info->name, "sub_", 4);
  for (int i = 0; i < 8; ++i) info->name[4 + i] = kHex[(guest >> (28 - 4 * i)) & 0xF];
  info->name[12] = '\0';
  info->valid = true;
}

void CaptureGuestThreadState(uint64_t fault_address, GuestThreadInfo* info) {
  if (info == nullptr) return;
  const rex::runtime::ThreadState* state = rex::runtime::ThreadState::Get();
  if (state == nullptr || state->context() == nullptr) return;
  const rex::PPCContext& ctx = *state->context();
  info->valid = true;
  info->thread_id = state->thread_id();
  info->lr = uint32_t(ctx.lr);
  info->r1 = uint32_t(ctx.r1);
  const uint64_t registers[10] = {ctx.r3, ctx.r4, ctx.r5, ctx.r6, ctx.r7, ctx.r8, ctx.r9, ctx.r10, ctx.r11, ctx.r12};
  for (int i = 0; i < 10; ++i) info->r3_to_r12[i] = uint32_t(registers[i]);
  if (fault_address == 0) return;
  constexpr uint64_t kGuestSpan = uint64_t(1) << 32;
  const auto virtual_base = reinterpret_cast<uint64_t>(state->virtual_membase());
  const auto physical_base = reinterpret_cast<uint64_t>(state->physical_membase());
  if (virtual_base != 0 && fault_address >= virtual_base && fault_address - virtual_base < kGuestSpan) {
    info->fault_in_guest = true;
    info->fault_offset = uint32_t(fault_address - virtual_base);
  } else if (physical_base != 0 && fault_address >= physical_base &&
             fault_address - physical_base < rex::memory::kPhysicalMemorySize) {
    info->fault_in_guest = true;
    info->fault_physical = true;
    info->fault_offset = uint32_t(fault_address - physical_base);
  }
}

// ---- Exceptions ----------------------------------------------------------------------------

size_t WriteCrashReport(CrashReport& record) {
  const CrashCapture& c = record.capture;
  ReportText out(record.capture.text, sizeof(record.capture.text));
  WriteRuleLine(out, c);
  WriteReportTextLine(out, c, "CRASH REPORT");
  WriteRuleLine(out, c);
  WriteReportTextLine(out, c, "Windows unhandled exception");
  if (c.product != nullptr) WriteReportTextLine(out, c, "Product: ", c.product);
  WriteReportTextLine(out, c, "Version: ", record.version_text);
  if (c.configuration != nullptr) {
    WriteReportLinePrefix(out, c);
    out.Str("Build: ");
    out.Str(c.configuration);
    out.Char(' ');
    out.Str(c.architecture);
    out.Char('\n');
  }
  WriteReportLinePrefix(out, c);
  out.Str("Uptime: ");
  out.Dec(c.uptime_ms / 3600000u, 2);
  out.Char(':');
  out.Dec(c.uptime_ms / 60000u % 60u, 2);
  out.Char(':');
  out.Dec(c.uptime_ms / 1000u % 60u, 2);
  out.Char('\n');
  WriteExceptionLines(out, c);
  WriteModuleAndIdLines(out, c);
  WriteGuestLines(out, c);
  WritePointerAndStackLines(out, c);
  WriteRuntimeStateLines(out, c);
  WriteRuleLine(out, c);
  return out.size();
}

size_t WriteCrashReport() { return WriteCrashReport(crash_report); }

void ReportUnhandledException(int signal, siginfo_t* info, void* ucontext) {
  qlx::CrashGate& gate = crash_report.gate;
  switch (gate.Enter(signal)) {
    case qlx::CrashGate::Entry::kFirst:
      break;
    case qlx::CrashGate::Entry::kInsideReport:
      // A signal sent while the report is written waits for nothing: the report goes on, and
      // the process ends by the crash it describes.
      if (info != nullptr && qlx::SignalSentByProcess(info->si_code)) return;
      if (guarded_read_active.exchange(false)) siglongjmp(guarded_read, 1);
      qlx::TerminateBySignal(gate.first_signal());
    case qlx::CrashGate::Entry::kAfterReport:
      qlx::TerminateBySignal(gate.first_signal());
    case qlx::CrashGate::Entry::kAnother:
      gate.WaitForTheFirstCrash();
  }
  if (crash_report.report_path[0] != '\0') {
    BuildAndAppendReport(signal, info, static_cast<const ucontext_t*>(ucontext));
  }
  gate.Finish();
  qlx::TerminateBySignal(signal);
}

}  // namespace cvn
