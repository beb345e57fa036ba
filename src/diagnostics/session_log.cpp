#include "diagnostics/session_log.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "qlx/file_util.h"
#include "rex/logging.h"

namespace cvn {

namespace {

namespace fs = std::filesystem;

// Errors that reached the session log through our sink, and the exit code the teardown noted.
std::atomic<uint64_t> session_errors{0};
std::atomic<int> session_exit_code{0};

constexpr std::string_view kDiscardSuffix = ".discard";
constexpr std::string_view kCrashReportMarker = "CRASH REPORT";
constexpr size_t kCrashScanBlock = 4096;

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

}  // namespace

void NoteSessionError() { session_errors.fetch_add(1); }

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
  for (fs::directory_iterator it(SessionLogFolder(log), error), end; !error && it != end; it.increment(error)) {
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

#ifdef CVN_TEST_SEAMS
namespace testing {
void ResetSessionEnd() {
  session_errors.store(0);
  session_exit_code.store(0);
}
}  // namespace testing
#endif

}  // namespace cvn
