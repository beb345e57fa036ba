// Session logs: which file this run logs to (a new numbered one, or the launcher's when a game
// program takes over), the filtering sinks in front of the kit's file sink, pruning of the logs
// folder, discarding logs that are not wanted, and the hand-over of a log to a started program.
// This header holds how the run ended and the discarding; the sinks, the numbering and pruning,
// and the hand-over have headers of their own, included here.
#pragma once

#include <filesystem>

#include "diagnostics/session_log_handover.h"
#include "diagnostics/session_log_numbers.h"
#include "diagnostics/session_log_sinks.h"

namespace cvn {

// ---- How the run ended -----------------------------------------------------------------------

// The program's exit code, noted by its teardown before the exit handlers run.
void NoteSessionExitCode(int exit_code);
// An error record reached the session log (the exit-message sink counts them).
void NoteSessionError();
// No error record reached the session log and no exit code other than 0 was noted: a run that
// did not end so keeps its log whatever detailed logging says.
bool SessionEndedCleanly();

// Whether the file holds "CRASH REPORT"; false when it cannot be read or is not a regular file.
bool ContainsCrashReport(const std::filesystem::path& path);
// Deletes the logs named by ".discard" markers beside the current log (never the current log or
// one holding a crash report), and the markers.
void SweepDiscardedSessionLogs();
// The current log when it is not wanted (detailed logging off, not handed over, the run ended
// cleanly, no crash report in it), else empty.
std::filesystem::path DiscardableSessionLog();
// Deletes `log`; leaves `log` + ".discard" beside it when the delete fails.
void DiscardSessionLog(const std::filesystem::path& log);
// The discard step when the window closes (the process then ends at once).
void DiscardSessionLogOnClose();
// The discard step of an ordinary process end; registered with atexit.
void FinishSessionLogAtExit();
// Registers FinishSessionLogAtExit with atexit, the first time only.
void RegisterSessionLogExitHandler();

#ifdef CVN_TEST_SEAMS
namespace testing {
// Forgets the errors and the exit code noted so far.
void ResetSessionEnd();
}  // namespace testing
#endif

}  // namespace cvn
