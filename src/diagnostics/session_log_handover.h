// The hand-over of the session log to a started program: the launcher exports its log and its
// process id, and the game's program takes the log over once the launcher has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvn {

inline constexpr std::string_view kSessionLogVariable = "CVN_SESSION_LOG";
inline constexpr std::string_view kSessionParentVariable = "CVN_SESSION_PARENT";
inline constexpr uint32_t kParentWaitMs = 30000;

// Set once this process has handed its log to a started program; while set, nothing discards
// the log. Cleared again when the program could not be started.
extern std::atomic<bool> session_handed_over;

// Exports CVN_SESSION_LOG and CVN_SESSION_PARENT for the program about to be started and marks
// the log as handed over; nothing when there is no current log.
void ExportSessionForChild();
// Undoes ExportSessionForChild when the program could not be started: both variables are
// removed and the log is this process's own again.
void WithdrawSessionExport();
// Takes over the log the launcher exported (both variables are removed in every case): a
// numbered log in one of `allowed_folders`; waits up to 30 s for the launcher to end first. A
// log path that is there but not a regular file (a FIFO would block the log's open for ever) is
// refused, and `refusal` (when given) says so.
std::optional<std::filesystem::path> InheritParentSession(const std::vector<std::filesystem::path>& allowed_folders,
                                                          std::string* refusal = nullptr);

#ifdef CVN_TEST_SEAMS
namespace testing {
// Bounds the wait for the launcher so tests of a live parent stay short.
void SetParentWaitLimitMs(uint32_t ms);
}  // namespace testing
#endif

}  // namespace cvn
