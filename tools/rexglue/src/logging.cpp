#include "rex/logging.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <fmt/format.h>
#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <shared_mutex>
#include <system_error>

#include "rex/cvar.h"
#include "rex/file_replace.h"
#include "rex/kit_flags.h"
#include "rex/log_file_sink.h"

namespace rex {
namespace {

constexpr const char* kBuiltInCategories[] = {"core", "cpu", "apu", "gpu", "krnl", "sys", "fs"};

struct LevelSettings {
  spdlog::level::level_enum default_level = spdlog::level::info;
  std::map<std::string, spdlog::level::level_enum, std::less<>> per_category;
};

// Warnings and errors raised before the log file opens (a bad line of the configuration file, an
// unknown command-line flag) reach only the console, which a user rarely sees; they are kept here
// and written into the log file once it opens, in order, as they were recorded.
class EarlyWarningSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<spdlog::details::log_msg_buffer> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(records_);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // A bounded record: a loop of warnings before the file opens must not grow without end.
    constexpr size_t kMaxRecords = 256;
    if (msg.level >= spdlog::level::warn && records_.size() < kMaxRecords) records_.emplace_back(msg);
  }
  void flush_() override {}

 private:
  std::vector<spdlog::details::log_msg_buffer> records_;
};

// Warnings and errors on stderr, written on the thread that logs them only when stderr takes
// the line at once: a pipe that nobody reads (a parent that keeps it open and never drains it)
// must not hold a game's thread. Lines stderr cannot take are counted, and the next line that
// gets through says how many were left out; the log file has them all.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (!TakesLineNow()) {
      ++left_out_;
      return;
    }
    std::string text;
    if (left_out_ != 0) {
      text = fmt::format("({} line(s) left out here: stderr was not taking output)\n", left_out_);
      left_out_ = 0;
    }
    text.append(line.data(), line.size());
    WriteAll(STDERR_FILENO, FitOneWrite(text));
  }
  void flush_() override {}

 private:
  // Ready for a write: a file or a terminal always; a pipe with at least one buffer (PIPE_BUF
  // bytes) free. A pipe whose reader is gone (POLLERR) is left alone too: a write there raises
  // SIGPIPE.
  static bool TakesLineNow() {
    pollfd ready{STDERR_FILENO, POLLOUT, 0};
    return ::poll(&ready, 1, 0) == 1 && ready.revents == POLLOUT;
  }

  // What goes out in one write, the note and its line together: to a pipe or a socket at most
  // PIPE_BUF bytes, which a ready pipe takes whole, so the write cannot wait; a longer line is
  // cut there, ending in "...", and the log file has it whole.
  static std::string_view FitOneWrite(std::string& text) {
    struct stat info {};
    const bool bounded = ::fstat(STDERR_FILENO, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode);
    if (!bounded || text.size() <= PIPE_BUF) return text;
    text.resize(PIPE_BUF - 4);
    text += "...\n";
    return text;
  }

  uint64_t left_out_ = 0;
};

struct LogState {
  std::shared_mutex mutex;
  std::vector<std::string> names;
  std::vector<std::shared_ptr<spdlog::logger>> loggers;
  std::shared_ptr<ConsoleSink> console = std::make_shared<ConsoleSink>();
  std::shared_ptr<LogFileSink> file_sink;
  // From KeepWarningsUntilLogFile until the first log file opens; then its records are in that file.
  std::shared_ptr<EarlyWarningSink> early;
  LevelSettings levels;
};

// " (file:line function)" after the message, only for records that carry a source.
class SourceSuffixFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    if (msg.source.empty()) return;
    std::string suffix = " (";
    suffix += ShortFileName(msg.source.filename);
    suffix += ':';
    suffix += std::to_string(msg.source.line);
    if (msg.source.funcname != nullptr && msg.source.funcname[0] != '\0') {
      suffix += ' ';
      suffix += msg.source.funcname;
    }
    suffix += ')';
    dest.append(suffix.data(), suffix.data() + suffix.size());
  }

  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<SourceSuffixFlag>(); }

 private:
  // Build paths are long, absolute or relative to the build folder ("../../src/x.cpp" under a
  // compiler cache); names the caller gives ("src/settings") are kept.
  static std::string_view ShortFileName(const char* file) {
    if (file == nullptr) return {};
    std::string_view name(file);
    if (!name.empty() && (name.front() == '/' || name.front() == '.')) {
      const size_t slash = name.rfind('/');
      name.remove_prefix(slash + 1);
    }
    return name;
  }
};

std::unique_ptr<spdlog::formatter> MakeFormatter(const std::string& pattern) {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<SourceSuffixFlag>('*');
  formatter->set_pattern(pattern.empty() ? std::string(kDefaultLogPattern) : pattern);
  return formatter;
}

spdlog::level::level_enum LevelFor(const LevelSettings& settings, std::string_view category) {
  auto it = settings.per_category.find(category);
  return it != settings.per_category.end() ? it->second : settings.default_level;
}

// "info" or "warn,gpu=debug". Returns none when any part does not read.
std::optional<LevelSettings> ParseLevelSettings(std::string_view text) {
  LevelSettings settings;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    const size_t equals = part.find('=');
    std::optional<spdlog::level::level_enum> level =
        ParseLogLevel(equals == std::string_view::npos ? part : part.substr(equals + 1));
    if (!level) return std::nullopt;
    if (equals == std::string_view::npos) {
      settings.default_level = *level;
    } else {
      settings.per_category[std::string(part.substr(0, equals))] = *level;
    }
  }
  return settings;
}

std::vector<spdlog::sink_ptr> CurrentSinksLocked(const LogState& state) {
  std::vector<spdlog::sink_ptr> sinks;
  if (state.file_sink) sinks.push_back(state.file_sink);
  if (state.early) sinks.push_back(state.early);
  sinks.push_back(state.console);
  return sinks;
}

// Puts the kit's current sinks into `logger` in place of `previous_file` and the console sink;
// sinks that others added (session filters, test captures) stay where they are.
void ReplaceKitSinksLocked(const LogState& state, spdlog::logger& logger, const spdlog::sink_ptr& previous_file) {
  std::vector<spdlog::sink_ptr> sinks;
  if (state.file_sink) sinks.push_back(state.file_sink);
  for (const spdlog::sink_ptr& sink : logger.sinks()) {
    const bool kit_sink = sink == state.console || (previous_file && sink == previous_file) ||
                          sink == state.file_sink || dynamic_cast<EarlyWarningSink*>(sink.get()) != nullptr;
    if (!kit_sink) sinks.push_back(sink);
  }
  if (state.early) sinks.push_back(state.early);
  sinks.push_back(state.console);
  logger.sinks() = std::move(sinks);
}

std::shared_ptr<spdlog::logger> MakeLoggerLocked(const LogState& state, const std::string& name) {
  auto logger = std::make_shared<spdlog::logger>(name, spdlog::sinks_init_list{});
  logger->sinks() = CurrentSinksLocked(state);
  logger->set_level(LevelFor(state.levels, name));
  // No flush_on: the file sink's writer flushes (after warnings, once a second, on request),
  // so no logging thread ever waits for the disk.
  return logger;
}

uint32_t RegisterLocked(LogState& state, std::string_view name) {
  for (size_t i = 0; i < state.names.size(); ++i) {
    if (state.names[i] == name) return static_cast<uint32_t>(i);
  }
  state.names.emplace_back(name);
  state.loggers.push_back(MakeLoggerLocked(state, state.names.back()));
  return static_cast<uint32_t>(state.names.size() - 1);
}

// Never destroyed: exit handlers log and shut logging down after static destruction began.
LogState& State() {
  static LogState* const state = [] {
    auto* created = new LogState();
    created->console->set_formatter(MakeFormatter({}));
    created->console->set_level(spdlog::level::trace);
    for (const char* name : kBuiltInCategories) RegisterLocked(*created, name);
    return created;
  }();
  return *state;
}

// The warning about a level text it does not know (empty when it knows it): logged once the
// file is open, so it is in the log the user reads and not only on stderr.
std::string ApplyLevelsLocked(LogState& state, const LogOptions& options) {
  std::optional<LevelSettings> levels = ParseLevelSettings(options.level);
  std::string unknown;
  if (!levels) {
    unknown = fmt::format("Unknown log level \"{}\" (--log_level); using info", options.level);
    levels = LevelSettings{};
  }
  state.levels = *levels;
  for (size_t i = 0; i < state.loggers.size(); ++i) {
    state.loggers[i]->set_level(LevelFor(state.levels, state.names[i]));
  }
  return unknown;
}

std::shared_ptr<LogFileSink> OpenFileSink(const std::filesystem::path& path, const LogOptions& options) {
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  try {
    return std::make_shared<LogFileSink>(path, options.max_file_size, options.max_rotated_files);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Cannot open log file %s: %s\n", path.string().c_str(), error.what());
    return nullptr;
  }
}

// Records still queued for the file when the process ends by returning from main or by exit().
void FlushLoggingAtExit() { FlushLogging(); }

}  // namespace

// Why `path` cannot take the log: it is there but is no regular file (a FIFO would block the
// sink's open for ever, a device would take the records). Empty when it can, or when it is
// missing or unwritable, which the sink's own open reports.
std::string LogFileRefusal(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENXIO) return "is not a regular file";  // a FIFO nobody reads
    if (errno == EISDIR) return "is a folder";
    return {};
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular ? std::string() : std::string("is not a regular file");
}

void KeepWarningsUntilLogFile() {
  LogState& state = State();
  std::unique_lock lock(state.mutex);
  if (state.early || state.file_sink) return;
  state.early = std::make_shared<EarlyWarningSink>();
  for (auto& logger : state.loggers) ReplaceKitSinksLocked(state, *logger, nullptr);
}

uint32_t RegisterLogCategory(std::string_view name) {
  LogState& state = State();
  std::unique_lock lock(state.mutex);
  return RegisterLocked(state, name);
}

spdlog::logger* GetLoggerRaw(std::string_view category) {
  LogState& state = State();
  std::shared_lock lock(state.mutex);
  for (size_t i = 0; i < state.names.size(); ++i) {
    if (state.names[i] == category) return state.loggers[i].get();
  }
  return nullptr;
}

std::shared_ptr<spdlog::logger> GetLogger(std::string_view category) {
  LogState& state = State();
  std::shared_lock lock(state.mutex);
  for (size_t i = 0; i < state.names.size(); ++i) {
    if (state.names[i] == category) return state.loggers[i];
  }
  return nullptr;
}

std::vector<std::string> GetAllCategories() {
  LogState& state = State();
  std::shared_lock lock(state.mutex);
  return state.names;
}

LogOptions LogOptionsFromFlags() {
  LogOptions options;
  options.level = REXCVAR_GET(log_level);
  options.pattern = REXCVAR_GET(log_pattern);
  return options;
}

std::filesystem::path DefaultLogFilePath() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  std::filesystem::path folder = error ? std::filesystem::current_path(error) : exe.parent_path();
  return folder / "logs" / "rex.log";
}

bool InitLogging(const std::filesystem::path& log_file, const LogOptions& options) {
  std::filesystem::path path = log_file.empty() ? DefaultLogFilePath() : log_file;
  std::string replaced;
  if (const std::string why = LogFileRefusal(path); !why.empty()) {
    const std::filesystem::path fallback = DefaultLogFilePath();
    const bool usable = fallback != path && LogFileRefusal(fallback).empty();
    replaced = usable ? fmt::format("Log file {} {}; logging to {} instead", path.string(), why, fallback.string())
                      : fmt::format("Log file {} {}; no log file is written", path.string(), why);
    std::fprintf(stderr, "%s\n", replaced.c_str());
    if (!usable) return false;
    path = fallback;
    // Everything that names the log (the crash report, the hand-over to a game) names this one.
    cvar::SetFlagByName("log_file", path.string());
  }
  std::shared_ptr<LogFileSink> sink = OpenFileSink(path, options);
  static const bool flush_at_exit_registered = std::atexit(FlushLoggingAtExit) == 0;
  (void)flush_at_exit_registered;
  LogState& state = State();
  std::unique_lock lock(state.mutex);
  const std::string unknown_level = ApplyLevelsLocked(state, options);
  state.console->set_formatter(MakeFormatter(options.pattern));
  if (!sink) {
    lock.unlock();
    if (!unknown_level.empty()) REXLOG_WARN("core", "{}", unknown_level);
    return false;
  }
  sink->set_level(spdlog::level::trace);
  sink->set_formatter(MakeFormatter(options.pattern));
  state.console->set_level(options.console_level);
  const spdlog::sink_ptr previous = state.file_sink;
  state.file_sink = sink;
  if (state.early) {
    for (const spdlog::details::log_msg_buffer& record : state.early->Take()) sink->log(record);
    sink->flush();
    state.early.reset();
  }
  for (auto& logger : state.loggers) ReplaceKitSinksLocked(state, *logger, previous);
  lock.unlock();
  if (!replaced.empty()) {
    RegisterLogCategory("core");
    REXLOG_WARN("core", "{}", replaced);
  }
  if (!unknown_level.empty()) REXLOG_WARN("core", "{}", unknown_level);
  return true;
}

std::shared_ptr<LogFileSink> GetFileSink() {
  LogState& state = State();
  std::shared_lock lock(state.mutex);
  return state.file_sink;
}

bool CloseLogFile() {
  LogState& state = State();
  std::shared_lock lock(state.mutex);
  if (!state.file_sink) return false;
  state.file_sink->CloseFile();
  return true;
}

void FlushLogging() {
  LogState& state = State();
  std::shared_lock lock(state.mutex);
  for (auto& logger : state.loggers) logger->flush();
}

void ShutdownLogging() {
  LogState& state = State();
  std::unique_lock lock(state.mutex);
  const spdlog::sink_ptr file_sink = state.file_sink;
  state.file_sink.reset();
  for (auto& logger : state.loggers) {
    logger->flush();
    ReplaceKitSinksLocked(state, *logger, file_sink);
  }
}

std::optional<spdlog::level::level_enum> ParseLogLevel(std::string_view text) {
  static constexpr std::pair<std::string_view, spdlog::level::level_enum> kNames[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},      {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},   {"warning", spdlog::level::warn},     {"error", spdlog::level::err},
      {"err", spdlog::level::err},     {"critical", spdlog::level::critical}, {"off", spdlog::level::off},
  };
  for (const auto& [name, level] : kNames) {
    if (text == name) return level;
  }
  return std::nullopt;
}

void LogAt(std::string_view category, spdlog::level::level_enum level, const char* file, int line,
           const char* func, std::string_view text) {
  spdlog::logger* logger = GetLoggerRaw(category);
  if (logger == nullptr) logger = GetLoggerRaw("core");
  const bool has_source = (file != nullptr && file[0] != '\0') || (func != nullptr && func[0] != '\0');
  spdlog::source_loc source;
  if (has_source) source = spdlog::source_loc{file != nullptr ? file : "", line < 1 ? 1 : line, func != nullptr ? func : ""};
  logger->log(source, level, spdlog::string_view_t(text.data(), text.size()));
}

}  // namespace rex
