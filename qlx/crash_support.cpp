#include "qlx/crash_support.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace qlx {

const int kCrashSignals[kCrashSignalCount] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

namespace {
constexpr std::uint64_t kStackOverflowReach = 64 * 1024;
constexpr std::uint64_t kAboveStackPointer = 256;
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
        default: return kExceptionFloatInvalid;
      }
    case SIGABRT: return kExceptionStackBufferOverrun;  // the fast-fail code abort() raises there
    case SIGTRAP: return kExceptionBreakpoint;
    default: return kExceptionUnsuccessful;
  }
}

bool IsStackOverflowFault(std::uint64_t fault_address, std::uint64_t stack_pointer) {
  return stack_pointer != 0 && fault_address + kStackOverflowReach >= stack_pointer &&
         fault_address <= stack_pointer + kAboveStackPointer;
}

CivilTime CivilTimeFromSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t in_day = seconds % 86400;
  if (in_day < 0) {
    in_day += 86400;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilTime t;
  t.day = std::uint32_t(doy - (153 * mp + 2) / 5 + 1);
  t.month = std::uint32_t(mp < 10 ? mp + 3 : mp - 9);
  t.year = std::uint32_t(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = std::uint32_t(in_day / 3600);
  t.minute = std::uint32_t(in_day / 60 % 60);
  t.second = std::uint32_t(in_day % 60);
  return t;
}

bool EnsureAltSignalStack(std::size_t size) {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 && current.ss_size >= size) {
    return true;
  }
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  void* memory = ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  ::mprotect(memory, page, PROT_NONE);  // a handler that overruns faults instead of writing over memory
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(memory) + page;
  stack.ss_size = size;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(memory, size + page);
    return false;
  }
  return true;
}

}  // namespace qlx
