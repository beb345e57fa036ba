// Signal capture: the handler that every crash signal reaches, what it captures of the fault,
// the thread, its stack and the guest, and the append of the finished report to the log. All of
// it is async-signal-safe; a fault while it reads gives up only the part it was reading.
#include "diagnostics/crash_report.h"
#include "qlx/file_io.h"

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

#include "diagnostics/crash_report_internal.h"
#include "diagnostics/signal_unwind.h"
#include "rex/log_file_sink.h"
#include "rex/memory.h"
#include "rex/thread_state.h"

namespace cvn {

namespace {

using crash::CopyBounded;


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

// Never waits on the open: a FIFO where the log was would hold the crashing process for ever.
int OpenLogForReport(const char* path) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The records logged before the crash that the log's writer had not put into the file yet go
// first, then the report, which says how many of them could not be written.
void AppendRecordsAndReport(CrashReport& r) {
  const int fd = OpenLogForReport(r.report_path);
  if (fd < 0) return;
  const rex::PendingLogRecords pending = rex::WritePendingLogRecords(fd);
  r.capture.log_records_dropped = pending.dropped;
  r.capture.log_records_lost = pending.lost;
  const size_t length = WriteCrashReport(r);
  if (length != 0) qlx::WriteAll(fd, r.capture.text, length);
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
  capture.uptime_ms = r.start_tick != 0 ? crash::MonotonicMs() - r.start_tick : 0;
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
  AppendRecordsAndReport(r);
}

// ---- Handler set-up ------------------------------------------------------------------------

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

}  // namespace

void crash::InstallCrashHandlers() {
  WarmUpUnwinder();
  InstallSignalHandlers();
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

void ReportUnhandledException(int signal, siginfo_t* info, void* ucontext) {
  qlx::CrashGate& gate = crash_report.gate;
  switch (gate.Enter(signal)) {
    case qlx::CrashGate::Entry::kFirst:
      qlx::HoldOffEndingSignals();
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
