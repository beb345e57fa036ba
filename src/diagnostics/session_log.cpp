#include "diagnostics/session_log.h"

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "qlx/file_util.h"
#include "rex/cvar.h"
#include "rex/kit_flags.h"
#include "rex/logging.h"

namespace cvn {

std::atomic<bool> session_handed_over{false};

namespace {

// Errors that reached the session log through our sink, and the exit code the teardown noted.
std::atomic<uint64_t> session_errors{0};
std::atomic<int> session_exit_code{0};

namespace fs = std::filesystem;
using SinkPtr = std::shared_ptr<spdlog::sinks::sink>;
using FileSink = spdlog::sinks::rotating_file_sink<std::mutex>;

constexpr std::array<std::string_view, 7> kSessionCategories = {"core", "cpu", "apu", "gpu", "krnl", "sys", "fs"};
constexpr std::string_view kDiscardSuffix = ".discard";
constexpr std::string_view kCrashReportMarker = "CRASH REPORT";
constexpr size_t kCrashScanBlock = 4096;
// Limits of the hand-over values, in UTF-16 units as the variables were sized for.
constexpr size_t kMaxSessionLogValue = 32767;
constexpr size_t kMaxSessionParentValue = 31;

// Info records that minimal logging keeps: the lines a support request needs.
constexpr std::array<std::string_view, 29> kMinimalLogPrefixes = {
    "Corvane port ",
    "Build:",
    "Program:",
    "Selected game:",
    "Game paths:",
    "Launcher Display:",
    "Launcher Graphics:",
    "Runtime ",
    "User data:",
    "Player settings:",
    "Game files:",
    "Graphics card:",
    "Upscaling:",
    "Aspect ratio:",
    "HD text:",
    "Dynamic page streaming:",
    "Guest back buffer:",
    "DXGI adapter:",
    "Vulkan device:",
    "Vulkan instance API version",
    "SDL video driver:",
    "Windows crash reporting enabled for current log.",
    "Execution complete: clean exit",
    "Window closing",
    "Title terminated",
    "Launcher closed",
    "Launcher handoff:",
    "Started the game's own program",
    "Restarted in a new window",
};

// ---- detailed_logging --------------------------------------------------------------------

std::atomic<bool> detailed_logging_value{true};

rex::cvar::FlagEntry DetailedLoggingEntry() {
  rex::cvar::FlagEntry entry;
  entry.name = "detailed_logging";
  entry.kind = rex::cvar::kKindBool;
  entry.category = "Corvane";
  entry.help = "Keep logs for normal sessions (crash logs are always preserved)";
  entry.parse = [](std::string_view text) {
    detailed_logging_value.store(text == "1" || text == "yes" || text == "true");
    return true;
  };
  entry.text = [] { return std::string(detailed_logging_value.load() ? "true" : "false"); };
  entry.reset = [] { detailed_logging_value.store(true); };
  entry.default_text = "true";
  entry.allowed = {"true", "false"};
  entry.lifecycle = rex::cvar::Lifecycle::kLive;
  return entry;
}

rex::cvar::FlagRegistrar detailed_logging_flag(DetailedLoggingEntry());

bool DetailedLoggingOff() { return rex::cvar::GetFlagByName("detailed_logging") == "false"; }

// ---- Filter chains -----------------------------------------------------------------------

// The last MinimalLogSink made; dropped whenever the chain is rebuilt or restored.
std::mutex filter_holder_mutex;
std::shared_ptr<MinimalLogSink> filter_holder;

void ReleaseFilterHolder() {
  std::lock_guard lock(filter_holder_mutex);
  filter_holder.reset();
}

void HoldFilter(std::shared_ptr<MinimalLogSink> sink) {
  std::lock_guard lock(filter_holder_mutex);
  filter_holder = std::move(sink);
}

// The sink at the end of an entry's chain of our own filters.
SinkPtr EndOfChain(SinkPtr sink) {
  while (sink) {
    auto* forwarding = dynamic_cast<ForwardingSink*>(sink.get());
    if (forwarding == nullptr) break;
    sink = forwarding->wrapped();
  }
  return sink;
}

std::shared_ptr<FileSink> FileSinkOf(spdlog::logger* logger) {
  if (logger == nullptr) return nullptr;
  for (const SinkPtr& entry : logger->sinks()) {
    if (auto file = std::dynamic_pointer_cast<FileSink>(EndOfChain(entry))) return file;
  }
  return nullptr;
}

std::shared_ptr<FileSink> FindFileSink() {
  for (const std::string& category : rex::GetAllCategories()) {
    if (auto file = FileSinkOf(rex::GetLoggerRaw(category))) return file;
  }
  return FileSinkOf(rex::GetLoggerRaw("core"));
}

// ---- Files ---------------------------------------------------------------------------------

fs::path FolderOf(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

bool AllDigits(std::string_view text, size_t min_length, size_t max_length) {
  if (text.size() < min_length || text.size() > max_length) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool AllDigits(std::string_view text) { return !text.empty() && AllDigits(text, 1, text.size()); }

void RemoveIgnoringErrors(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Never waits on what is there already: a FIFO in the marker's place would block a plain open.
bool CreateEmptyFile(const fs::path& path) {
  const int fd = qlx::OpenUserFile(path.string(), qlx::UserFileAccess::kWrite);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

// ---- Environment and parent wait -------------------------------------------------------------

std::atomic<uint32_t> parent_wait_limit_ms{kParentWaitMs};

std::optional<std::string> ReadVariable(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  std::optional<std::string> result;
  if (value != nullptr) result = value;
  return result;
}

size_t Utf16Length(std::string_view text) { return qlx::Utf8ToWide(text).size(); }

// The parent's id as the variable gave it: 0 when missing, too long or not a number.
pid_t ParseParentId(const std::optional<std::string>& text) {
  if (!text || text->empty() || Utf16Length(*text) > kMaxSessionParentValue) return 0;
  unsigned long long value = 0;
  const char* begin = text->data();
  const char* end = begin + text->size();
  while (begin != end && (*begin == ' ' || *begin == '\t')) ++begin;
  if (begin != end && *begin == '+') ++begin;
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop == begin) return 0;
  if (value > static_cast<unsigned long long>(INT32_MAX)) return 0;
  return static_cast<pid_t>(value);
}

// Waits until process `pid` has ended, at most `limit_ms`; no wait when it is already gone.
void WaitForProcessEnd(pid_t pid, uint32_t limit_ms) {
  if (pid <= 0) return;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd entry{pidfd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const int rc = ::poll(&entry, 1, static_cast<int>(left.count()));
      if (rc >= 0 || errno != EINTR) break;
    }
    ::close(pidfd);
    return;
  }
  if (errno != ENOSYS) return;  // ESRCH: already gone
  // Kernels without pidfd: look for the process now and then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (::kill(pid, 0) == 0 || errno == EPERM) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<fs::path> WeaklyCanonical(const fs::path& path) {
  std::error_code error;
  fs::path result = fs::weakly_canonical(path, error);
  if (error) return std::nullopt;
  return result;
}

bool IsAllowedLogFolder(const fs::path& log, const std::vector<fs::path>& allowed_folders) {
  if (allowed_folders.empty()) return false;
  const std::optional<fs::path> folder = WeaklyCanonical(log.parent_path());
  if (!folder) return false;
  for (const fs::path& allowed : allowed_folders) {
    const std::optional<fs::path> candidate = WeaklyCanonical(allowed);
    if (candidate && *candidate == *folder) return true;
  }
  return false;
}

}  // namespace

// ---- Filtering sinks ------------------------------------------------------------------------

bool MinimalLogKeeps(spdlog::level::level_enum level, std::string_view text) {
  if (level >= spdlog::level::warn) return true;
  if (level != spdlog::level::info) return false;
  for (std::string_view prefix : kMinimalLogPrefixes) {
    if (text.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

bool IsKitExitRecord(std::string_view logger_name, std::string_view text) {
  return logger_name == "core" && text == "Execution complete";
}

void ExitMessageSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (IsKitExitRecord(std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                      std::string_view(msg.payload.data(), msg.payload.size()))) {
    return;
  }
  if (msg.level >= spdlog::level::err) session_errors.fetch_add(1);
  if (wrapped_->should_log(msg.level)) wrapped_->log(msg);
}

void MinimalLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (MinimalLogKeeps(msg.level, std::string_view(msg.payload.data(), msg.payload.size()))) wrapped_->log(msg);
}

// ---- The session's file sink ----------------------------------------------------------------

fs::path CurrentLogFile() {
  const std::string configured = rex::cvar::GetFlagByName("log_file");
  if (!configured.empty()) return fs::path(configured);
  if (auto file = FindFileSink()) return fs::path(file->filename());
  return {};
}

std::shared_ptr<spdlog::sinks::sink> FindSessionFileSink() { return FindFileSink(); }

void ConfigureLogSinks() {
  for (std::string_view category : kSessionCategories) rex::RegisterLogCategory(category);
  const SinkPtr file = FindSessionFileSink();
  ReleaseFilterHolder();
  if (!file) return;
  SinkPtr replacement = std::make_shared<ExitMessageSink>(file);
  replacement->set_level(file->level());
  if (DetailedLoggingOff()) {
    auto minimal = std::make_shared<MinimalLogSink>(replacement);
    minimal->set_level(file->level());
    HoldFilter(minimal);
    replacement = std::move(minimal);
  }
  ReplaceSessionFileSink(file, replacement);
}

void ReplaceSessionFileSink(const std::shared_ptr<spdlog::sinks::sink>& file_sink,
                            const std::shared_ptr<spdlog::sinks::sink>& replacement) {
  if (!file_sink) return;
  for (const std::string& category : rex::GetAllCategories()) {
    spdlog::logger* logger = rex::GetLoggerRaw(category);
    if (logger == nullptr) continue;
    for (SinkPtr& entry : logger->sinks()) {
      if (EndOfChain(entry) == file_sink) entry = replacement;
    }
  }
}

void RestoreSessionFileSink() {
  if (const SinkPtr file = FindSessionFileSink()) ReplaceSessionFileSink(file, file);
  ReleaseFilterHolder();
}

bool CloseSessionFileSink() {
  if (!FindSessionFileSink()) return false;
  return rex::CloseLogFile();
}

// ---- Numbering, pruning and discarding ------------------------------------------------------

fs::path ResolveLogsFolder(const fs::path& executable_folder, const fs::path& user_data_root,
                           const fs::path& current_log, bool try_executable_folder) {
  if (!current_log.empty()) {
    std::error_code error;
    const fs::path absolute = fs::absolute(current_log, error);
    return (error ? current_log : absolute).parent_path();
  }
  const fs::path candidate = executable_folder / "logs";
  if (!try_executable_folder) return candidate;
  std::error_code ignored;
  fs::create_directories(candidate, ignored);
  // A folder that exists but takes no file (read-only, full) would lose the session log and
  // every crash report.
  if (fs::is_directory(candidate, ignored) && qlx::CanWriteInFolder(candidate.string())) return candidate;
  return user_data_root / "logs";
}

SessionLogNumber SessionLogNumber::FromDigits(std::string_view digits) {
  SessionLogNumber number;
  if (!AllDigits(digits)) return number;
  const size_t first = digits.find_first_not_of('0');
  if (first != std::string_view::npos) number.digits_ = std::string(digits.substr(first));
  return number;
}


SessionLogNumber SessionLogNumber::Next() const {
  SessionLogNumber next = *this;
  std::string& d = next.digits_;
  size_t at = d.size();
  while (at > 0 && d[at - 1] == '9') d[--at] = '0';
  if (at == 0) {
    d.insert(d.begin(), '1');
  } else {
    ++d[at - 1];
  }
  return next;
}

std::string SessionLogNumber::Text(size_t min_digits) const {
  const std::string digits = digits_.empty() ? "0" : digits_;
  return digits.size() >= min_digits ? digits : std::string(min_digits - digits.size(), '0') + digits;
}

std::strong_ordering SessionLogNumber::operator<=>(const SessionLogNumber& other) const {
  if (digits_.size() != other.digits_.size()) return digits_.size() <=> other.digits_.size();
  return digits_ <=> other.digits_;
}

fs::path NextSessionLogPath(const fs::path& folder, std::string_view prefix) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder, error)) return {};
  SessionLogNumber highest;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    highest = std::max(highest, ParseSessionLogNumber(it->path().filename().string(), prefix));
  }
  return folder / fmt::format("{}_{}.log", prefix, highest.Next().Text(3));
}

SessionLogNumber ParseSessionLogNumber(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kExtension = ".log";
  if (name.size() < prefix.size() + 6) return {};
  if (name.substr(0, prefix.size()) != prefix || name[prefix.size()] != '_') return {};
  if (name.substr(name.size() - kExtension.size()) != kExtension) return {};
  const std::string_view middle = name.substr(prefix.size() + 1, name.size() - prefix.size() - 1 - kExtension.size());
  const size_t dot = middle.find('.');
  const std::string_view first = middle.substr(0, dot);
  if (!AllDigits(first)) return {};
  if (dot != std::string_view::npos && !AllDigits(middle.substr(dot + 1), 1, 9)) return {};
  return SessionLogNumber::FromDigits(first);
}

bool IsPlainSessionLogName(std::string_view name) {
  constexpr std::string_view kStart = "corvane_";
  constexpr std::string_view kExtension = ".log";
  if (name.size() < kStart.size() + kExtension.size() + 1) return false;
  if (name.substr(0, kStart.size()) != kStart || name.substr(name.size() - kExtension.size()) != kExtension) {
    return false;
  }
  const std::string_view digits = name.substr(kStart.size(), name.size() - kStart.size() - kExtension.size());
  return AllDigits(digits) && !SessionLogNumber::FromDigits(digits).is_zero();
}

std::vector<fs::path> SessionLogsToPrune(const fs::path& folder, std::string_view prefix, const fs::path& current_log,
                                         size_t keep) {
  const SessionLogNumber current = ParseSessionLogNumber(current_log.filename().string(), prefix);
  std::vector<std::pair<SessionLogNumber, fs::path>> logs;
  std::set<SessionLogNumber> numbers;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (!it->is_regular_file(type_error)) continue;
    const SessionLogNumber number = ParseSessionLogNumber(it->path().filename().string(), prefix);
    if (number.is_zero()) continue;
    logs.emplace_back(number, it->path());
    numbers.insert(number);
  }
  std::set<SessionLogNumber> kept;
  for (auto it = numbers.rbegin(); it != numbers.rend() && kept.size() < keep; ++it) kept.insert(*it);
  std::vector<fs::path> doomed;
  for (auto& [number, path] : logs) {
    if (number != current && kept.count(number) == 0) doomed.push_back(std::move(path));
  }
  return doomed;
}

void PruneSessionLogs() {
  const fs::path log = CurrentLogFile();
  if (log.empty()) return;
  for (const fs::path& path : SessionLogsToPrune(FolderOf(log), kSessionLogPrefix, log, kSessionLogsKept)) {
    RemoveIgnoringErrors(path);
  }
}

void NoteSessionExitCode(int exit_code) {
  if (exit_code != 0) session_exit_code.store(exit_code);
}

bool SessionEndedCleanly() { return session_errors.load() == 0 && session_exit_code.load() == 0; }

bool ContainsCrashReport(const fs::path& path) {
  // Opened without waiting: a FIFO or a device named like a log must not hang the start.
  const int fd = qlx::OpenUserFile(path.string(), qlx::UserFileAccess::kRead);
  if (fd < 0) return false;
  std::string window;
  std::array<char, kCrashScanBlock> block{};
  bool found = false;
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    window.append(block.data(), static_cast<size_t>(got));
    if (window.size() >= kCrashReportMarker.size()) {
      if (window.find(kCrashReportMarker) != std::string::npos) {
        found = true;
        break;
      }
      window.erase(0, window.size() - kCrashReportMarker.size());
    }
  }
  ::close(fd);
  return found;
}

void SweepDiscardedSessionLogs() {
  const fs::path log = CurrentLogFile();
  if (log.empty()) return;
  std::vector<fs::path> markers;
  std::error_code error;
  for (fs::directory_iterator it(FolderOf(log), error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == kDiscardSuffix) markers.push_back(it->path());
  }
  for (const fs::path& marker : markers) {
    fs::path target = marker;
    target.replace_extension();
    // The markers are listed in the log's own folder, so the names tell whether it is the log.
    const bool candidate = target.filename() != log.filename() && IsPlainSessionLogName(target.filename().string());
    if (const std::string odd = candidate ? rex::LogFileRefusal(target) : std::string(); !odd.empty()) {
      REXLOG_WARN("core", "Session logs: {} {}; left as it is", target.string(), odd);
    } else if (candidate && !ContainsCrashReport(target)) {
      RemoveIgnoringErrors(target);
    }
    RemoveIgnoringErrors(marker);
  }
}

fs::path DiscardableSessionLog() {
  if (session_handed_over.load()) return {};
  if (!DetailedLoggingOff()) return {};
  // A failed start or a run with errors is what a log is kept for.
  if (!SessionEndedCleanly()) return {};
  const fs::path log = CurrentLogFile();
  if (log.empty()) return {};
  rex::FlushLogging();
  std::error_code error;
  const fs::file_status status = fs::status(log, error);
  if (error || !fs::exists(status)) return {};
  if (ContainsCrashReport(log)) return {};
  return log;
}

void DiscardSessionLog(const fs::path& log) {
  std::error_code error;
  fs::remove(log, error);
  if (!error) return;
  fs::path marker = log;
  marker += std::string(kDiscardSuffix);
  CreateEmptyFile(marker);
}

void DiscardSessionLogOnClose() {
  const fs::path log = DiscardableSessionLog();
  if (log.empty()) return;
  CloseSessionFileSink();
  DiscardSessionLog(log);
}

void FinishSessionLogAtExit() {
  const fs::path log = DiscardableSessionLog();
  if (log.empty()) return;
  RestoreSessionFileSink();
  rex::ShutdownLogging();
  DiscardSessionLog(log);
}

void RegisterSessionLogExitHandler() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(FinishSessionLogAtExit); });
}

// ---- Hand-over to a started program ---------------------------------------------------------

void WithdrawSessionExport() {
  ::unsetenv(std::string(kSessionLogVariable).c_str());
  ::unsetenv(std::string(kSessionParentVariable).c_str());
  session_handed_over.store(false);
}

void ExportSessionForChild() {
  const fs::path log = CurrentLogFile();
  if (log.empty()) return;
  rex::FlushLogging();
  session_handed_over.store(true);
  const std::string pid = std::to_string(::getpid());
  ::setenv(std::string(kSessionLogVariable).c_str(), log.c_str(), 1);
  ::setenv(std::string(kSessionParentVariable).c_str(), pid.c_str(), 1);
}

std::optional<fs::path> InheritParentSession(const std::vector<fs::path>& allowed_folders, std::string* refusal) {
  const std::optional<std::string> log_text = ReadVariable(kSessionLogVariable);
  const std::optional<std::string> parent_text = ReadVariable(kSessionParentVariable);
  ::unsetenv(std::string(kSessionLogVariable).c_str());
  ::unsetenv(std::string(kSessionParentVariable).c_str());

  if (!log_text || log_text->empty() || Utf16Length(*log_text) > kMaxSessionLogValue) return std::nullopt;
  const pid_t parent = ParseParentId(parent_text);
  const fs::path log(*log_text);
  if (!IsPlainSessionLogName(log.filename().string())) return std::nullopt;
  if (!IsAllowedLogFolder(log, allowed_folders)) return std::nullopt;
  if (const std::string odd = rex::LogFileRefusal(log); !odd.empty()) {
    if (refusal != nullptr) {
      *refusal = fmt::format("Launcher handoff: the session log {} {}; a new log is kept", log.string(), odd);
    }
    return std::nullopt;
  }
  WaitForProcessEnd(parent, parent_wait_limit_ms.load());
  return log;
}

#ifdef CVN_TEST_SEAMS
namespace testing {
void SetParentWaitLimitMs(uint32_t ms) { parent_wait_limit_ms.store(ms); }
void ResetSessionEnd() {
  session_errors.store(0);
  session_exit_code.store(0);
}
}  // namespace testing
#endif

}  // namespace cvn
