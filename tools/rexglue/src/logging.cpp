#include "rex/logging.h"

#include <fcntl.h>
#include <pthread.h>
#include <fmt/format.h>
#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include "rex/console_sink.h"
#include "rex/cvar.h"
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
  // A bounded record: a loop of warnings before the file opens must not grow without end.
  static constexpr size_t kMaxRecords = 256;

  struct Kept {
    std::vector<spdlog::details::log_msg_buffer> records;
    uint64_t left_out = 0;  // warnings past kMaxRecords
  };

  Kept Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    Kept kept{std::move(records_), left_out_};
    records_.clear();
    left_out_ = 0;
    return kept;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level < spdlog::level::warn) return;
    if (records_.size() < kMaxRecords) {
      records_.emplace_back(msg);
    } else {
      ++left_out_;
    }
  }
  void flush_() override {}

 private:
  std::vector<spdlog::details::log_msg_buffer> records_;
  uint64_t left_out_ = 0;
};

// The line after the kept early warnings that says how many were not kept, in the words the file
// sink uses for the records its queue could not take.
std::string EarlyRecordsLeftOutText(uint64_t count) {
  return fmt::format("{} log record(s) dropped: only the first {} warnings before the log file opened are kept",
                     count, EarlyWarningSink::kMaxRecords);
}

// A reader-writer lock that lets a waiting writer in before new readers: with threads logging
// back to back, a lock that prefers readers would never let the log file be switched.
class SinkListLock {
 public:
  SinkListLock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
  }
  SinkListLock(const SinkListLock&) = delete;
  SinkListLock& operator=(const SinkListLock&) = delete;
  void lock() { pthread_rwlock_wrlock(&lock_); }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

// The kit's sinks, shared by every category. Logging threads read them under a shared lock for
// the whole of a record; whoever changes them takes the lock exclusively, so a sink taken out is
// no longer in use once the change returns.
struct KitSinks {
  SinkListLock lock;
  std::shared_ptr<LogFileSink> file;
  spdlog::sink_ptr file_front;  // where records for the file go: `file`, or a chain ending there
  std::shared_ptr<EarlyWarningSink> early;
  std::shared_ptr<ConsoleSink> console = std::make_shared<ConsoleSink>();
};

// The one sink of a category's logger, set when the logger is made and never replaced: spdlog
// reads a logger's sink list on every record without a lock, so that list is never edited. It
// passes each record to the kit's sinks and to the sinks added to this category, as spdlog's
// dist_sink does with a list that changes under its own lock.
class CategorySinks final : public spdlog::sinks::sink {
 public:
  explicit CategorySinks(KitSinks& kit) : kit_(kit) {}

  void log(const spdlog::details::log_msg& msg) override {
    // A sink that logs while it writes a record is already inside the shared lock; taking it
    // again could wait behind a writer that waits for this thread.
    thread_local int depth = 0;
    std::shared_lock<SinkListLock> lock(kit_.lock, std::defer_lock);
    if (depth == 0) lock.lock();
    struct Depth {
      int& value;
      explicit Depth(int& counter) : value(++counter) {}
      ~Depth() { --value; }
    } inside(depth);
    auto write = [&](spdlog::sinks::sink* sink) {
      if (sink != nullptr && sink->should_log(msg.level)) sink->log(msg);
    };
    write(kit_.file_front.get());
    for (const spdlog::sink_ptr& sink : added) write(sink.get());
    write(kit_.early.get());
    write(kit_.console.get());
  }

  // Outside the lock: a flush may wait for the disk, and changes to the sinks must not.
  void flush() override {
    for (const spdlog::sink_ptr& sink : Sinks()) sink->flush();
  }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  // What a record of this category reaches, in order.
  std::vector<spdlog::sink_ptr> Sinks() {
    std::shared_lock<SinkListLock> lock(kit_.lock);
    std::vector<spdlog::sink_ptr> sinks;
    if (kit_.file_front) sinks.push_back(kit_.file_front);
    sinks.insert(sinks.end(), added.begin(), added.end());
    if (kit_.early) sinks.push_back(kit_.early);
    sinks.push_back(kit_.console);
    return sinks;
  }

  std::vector<spdlog::sink_ptr> added;  // guarded by kit_.lock

 private:
  KitSinks& kit_;
};

struct LogState {
  std::shared_mutex mutex;  // the categories: names, loggers, routes
  std::vector<std::string> names;
  std::vector<std::shared_ptr<spdlog::logger>> loggers;
  std::vector<std::shared_ptr<CategorySinks>> routes;  // the one sink of each logger
  KitSinks sinks;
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

std::shared_ptr<spdlog::logger> MakeLoggerLocked(LogState& state, const std::string& name) {
  auto route = std::make_shared<CategorySinks>(state.sinks);
  auto logger = std::make_shared<spdlog::logger>(name, route);
  logger->set_level(LevelFor(state.levels, name));
  // No flush_on: the file sink's own writer thread writes records as they come, so no logging
  // thread ever waits for the disk.
  state.routes.push_back(std::move(route));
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
    created->sinks.console->set_formatter(MakeFormatter({}));
    created->sinks.console->set_level(spdlog::level::trace);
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
    State().sinks.console->WriteLine(fmt::format("Cannot open log file {}: {}", path.string(), error.what()));
    return nullptr;
  }
}

CategorySinks* RouteOf(LogState& state, std::string_view category) {
  std::shared_lock lock(state.mutex);
  for (size_t i = 0; i < state.names.size(); ++i) {
    if (state.names[i] == category) return state.routes[i].get();
  }
  return nullptr;
}

// Under the sinks' lock: the early warnings go into `file`, first, and then the line that says
// how many were not kept.
void WriteEarlyWarningsLocked(KitSinks& sinks, LogFileSink& file) {
  if (!sinks.early) return;
  EarlyWarningSink::Kept kept = sinks.early->Take();
  for (const spdlog::details::log_msg_buffer& record : kept.records) file.log(record);
  if (kept.left_out > 0) {
    const std::string text = EarlyRecordsLeftOutText(kept.left_out);
    file.log(spdlog::details::log_msg(spdlog::source_loc{}, "core", spdlog::level::warn, text));
  }
  sinks.early.reset();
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
  KitSinks& sinks = State().sinks;
  std::unique_lock lock(sinks.lock);
  if (sinks.early || sinks.file) return;
  sinks.early = std::make_shared<EarlyWarningSink>();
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
    State().sinks.console->WriteLine(replaced);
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
  lock.unlock();
  KitSinks& sinks = state.sinks;
  sinks.console->set_formatter(MakeFormatter(options.pattern));
  if (!sink) {
    if (!unknown_level.empty()) REXLOG_WARN("core", "{}", unknown_level);
    return false;
  }
  sink->set_level(spdlog::level::trace);
  sink->set_formatter(MakeFormatter(options.pattern));
  sinks.console->set_level(options.console_level);
  std::shared_ptr<LogFileSink> previous;
  spdlog::sink_ptr previous_front;
  {
    std::unique_lock sinks_lock(sinks.lock);
    previous = std::exchange(sinks.file, sink);
    // A chain in front of the previous file ends there: the new file starts bare.
    previous_front = std::exchange(sinks.file_front, sink);
    WriteEarlyWarningsLocked(sinks, *sink);
  }
  sink->flush();
  // Released here, outside the lock: the last holder closes the previous file.
  previous_front.reset();
  previous.reset();
  if (!replaced.empty()) {
    RegisterLogCategory("core");
    REXLOG_WARN("core", "{}", replaced);
  }
  if (!unknown_level.empty()) REXLOG_WARN("core", "{}", unknown_level);
  return true;
}

std::shared_ptr<LogFileSink> GetFileSink() {
  KitSinks& sinks = State().sinks;
  std::shared_lock lock(sinks.lock);
  return sinks.file;
}

spdlog::sink_ptr GetFileSinkFront() {
  KitSinks& sinks = State().sinks;
  std::shared_lock lock(sinks.lock);
  return sinks.file_front;
}

bool SetFileSinkFront(const std::shared_ptr<LogFileSink>& file, spdlog::sink_ptr front) {
  KitSinks& sinks = State().sinks;
  spdlog::sink_ptr previous;
  std::unique_lock lock(sinks.lock);
  if (!file || file != sinks.file) return false;
  previous = std::exchange(sinks.file_front, front ? std::move(front) : spdlog::sink_ptr(file));
  lock.unlock();
  return true;  // `previous` goes here, outside the lock, unused by any logging thread now
}

void AddLogSink(std::string_view category, spdlog::sink_ptr sink) {
  LogState& state = State();
  CategorySinks* route = RouteOf(state, category);
  if (route == nullptr || !sink) return;
  std::unique_lock lock(state.sinks.lock);
  route->added.push_back(std::move(sink));
}

void RemoveLogSink(std::string_view category, const spdlog::sink_ptr& sink) {
  LogState& state = State();
  CategorySinks* route = RouteOf(state, category);
  if (route == nullptr) return;
  std::vector<spdlog::sink_ptr> removed;
  std::unique_lock lock(state.sinks.lock);
  auto& added = route->added;
  for (auto it = added.begin(); it != added.end();) {
    if (*it == sink) {
      removed.push_back(std::move(*it));
      it = added.erase(it);
    } else {
      ++it;
    }
  }
  lock.unlock();
}

std::vector<spdlog::sink_ptr> LogSinksOf(std::string_view category) {
  CategorySinks* route = RouteOf(State(), category);
  return route != nullptr ? route->Sinks() : std::vector<spdlog::sink_ptr>{};
}

bool CloseLogFile() {
  const std::shared_ptr<LogFileSink> file = GetFileSink();
  if (!file) return false;
  file->CloseFile();
  return true;
}

void WriteConsoleLine(std::string_view text) { State().sinks.console->WriteLine(text); }

void FlushLogging() {
  LogState& state = State();
  std::vector<std::shared_ptr<spdlog::logger>> loggers;
  {
    std::shared_lock lock(state.mutex);
    loggers = state.loggers;
  }
  for (auto& logger : loggers) logger->flush();
  state.sinks.console->Drain();
}

void ShutdownLogging() {
  FlushLogging();
  KitSinks& sinks = State().sinks;
  std::shared_ptr<LogFileSink> file;
  spdlog::sink_ptr front;
  {
    std::unique_lock lock(sinks.lock);
    file = std::move(sinks.file);
    front = std::move(sinks.file_front);
    sinks.file.reset();
    sinks.file_front.reset();
  }
  if (file) file->flush();  // what was logged between the flush above and the lock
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
