/*
 * Works out the logs folder, the next log number and the old logs to remove. The file names are
 * the only record of the numbers: NextSessionLogPath and SessionLogsToPrune both list the folder
 * and read each name through ParseSessionLogNumber, where zero stands for a name that is not a
 * session log. Numbers are held as digit strings, so a long run of digits cannot overflow.
 * PruneSessionLogs takes its folder from the current log and does nothing when there is none.
 */
#include "diagnostics/session_log_numbers.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "diagnostics/session_log_sinks.h"
#include "qlx/file_util.h"

namespace cvn {

namespace {

namespace fs = std::filesystem;

bool AllDigits(std::string_view text, size_t min_length, size_t max_length) {
  if (text.size() < min_length || text.size() > max_length) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool AllDigits(std::string_view text) { return !text.empty() && AllDigits(text, 1, text.size()); }

}  // namespace

fs::path SessionLogFolder(const fs::path& log) {
  fs::path folder = log.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

fs::path ResolveLogsFolder(const fs::path& executable_folder, const fs::path& user_data_root,
                           const fs::path& current_log, bool try_executable_folder) {
  if (!current_log.empty()) {
    std::error_code error;
    // Made absolute first, so that a bare "x.log" gives the working folder and not an empty path.
    const fs::path absolute = fs::absolute(current_log, error);
    return (error ? current_log : absolute).parent_path();
  }
  const fs::path candidate = executable_folder / "logs";
  // Returned unprobed: in this case nothing is created or tested.
  if (!try_executable_folder) return candidate;
  std::error_code ignored;
  fs::create_directories(candidate, ignored);
  // A folder that exists but takes no file (read-only, full) would lose the session log and
  // every crash report.
  if (fs::is_directory(candidate, ignored) && qlx::CanWriteInFolder(candidate.string())) return candidate;
  // The fallback is neither created nor tested here; that is left to the caller.
  return user_data_root / "logs";
}

// Dropping leading zeros gives each value one spelling, which comparison relies on: "007" becomes
// "7". Both "000" and a text with another character, such as "12a", give zero.
SessionLogNumber SessionLogNumber::FromDigits(std::string_view digits) {
  SessionLogNumber number;
  if (!AllDigits(digits)) return number;
  const size_t first = digits.find_first_not_of('0');
  if (first != std::string_view::npos) number.digits_ = std::string(digits.substr(first));
  return number;
}


// Adds one in decimal: trailing nines become zeros and the digit before them goes up, so 199 gives
// 200. Reaching the front means that there were only nines or no digits at all: 999 turns to 000
// and then 1000, and zero gives 1.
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

// Without leading zeros the longer number is the larger one, so 99 sorts below 100 by length
// alone. With equal lengths, text order is number order.
std::strong_ordering SessionLogNumber::operator<=>(const SessionLogNumber& other) const {
  if (digits_.size() != other.digits_.size()) return digits_.size() <=> other.digits_.size();
  return digits_ <=> other.digits_;
}

// Only proposes a path and creates no log file, so two programs asking at once can get the same
// one.
fs::path NextSessionLogPath(const fs::path& folder, std::string_view prefix) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder, error)) return {};
  SessionLogNumber highest;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // Gaps are not filled: 001 and 005 lead to 006. Rotated parts count too, and other names read
    // as zero and change nothing.
    highest = std::max(highest, ParseSessionLogNumber(it->path().filename().string(), prefix));
  }
  return SessionLogPath(folder, prefix, highest.Next());
}

fs::path SessionLogPath(const fs::path& folder, std::string_view prefix, const SessionLogNumber& number) {
  return folder / fmt::format("{}_{}.log", prefix, number.Text(3));
}

SessionLogNumber ParseSessionLogNumber(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kExtension = ".log";
  // Six is the least that can follow the prefix: an underscore, one digit and ".log". The check
  // also keeps the index and the substr calls below in range.
  if (name.size() < prefix.size() + 6) return {};
  if (name.substr(0, prefix.size()) != prefix || name[prefix.size()] != '_') return {};
  if (name.substr(name.size() - kExtension.size()) != kExtension) return {};
  const std::string_view middle = name.substr(prefix.size() + 1, name.size() - prefix.size() - 1 - kExtension.size());
  // Splits off a rotated part: "012.3" gives number 12, while "012.3.4" is refused because "3.4"
  // is not all digits. Without a dot the whole middle is the number.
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

// `keep` counts different numbers, not files, so a log and its rotated parts use one place. With
// keep 2 and files numbered 3, 4, 4 and 7, the numbers 7 and 4 stay and the file of 3 is returned.
std::vector<fs::path> SessionLogsToPrune(const fs::path& folder, std::string_view prefix, const fs::path& current_log,
                                         size_t keep) {
  const SessionLogNumber current = ParseSessionLogNumber(current_log.filename().string(), prefix);
  std::vector<std::pair<SessionLogNumber, fs::path>> logs;
  std::set<SessionLogNumber> numbers;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // Kept apart from `error`, which ends the loop: one entry whose type cannot be read is skipped
    // and the listing goes on.
    std::error_code type_error;
    if (!it->is_regular_file(type_error)) continue;
    const SessionLogNumber number = ParseSessionLogNumber(it->path().filename().string(), prefix);
    if (number.is_zero()) continue;
    logs.emplace_back(number, it->path());
    numbers.insert(number);
  }
  std::set<SessionLogNumber> kept;
  // The set is in ascending order, so walking it from the back takes the highest numbers first.
  for (auto it = numbers.rbegin(); it != numbers.rend() && kept.size() < keep; ++it) kept.insert(*it);
  std::vector<fs::path> doomed;
  for (auto& [number, path] : logs) {
    // The current number stays even when it is not among the highest. If the current log's name
    // has no number, `current` is zero and matches nothing here, as zeros were skipped above.
    if (number != current && kept.count(number) == 0) doomed.push_back(std::move(path));
  }
  return doomed;
}

void PruneSessionLogs() {
  const fs::path log = CurrentLogFile();
  if (log.empty()) return;
  for (const fs::path& path : SessionLogsToPrune(SessionLogFolder(log), kSessionLogPrefix, log, kSessionLogsKept)) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

}  // namespace cvn
