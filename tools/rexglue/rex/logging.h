#pragma once

// Kit logging: one spdlog logger per category. Until InitLogging the loggers write to stderr;
// afterwards every category's records also reach the same file sink (log_file_sink.h: a bounded
// queue that a writer thread writes to the rotating file). stderr takes warnings and errors
// through a queue and a writer thread of its own (console_sink.h).
//
// Each logger's own sink list holds one sink, set when the logger is made and never changed:
// spdlog reads that list on every record without a lock. Everything that changes while threads
// log (the file opening and closing, a chain of filters in front of the file, sinks added to a
// category) changes behind that sink, under a lock of the kit's, between two records.

#include <spdlog/logger.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rex/log_file_sink.h"

namespace rex {

// Registers a category (idempotent) and returns its id: its position in GetAllCategories.
// "core", "cpu", "apu", "gpu", "krnl", "sys" and "fs" exist from the start, in that order.
uint32_t RegisterLogCategory(std::string_view name);
// The category's logger; null only for a category that was never registered.
spdlog::logger* GetLoggerRaw(std::string_view category);
std::shared_ptr<spdlog::logger> GetLogger(std::string_view category);
// Category names in registration order.
std::vector<std::string> GetAllCategories();

struct LogOptions {
  // "info", or a default level and per-category levels: "warn,gpu=debug,core=trace".
  std::string level = "info";
  // spdlog pattern; empty uses kDefaultLogPattern.
  std::string pattern;
  size_t max_file_size = 64u * 1024u * 1024u;
  size_t max_rotated_files = 3;
  // Level from which records are also written to stderr once the file is open.
  spdlog::level::level_enum console_level = spdlog::level::warn;
};

// Level, category, message, then the record's source as " (file:line function)" when it has
// one (the %* flag of the kit's formatter).
inline constexpr const char* kDefaultLogPattern = "[%Y-%m-%d %H:%M:%S.%e] [%t] [%l] [%n] %v%*";

// Options from the kit flags `log_level` and `log_pattern`.
LogOptions LogOptionsFromFlags();

// The file the kit logs to when `log_file` is empty: "logs/rex.log" beside the executable.
std::filesystem::path DefaultLogFilePath();

// Opens the rotating file sink on `log_file` (DefaultLogFilePath when empty; appending to an
// existing file); from then on it takes every category's records, first; sinks others added
// stay. Calling it again replaces the previous file sink, and a chain that was put in front of
// that one is let go. False, with a message on stderr, when the file cannot be opened: the
// loggers then keep writing to stderr.
// Warnings and errors logged from now until the first log file opens are also kept (the first
// 256 of them), and InitLogging writes them into that file first, in order, followed by a line
// that says how many more there were: what the user got wrong on the command line or in the
// configuration file is then in the log they open, not only on a console. The program entry
// calls it first thing.
void KeepWarningsUntilLogFile();
bool InitLogging(const std::filesystem::path& log_file, const LogOptions& options = LogOptionsFromFlags());

// The open file sink, null before InitLogging and after ShutdownLogging.
std::shared_ptr<LogFileSink> GetFileSink();
// Where records for the file go first: the file sink itself, or the chain SetFileSinkFront put
// in front of it; null while no file is open.
spdlog::sink_ptr GetFileSinkFront();
// From the next record on, records for the open file sink `file` go to `front` (a sink that
// passes them on to `file`; null: to `file` itself). False, and nothing changes, when `file` is
// not the open file sink. When it returns, no thread is inside the previous front any more.
bool SetFileSinkFront(const std::shared_ptr<LogFileSink>& file, spdlog::sink_ptr front);

// A sink that takes a category's records besides the kit's (after the file, before stderr); a
// test's capture. Safe while other threads log. Unknown categories are ignored.
void AddLogSink(std::string_view category, spdlog::sink_ptr sink);
void RemoveLogSink(std::string_view category, const spdlog::sink_ptr& sink);
// The sinks a record of `category` reaches now, in order: the file's front, the added sinks,
// the early-warning keeper while it runs, stderr.
std::vector<spdlog::sink_ptr> LogSinksOf(std::string_view category);

// Stops all writing to the file sink and closes its file now, even while loggers still hold the
// sink (its level becomes off). False when no file sink is open.
bool CloseLogFile();

// A line of the kit's own for stderr, written the way warnings are: never waiting on a
// terminal, pipe or socket that is not taking output. For messages that have no logger to go
// through (the log file itself failing, a log chosen before logging starts).
void WriteConsoleLine(std::string_view text);

// Waits until every record logged so far has reached the file (at most
// LogFileSink::kFlushWaitLimit) and stderr (bounded by ConsoleSink::Drain). The exits call it
// before they end the process.
void FlushLogging();
// Flushes, takes the file sink out (closing the file once no one else holds it) and leaves the
// loggers writing to stderr and to sinks others added.
void ShutdownLogging();

// Parses a level name ("trace", "debug", "info", "warn"/"warning", "error", "critical", "off").
std::optional<spdlog::level::level_enum> ParseLogLevel(std::string_view text);

// Why `path` cannot be a log: it is there but is no regular file ("is a folder", "is not a
// regular file"; a FIFO would block an open for ever). Empty when it can, and when it is missing
// or unwritable, which an open reports. Never waits and never creates the file.
std::string LogFileRefusal(const std::filesystem::path& path);

// Writes one record whose source file, line and function are given by the caller. Unknown
// categories go to "core"; a line below 1 is written as 1 so the location is kept.
void LogAt(std::string_view category, spdlog::level::level_enum level, const char* file, int line,
           const char* func, std::string_view text);

}  // namespace rex

#define REXLOG_AT_(category, lvl, ...)                                                    \
  do {                                                                                    \
    if (auto* rex_log_logger_ = ::rex::GetLoggerRaw(category)) {                          \
      rex_log_logger_->log(::spdlog::source_loc{__FILE__, __LINE__, __func__}, lvl,       \
                           __VA_ARGS__);                                                  \
    }                                                                                     \
  } while (0)

// The one way the programs log: every record names the file, line and function it comes from.
// `lvl` may be chosen at run time. Format strings are checked at compile time; wrap run-time
// ones in fmt::runtime().
#define REXLOG(category, lvl, ...) REXLOG_AT_(category, lvl, __VA_ARGS__)
// The same, naming `function` as the record's function: a hook names the guest function it
// stands for, a shared helper the operation it serves.
#define REXLOG_IN(category, lvl, function, ...)                                                   \
  do {                                                                                            \
    if (auto* rex_log_logger_ = ::rex::GetLoggerRaw(category)) {                                  \
      rex_log_logger_->log(::spdlog::source_loc{__FILE__, __LINE__, function}, lvl, __VA_ARGS__); \
    }                                                                                             \
  } while (0)
#define REXLOG_TRACE(category, ...) REXLOG_AT_(category, ::spdlog::level::trace, __VA_ARGS__)
#define REXLOG_DEBUG(category, ...) REXLOG_AT_(category, ::spdlog::level::debug, __VA_ARGS__)
#define REXLOG_INFO(category, ...) REXLOG_AT_(category, ::spdlog::level::info, __VA_ARGS__)
#define REXLOG_WARN(category, ...) REXLOG_AT_(category, ::spdlog::level::warn, __VA_ARGS__)
#define REXLOG_ERROR(category, ...) REXLOG_AT_(category, ::spdlog::level::err, __VA_ARGS__)
#define REXLOG_CRITICAL(category, ...) REXLOG_AT_(category, ::spdlog::level::critical, __VA_ARGS__)
