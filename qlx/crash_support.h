// What both crash writers (the toolkit's crash helper and the game programs' crash report)
// need inside a signal handler: the Windows-style exception code a fatal signal stands for,
// the stack-overflow test, a civil date without the time-zone lock, and an alternate stack.
// Everything here is async-signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlx {

inline constexpr std::uint32_t kExceptionAccessViolation = 0xC0000005u;
inline constexpr std::uint32_t kExceptionInPageError = 0xC0000006u;
inline constexpr std::uint32_t kExceptionIllegalInstruction = 0xC000001Du;
inline constexpr std::uint32_t kExceptionIntegerDivideByZero = 0xC0000094u;
inline constexpr std::uint32_t kExceptionIntegerOverflow = 0xC0000095u;
inline constexpr std::uint32_t kExceptionPrivilegedInstruction = 0xC0000096u;
inline constexpr std::uint32_t kExceptionStackOverflow = 0xC00000FDu;
inline constexpr std::uint32_t kExceptionStackBufferOverrun = 0xC0000409u;  // abort (fast fail)
inline constexpr std::uint32_t kExceptionBreakpoint = 0x80000003u;
inline constexpr std::uint32_t kExceptionFloatInvalid = 0xC0000090u;
inline constexpr std::uint32_t kExceptionFloatDivideByZero = 0xC000008Eu;
inline constexpr std::uint32_t kExceptionFloatOverflow = 0xC0000091u;
inline constexpr std::uint32_t kExceptionFloatUnderflow = 0xC0000093u;
inline constexpr std::uint32_t kExceptionFloatInexact = 0xC000008Fu;
inline constexpr std::uint32_t kExceptionUnsuccessful = 0xC0000001u;  // a signal no code is known for

// The signals both crash writers handle.
inline constexpr int kCrashSignalCount = 6;
extern const int kCrashSignals[kCrashSignalCount];

// The Windows exception code a fatal signal stands for (0xC0000005 for an access violation,
// and so on), as the original platform would name the crash.
std::uint32_t CrashExceptionCode(int signal, int si_code);

// A fault this close below (or just above) the stack pointer hit the guard page: a stack
// overflow rather than a stray access.
bool IsStackOverflowFault(std::uint64_t fault_address, std::uint64_t stack_pointer);

struct CivilTime {
  std::uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Seconds since 1970-01-01 (already shifted to local time by the caller) to a civil date and
// time, proleptic Gregorian; negative seconds count back from 1970.
CivilTime CivilTimeFromSeconds(std::int64_t seconds);

// Makes sure the calling thread has an alternate signal stack of at least `size` bytes, with a
// guard page below it; false when none could be set up. An existing, large enough one is kept.
bool EnsureAltSignalStack(std::size_t size);

}  // namespace qlx
