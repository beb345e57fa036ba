/*
 * Turns a fatal signal into a Windows-style exception code, decides which thread may write the
 * crash report, and ends the process by a signal. MarkUncaughtExceptions and RefreshCrashModules
 * must run ahead of a crash, outside any handler: one hooks std::terminate, the other fills the
 * table FindCrashModule searches. Inside a handler, CrashGate::Enter comes first; the writer then
 * calls HoldOffEndingSignals, and ReleaseEndingSignals or TerminateBySignal closes the sequence.
 * Handlers coordinate through atomics and take no mutex.
 */
#include "qlx/crash_support.h"

#include <link.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

namespace qlx {

const int kCrashSignals[kCrashSignalCount] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

namespace {
constexpr std::uint64_t kStackOverflowReach = 64 * 1024;
constexpr std::uint64_t kAboveStackPointer = 256;
// A crash after the first waits this long for the first one's writer to end the process.
constexpr int kSecondCrashWaitSteps = 1000;
constexpr long kSecondCrashWaitStepNs = 10 * 1000 * 1000;

// The kernel's thread id, which tgkill needs. It is never 0, so the gate's initial writer_thread_
// of 0 matches no thread.
int CurrentThreadId() { return int(::syscall(SYS_gettid)); }

// ---- Uncaught C++ exceptions ------------------------------------------------------------------

std::terminate_handler previous_terminate = nullptr;
std::atomic<bool> terminating_for_exception{false};

// The flag is stored before the earlier handler runs, because that handler normally aborts and the
// SIGABRT handler reads the flag. A plain std::terminate() with no exception being handled stores
// false and stays an ordinary abort. The final abort covers a missing earlier handler.
[[noreturn]] void TerminateForUncaughtException() {
  terminating_for_exception.store(std::current_exception() != nullptr);
  if (previous_terminate != nullptr) previous_terminate();  // prints the type, then aborts
  std::abort();
}

// ---- Module snapshot --------------------------------------------------------------------------

struct ModuleRange {
  CrashModule module;
  // Exclusive: the first address past the highest loaded segment.
  std::uint64_t end;
};
constexpr std::size_t kMaxModules = 256;
struct ModuleTable {
  std::size_t count;
  ModuleRange modules[kMaxModules];
};
// Two tables: a refresh fills the one the handlers do not read, then switches.
ModuleTable module_tables[2];
// Index of the table handlers read; -1 until the first snapshot is complete.
std::atomic<int> active_module_table{-1};
std::mutex module_refresh_mutex;  // refreshes only; the handlers never take it

// Returns a pointer into `path`, not a copy; a path ending in a separator gives an empty name.
const char* BaseName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

// Cuts at a character boundary, so a long UTF-8 name never ends in half a character.
void CopyWholeCharacters(char* target, std::size_t size, const char* text) {
  std::size_t length = 0;
  while (length + 1 < size && text[length] != '\0') ++length;
  // A byte other than the terminator here means the text was cut. If the first dropped byte is a
  // continuation byte, its character began earlier and goes too: with size 64 and a two-byte
  // character at bytes 62 and 63, length falls from 63 to 62.
  if (text[length] != '\0') {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(target, text, length);
  target[length] = '\0';
}

// dl_iterate_phdr callback: returning 0 goes on to the next object, 1 stops the walk once the
// table is full.
int AddModule(dl_phdr_info* info, std::size_t, void* data) {
  auto* table = static_cast<ModuleTable*>(data);
  if (table->count >= kMaxModules) return 1;
  std::uint64_t low = UINT64_MAX;
  std::uint64_t high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    // Rounded down to a 4 KiB page, since segments are mapped in whole pages: a p_vaddr of 0x1234
    // counts from 0x1000.
    low = std::min<std::uint64_t>(low, header.p_vaddr & ~std::uint64_t(0xFFF));
    high = std::max<std::uint64_t>(high, header.p_vaddr + header.p_memsz);
  }
  if (low == UINT64_MAX) return 0;
  ModuleRange& range = table->modules[table->count];
  range.module.base = info->dlpi_addr + low;
  range.end = info->dlpi_addr + high;
  range.module.found = true;
  const char* path = info->dlpi_name;
  char exe[kCrashModulePathSize];
  // The loader reports the main program with an empty name, so its path comes from /proc. readlink
  // adds no terminator, hence the spare byte and the explicit '\0'; a failure leaves an empty
  // path.
  if (path == nullptr || path[0] == '\0') {
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    exe[n > 0 ? n : 0] = '\0';
    path = exe;
  }
  CopyWholeCharacters(range.module.path, sizeof(range.module.path), path);
  CopyWholeCharacters(range.module.name, sizeof(range.module.name), BaseName(path));
  if (range.module.name[0] == '\0') return 0;  // the vDSO and other nameless mappings
  // Counted only once the entry is complete, so a skipped object's slot is reused by the next one.
  ++table->count;
  return 0;
}

}  // namespace

std::uint32_t CrashExceptionCode(int signal, int si_code) {
  switch (signal) {
    case SIGSEGV: return kExceptionAccessViolation;
    case SIGBUS: return kExceptionInPageError;
    case SIGILL:
      return si_code == ILL_PRVOPC || si_code == ILL_PRVREG ? kExceptionPrivilegedInstruction
                                                            : kExceptionIllegalInstruction;
    case SIGFPE:
      switch (si_code) {
        case FPE_INTDIV: return kExceptionIntegerDivideByZero;
        case FPE_INTOVF: return kExceptionIntegerOverflow;
        case FPE_FLTDIV: return kExceptionFloatDivideByZero;
        case FPE_FLTOVF: return kExceptionFloatOverflow;
        case FPE_FLTUND: return kExceptionFloatUnderflow;
        case FPE_FLTRES: return kExceptionFloatInexact;
        // Also taken by an invalid operation and by a SIGFPE that a process sent.
        default: return kExceptionFloatInvalid;
      }
    case SIGABRT: return kExceptionStackBufferOverrun;  // the fast-fail code abort() raises there
    case SIGTRAP: return kExceptionBreakpoint;
    default: return kExceptionUnsuccessful;
  }
}

bool IsStackOverflowFault(std::uint64_t fault_address, std::uint64_t stack_pointer) {
  // Accepts faults from 64 KiB below the stack pointer to 256 bytes above it. With the pointer at
  // 0x7FFF0000, a fault at 0x7FFEFF00 counts and one at 0x7FFDFFFF does not. A zero pointer means
  // unknown and never matches.
  return stack_pointer != 0 && fault_address + kStackOverflowReach >= stack_pointer &&
         fault_address <= stack_pointer + kAboveStackPointer;
}

CivilTime CivilTimeFromSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t in_day = seconds % 86400;
  // Division truncates toward zero, so negative times need a borrow: -1 becomes day -1 with 86399
  // seconds, which is 1969-12-31 23:59:59.
  if (in_day < 0) {
    in_day += 86400;
    --days;
  }
  // Days now count from 0000-03-01. Years starting in March put the leap day last, and each
  // 400-year era has exactly 146097 days. Second 0 gives day 719468, era 4, doe 135080, yoe 369,
  // doy 306 and mp 10, hence 1970-01-01.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilTime t;
  t.day = std::uint32_t(doy - (153 * mp + 2) / 5 + 1);
  t.month = std::uint32_t(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so they add one.
  t.year = std::uint32_t(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = std::uint32_t(in_day / 3600);
  t.minute = std::uint32_t(in_day / 60 % 60);
  t.second = std::uint32_t(in_day % 60);
  return t;
}

// Breakpoint and floating-point codes are among those that give null, so a caller needs a
// fallback.
const char* ExceptionCodeName(std::uint32_t code) {
  switch (code) {
    case 0xC0000005u:
      return "ACCESS_VIOLATION";
    case 0xC0000006u:
      return "IN_PAGE_ERROR";
    case 0xC0000017u:
      return "STATUS_NO_MEMORY";
    case 0xC000001Du:
      return "ILLEGAL_INSTRUCTION";
    case 0xC0000025u:
      return "STATUS_NONCONTINUABLE_EXCEPTION";
    case 0xC0000094u:
      return "INTEGER_DIVIDE_BY_ZERO";
    case 0xC0000095u:
      return "INTEGER_OVERFLOW";
    case 0xC0000096u:
      return "PRIVILEGED_INSTRUCTION";
    case 0xC00000FDu:
      return "STATUS_STACK_OVERFLOW";
    case 0xC000013Au:
      return "STATUS_CONTROL_C_EXIT";
    case 0xC0000374u:
      return "STATUS_HEAP_CORRUPTION";
    case 0xC0000409u:
      return "STATUS_STACK_BUFFER_OVERRUN";
    case 0xE06D7363u:
      return "C++ EXCEPTION";
    default:
      return nullptr;
  }
}

bool SignalSentByProcess(int si_code) { return si_code == SI_USER || si_code == SI_TKILL || si_code == SI_QUEUE; }

// Codes at or below 0 come from a process or a timer; SI_KERNEL is sent by the kernel itself
// (a general-protection fault has no address either).
bool SignalCarriesFaultAddress(int si_code) { return si_code > 0 && si_code != SI_KERNEL; }

SignalException ExceptionFromSignal(int signal, int si_code, std::uint64_t fault_address,
                                    std::uint64_t page_fault_error, std::uint64_t stack_pointer,
                                    bool uncaught_cpp_exception) {
  SignalException e;
  e.code = CrashExceptionCode(signal, si_code);
  const bool faulted = SignalCarriesFaultAddress(si_code);
  switch (signal) {
    case SIGSEGV:
      // A sent SIGSEGV keeps its access-violation code but gets no parameters, as no address was
      // touched.
      if (!faulted) break;
      if (IsStackOverflowFault(fault_address, stack_pointer)) e.code = kExceptionStackOverflow;
      e.parameter_count = 2;
      // Windows access kinds: 8 execute, 1 write, 0 read. The fetch bit is tested first: error
      // 0x14 gives 8, 0x6 gives 1, 0x4 gives 0.
      e.parameters[0] = (page_fault_error & 0x10) ? 8 : (page_fault_error & 0x2) ? 1 : 0;
      e.parameters[1] = fault_address;
      break;
    case SIGBUS:
      if (!faulted) break;
      e.parameter_count = 2;
      e.parameters[0] = (page_fault_error & 0x2) ? 1 : 0;
      e.parameters[1] = fault_address;
      break;
    case SIGABRT:
      if (uncaught_cpp_exception) e.code = kExceptionCpp;
      e.flags = kExceptionNoncontinuable;
      break;
    default:
      break;
  }
  return e;
}

void MarkUncaughtExceptions() {
  // Once only: a second set_terminate would return this very handler as the previous one, and it
  // would then call itself without end.
  static std::once_flag once;
  std::call_once(once, [] { previous_terminate = std::set_terminate(&TerminateForUncaughtException); });
}

bool UncaughtExceptionInFlight() { return terminating_for_exception.load(); }

void RefreshCrashModules() {
  std::lock_guard lock(module_refresh_mutex);
  const int next = active_module_table.load() == 0 ? 1 : 0;
  ModuleTable& table = module_tables[next];
  table.count = 0;
  ::dl_iterate_phdr(&AddModule, &table);
  // Published last, so a handler that crashes during the refresh still reads the complete older
  // table.
  active_module_table.store(next);
}

void FindCrashModule(std::uint64_t address, CrashModule* module) {
  const int active = active_module_table.load();
  // No snapshot yet, or nowhere to put the result.
  if (module == nullptr || active < 0) return;
  const ModuleTable& table = module_tables[active];
  for (std::size_t i = 0; i < table.count; ++i) {
    const ModuleRange& range = table.modules[i];
    if (address < range.module.base || address >= range.end) continue;
    *module = range.module;
    return;
  }
}

CrashGate::Entry CrashGate::Enter(int signal) {
  const int self = CurrentThreadId();
  int expected = 0;
  // The exchange lets exactly one thread through, however many crash together. A thread arriving
  // before writer_thread_ is stored reads 0 and is rightly taken for another.
  if (claimed_.compare_exchange_strong(expected, 1)) {
    first_signal_.store(signal);
    writer_thread_.store(self);
    return Entry::kFirst;
  }
  if (writer_thread_.load() != self) return Entry::kAnother;
  return finished_.load() != 0 ? Entry::kAfterReport : Entry::kInsideReport;
}

bool CrashGate::ClaimedByThisThread() const { return claimed() && writer_thread_.load() == CurrentThreadId(); }

void CrashGate::WaitForTheFirstCrash() const {
  for (int i = 0; i < kSecondCrashWaitSteps; ++i) {
    const timespec step{0, kSecondCrashWaitStepNs};
    ::nanosleep(&step, nullptr);
  }
  // Still 0 if the first thread claimed the gate but had not stored its signal, so SIGABRT stands
  // in.
  const int first = first_signal_.load();
  TerminateBySignal(first > 0 ? first : SIGABRT);
}

void FillReportSignalMask(void* sigset) {
  auto* set = static_cast<sigset_t*>(sigset);
  ::sigfillset(set);
  // Faults stay open because Linux kills the process outright for a fault raised while blocked,
  // without running the handler.
  for (const int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) ::sigdelset(set, fault);
}

namespace {

constexpr int kEndingSignals[] = {SIGHUP, SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,   SIGUSR2,
                                  SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
// An entry is meaningful only where held_off is true for that signal.
struct sigaction held_off_previous[NSIG];
bool held_off[NSIG];
std::atomic<int> hold_state{0};  // 0 none, 1 holding, 2 released
constexpr long kHeldSignalPollNs = 10 * 1000 * 1000;

void WaitWhileHeldOff(int signal) {
  while (hold_state.load() == 1) {
    const timespec step{0, kHeldSignalPollNs};
    ::nanosleep(&step, nullptr);
  }
  // Released: the signal reaches its own handler once this one returns (it is blocked until then).
  ::syscall(SYS_tgkill, ::getpid(), CurrentThreadId(), signal);
}

}  // namespace

void HoldOffEndingSignals() {
  int expected = 0;
  // Only the move from 0 to 1 proceeds, so holding cannot start again after a release. The state
  // is set before the handlers, so a signal caught at once finds 1 and waits.
  if (!hold_state.compare_exchange_strong(expected, 1)) return;
  struct sigaction wait {};
  wait.sa_handler = &WaitWhileHeldOff;
  ::sigfillset(&wait.sa_mask);
  for (const int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) ::sigdelset(&wait.sa_mask, fault);
  wait.sa_flags = SA_RESTART;
  for (const int signal : kEndingSignals) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0) continue;
    const bool ignored = (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN;
    if (ignored || ::sigaction(signal, &wait, &held_off_previous[signal]) != 0) continue;
    held_off[signal] = true;
  }
}

void ReleaseEndingSignals() {
  if (hold_state.load() != 1) return;
  for (const int signal : kEndingSignals) {
    // Handlers go back before the state becomes 2: a waiter released earlier would send its signal
    // into the waiting handler again.
    if (held_off[signal]) ::sigaction(signal, &held_off_previous[signal], nullptr);
  }
  hold_state.store(2);
}

// The signal is unblocked and aimed at the calling thread, so its default action takes effect
// before tgkill returns. If the process survives, _exit ends it without running exit handlers,
// with the shell's status for a signal: 134 for SIGABRT (6).
void TerminateBySignal(int signal) {
  sigset_t others;
  ::sigfillset(&others);
  ::sigdelset(&others, signal);
  ::sigprocmask(SIG_SETMASK, &others, nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::syscall(SYS_tgkill, ::getpid(), CurrentThreadId(), signal);
  ::_exit(128 + signal);
}

}  // namespace qlx
