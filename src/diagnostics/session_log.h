// Session logs: which file this run logs to (a new numbered one, or the launcher's when a game
// program takes over), the filtering sinks in front of the kit's file sink, pruning of the logs
// folder, discarding logs that are not wanted, and the hand-over of a log to a started program.
#pragma once

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvn {

inline constexpr std::string_view kSessionLogPrefix = "corvane";
inline constexpr size_t kSessionLogsKept = 30;
inline constexpr std::string_view kSessionLogVariable = "CVN_SESSION_LOG";
inline constexpr std::string_view kSessionParentVariable = "CVN_SESSION_PARENT";
inline constexpr uint32_t kParentWaitMs = 30000;

// Set once this process has handed its log to a started program; while set, nothing discards
// the log. Cleared again when the program could not be started.
extern std::atomic<bool> session_handed_over;

// ---- Filtering sinks ------------------------------------------------------------------------

// Whether a record passes the minimal log: warnings and above always, info records that start
// with one of the kept prefixes, nothing below info.
bool MinimalLogKeeps(spdlog::level::level_enum level, std::string_view text);
// The kit's own bare "Execution complete" record of the "core" category, which the clean-exit
// line replaces.
bool IsKitExitRecord(std::string_view logger_name, std::string_view text);

// Base of both filters: a sink in front of another one. Flushing, patterns and formatters go to
// the wrapped sink, which does the writing.
class ForwardingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit ForwardingSink(std::shared_ptr<spdlog::sinks::sink> wrapped) : wrapped_(std::move(wrapped)) {}
  const std::shared_ptr<spdlog::sinks::sink>& wrapped() const { return wrapped_; }

 protected:
  void flush_() override { wrapped_->flush(); }
  void set_pattern_(const std::string& pattern) override { wrapped_->set_pattern(pattern); }
  void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override {
    wrapped_->set_formatter(std::move(formatter));
  }

  std::shared_ptr<spdlog::sinks::sink> wrapped_;
};

// Drops the kit's "Execution complete" record; passes everything else the wrapped sink admits,
// counting the errors among them.
class ExitMessageSink final : public ForwardingSink {
 public:
  using ForwardingSink::ForwardingSink;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
};

// Keeps only what MinimalLogKeeps admits; installed while detailed logging is off.
class MinimalLogSink final : public ForwardingSink {
 public:
  using ForwardingSink::ForwardingSink;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
};

// ---- The session's file sink ----------------------------------------------------------------

// The session log of this process: the `log_file` flag's text, else the file of the file sink
// found in the loggers; empty when there is neither.
std::filesystem::path CurrentLogFile();

// Puts ExitMessageSink (and MinimalLogSink while `detailed_logging` is "false") in front of
// the kit's file sink in every logger. Calling it again replaces the previous chain.
void ConfigureLogSinks();
// The kit's rotating file sink, found through the filter chains; null when no logger has one.
std::shared_ptr<spdlog::sinks::sink> FindSessionFileSink();
// In every logger, each sink entry whose chain ends at `file_sink` becomes `replacement`.
void ReplaceSessionFileSink(const std::shared_ptr<spdlog::sinks::sink>& file_sink,
                            const std::shared_ptr<spdlog::sinks::sink>& replacement);
// Puts the bare file sink back into every logger.
void RestoreSessionFileSink();
// Stops writing to the file sink and closes its file; false when there is none.
bool CloseSessionFileSink();

// ---- Numbering, pruning and discarding ------------------------------------------------------

// The folder of `current_log` when given; else "logs" beside the program when that is (or can
// be made) a folder that takes a file, otherwise "logs" under the user-data root.
std::filesystem::path ResolveLogsFolder(const std::filesystem::path& executable_folder,
                                        const std::filesystem::path& user_data_root,
                                        const std::filesystem::path& current_log, bool try_executable_folder);
// A session log's number. It has as many digits as it needs and compares by value, so the log
// after corvane_999999999.log is corvane_1000000000.log, which numbering, pruning and the
// hand-over all read as the next one; no count of sessions runs out of names.
class SessionLogNumber {
 public:
  SessionLogNumber() = default;  // 0: not a session log
  // Decimal digits only; leading zeros do not count.
  static SessionLogNumber FromDigits(std::string_view digits);

  bool is_zero() const { return digits_.empty(); }
  SessionLogNumber Next() const;
  // Zero-padded to at least `min_digits` ("%03d" for the names).
  std::string Text(size_t min_digits = 1) const;

  std::strong_ordering operator<=>(const SessionLogNumber& other) const;
  bool operator==(const SessionLogNumber& other) const = default;

 private:
  std::string digits_;  // without leading zeros; empty for 0
};

// folder / "<prefix>_NNN.log", numbered above every session log in it; empty when the folder
// cannot be made a directory.
std::filesystem::path NextSessionLogPath(const std::filesystem::path& folder, std::string_view prefix);
// The number of "<prefix>_N.log" or of its rotated part "<prefix>_N.M.log" (N any count of
// digits, M 1 to 9 digits); 0 for every other name.
SessionLogNumber ParseSessionLogNumber(std::string_view name, std::string_view prefix);
// Whether `name` is "corvane_" + digits + ".log" with a number other than 0 (no rotated part),
// the form that the hand-over and the marker sweep accept.
bool IsPlainSessionLogName(std::string_view name);
// Session logs of `folder` outside the `keep` highest numbers and other than `current_log`'s
// number, in listing order; a log's rotated parts go with it.
std::vector<std::filesystem::path> SessionLogsToPrune(const std::filesystem::path& folder, std::string_view prefix,
                                                      const std::filesystem::path& current_log, size_t keep);
void PruneSessionLogs();

// ---- How the run ended -----------------------------------------------------------------------

// The program's exit code, noted by its teardown before the exit handlers run.
void NoteSessionExitCode(int exit_code);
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

// ---- Hand-over to a started program ---------------------------------------------------------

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
// Forgets the errors and the exit code noted so far.
void ResetSessionEnd();
}  // namespace testing
#endif

}  // namespace cvn
