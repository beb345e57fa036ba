// A crash helper any toolkit program can install: on a fatal signal it writes
// "crash-YYYYMMDD-HHMMSS.txt" (what crashed, where, on which thread) and a ".dmp" beside it
// (registers, the top of the crashing thread's stack and the process's memory map), never over
// an existing pair (a second crash in the same second takes "-2", and so on), then lets the
// signal go on to the handler installed before, or to its default action, so the parent still
// sees the crash. It shares the crash report's codes, module lookup and second-crash rule
// (qlx/crash_support.h). Everything the handler does is async-signal-safe.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string_view>

#include "qlx/crash_support.h"  // CrashExceptionCode, which the text file names

namespace qlx {

// Folder bytes the handler can hold; a longer folder is not truncated into another place:
// no files are written.
inline constexpr std::size_t kCrashFolderCapacity = 4095;
inline constexpr std::size_t kCrashNameCapacity = 127;  // bytes of the program name kept

// Creates `utf8_folder` (one level, errors ignored), keeps it and the program name (cut at
// a whole character) for the handler, takes a snapshot of the loaded modules, and installs the
// handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP on the alternate stack each
// thread has (the calling thread gets one here, threads started through the kit at their
// start). A second call replaces the folder and name and chains to the handlers the first one
// installed.
void InstallCrashHandler(std::string_view utf8_folder, std::string_view utf8_name);

// The handler's work for one signal: the first crash of the process writes the two files
// (none when no folder was given). Then the handler installed before takes the signal: 1
// when it was a function and was called (or when the signal was sent while the files were
// being written, which leaves nothing to do), 0 when the signal should take its default action.
int CrashFilter(int signal, siginfo_t* info, void* context);

#ifdef CVN_TEST_SEAMS
namespace testing {
// Runs in the handler once both files exist and before they are written (async-signal-safe
// code only); null for none.
void SetCrashFilesCreatedHook(void (*hook)());
}  // namespace testing
#endif

}  // namespace qlx
