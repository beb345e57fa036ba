/*
 * Passes a session log from one process to a program it starts, by way of two environment
 * variables. The starting side calls ExportSessionForChild before the launch, and
 * WithdrawSessionExport takes that back; session_handed_over changes together with the variables.
 * The started side calls InheritParentSession, which reads and clears the variables, checks the
 * log's name, folder and kind of file, and then waits for the parent before it returns the path.
 */
#include "diagnostics/session_log_handover.h"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "diagnostics/session_log_numbers.h"
#include "diagnostics/session_log_sinks.h"
#include "qlx/file_util.h"
#include "qlx/process_wait.h"
#include "rex/logging.h"

namespace cvn {

std::atomic<bool> session_handed_over{false};

namespace {

namespace fs = std::filesystem;

// Limits of the hand-over values, in UTF-16 units as the variables were sized for.
constexpr size_t kMaxSessionLogValue = 32767;
constexpr size_t kMaxSessionParentValue = 31;

std::atomic<uint32_t> parent_wait_limit_ms{kParentWaitMs};

// Returns a copy, because the pointer from getenv may not outlive the unsetenv that follows in
// InheritParentSession.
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
  // from_chars accepts neither leading blanks nor a plus sign, so both are stepped over first.
  // Text after the digits is ignored and a minus fails: " +42x" gives 42, "-5" gives 0.
  if (begin != end && *begin == '+') ++begin;
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop == begin) return 0;
  // Keeps the cast from producing a negative id: 2147483648 gives 0.
  if (value > static_cast<unsigned long long>(INT32_MAX)) return 0;
  return static_cast<pid_t>(value);
}

// Resolves links and dots as far as the path exists, so two spellings of one folder compare equal.
std::optional<fs::path> WeaklyCanonical(const fs::path& path) {
  std::error_code error;
  fs::path result = fs::weakly_canonical(path, error);
  if (error) return std::nullopt;
  return result;
}

// Compares the folder that directly holds the log, so a log in a subfolder of an allowed one is
// refused. An allowed folder that cannot be resolved is passed over.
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

void WithdrawSessionExport() {
  ::unsetenv(std::string(kSessionLogVariable).c_str());
  ::unsetenv(std::string(kSessionParentVariable).c_str());
  session_handed_over.store(false);
}

// The variables go into this process's own environment, so the program has to be started after
// this call and with that environment.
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
  // Both values are copied and the variables removed before any check, so that programs started
  // later do not inherit a hand-over that was refused here.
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
  // The wait comes last, so a refused log costs no delay. A missing or unreadable parent id does
  // not refuse the log; it is passed on as 0.
  qlx::WaitForProcessEnd(parent, std::chrono::milliseconds(parent_wait_limit_ms.load()));
  return log;
}

#ifdef CVN_TEST_SEAMS
namespace testing {
void SetParentWaitLimitMs(uint32_t ms) { parent_wait_limit_ms.store(ms); }
}  // namespace testing
#endif

}  // namespace cvn
