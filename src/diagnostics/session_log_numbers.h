// Numbering and pruning of the session logs: where the logs folder is, the numbered names
// ("corvane_NNN.log" and their rotated parts), the next free number, and which old logs go.
#pragma once

#include <compare>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace cvn {

inline constexpr std::string_view kSessionLogPrefix = "corvane";
inline constexpr size_t kSessionLogsKept = 30;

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
// The session log of `number` in `folder`: "<prefix>_<number, at least three digits>.log".
std::filesystem::path SessionLogPath(const std::filesystem::path& folder, std::string_view prefix,
                                     const SessionLogNumber& number);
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

// The folder that holds `log` ("." for a bare file name).
std::filesystem::path SessionLogFolder(const std::filesystem::path& log);

}  // namespace cvn
