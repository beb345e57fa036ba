/*
 * Settles where the session log goes by creating the file there. SessionLogPlaces turns the
 * program's folders and a LogPlaceEnvironment into an ordered list without touching the disk, and
 * CreateSessionLogInFirstPlace walks it until CreateNextSessionLog succeeds.
 * DescribeSessionLogChoice must get that same list, because it finds the chosen place in it to
 * tell which ones were passed over.
 */
#include "diagnostics/session_log_places.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "diagnostics/session_log_numbers.h"
#include "qlx/file_util.h"

namespace cvn {

namespace {

namespace fs = std::filesystem;

// More programs than this starting in one instant in one folder are not expected: past it the
// folder is taken to refuse new files.
constexpr int kNumberAttempts = 1000;

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// A relative XDG_STATE_HOME is ignored as if it were unset. An empty result means that there is no
// state folder to try.
fs::path StateFolder(const LogPlaceEnvironment& environment) {
  if (!environment.xdg_state_home.empty() && fs::path(environment.xdg_state_home).is_absolute()) {
    return fs::path(environment.xdg_state_home) / "corvane";
  }
  if (environment.home.empty()) return {};
  return fs::path(environment.home) / ".local" / "state" / "corvane";
}

// O_EXCL: of programs that picked the same number in the same instant only one gets the file.
enum class Made { kMade, kTaken, kRefused };
// Claims the name and leaves an empty file. Only EEXIST is worth another number; any other error
// is taken as the folder's refusal and ends the attempts.
Made MakeNewFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
  if (fd >= 0) {
    ::close(fd);
    return Made::kMade;
  }
  return errno == EEXIST ? Made::kTaken : Made::kRefused;
}

std::string JoinPaths(const std::vector<fs::path>& paths) {
  std::string text;
  for (const fs::path& path : paths) text += (text.empty() ? "" : ", ") + path.string();
  return text;
}

}  // namespace

LogPlaceEnvironment LogPlaceEnvironment::FromProcess() {
  LogPlaceEnvironment environment;
  environment.xdg_state_home = Variable("XDG_STATE_HOME");
  environment.home = Variable("HOME");
  std::error_code error;
  // The overload with an error code does not throw when the temporary folder is unusable; "/tmp"
  // then stands in.
  environment.temp = fs::temp_directory_path(error);
  if (error) environment.temp = "/tmp";
  return environment;
}

std::vector<fs::path> SessionLogPlaces(const fs::path& executable_folder, const fs::path& user_data_root,
                                       const LogPlaceEnvironment& environment) {
  const fs::path state = StateFolder(environment);
  // A missing user-data, state or temporary folder gives an empty candidate, which the loop drops.
  // Joined with "logs" it would name a folder under the working directory.
  const fs::path candidates[] = {
      executable_folder / "logs",
      user_data_root.empty() ? fs::path() : user_data_root / "logs",
      state.empty() ? fs::path() : state / "logs",
      environment.temp.empty() ? fs::path() : environment.temp / "corvane" / "logs",
  };
  std::vector<fs::path> places;
  for (const fs::path& candidate : candidates) {
    if (candidate.empty()) continue;
    // Normalised as text only, so "/a/./logs" and "/a/logs" count as one place, while two paths
    // that meet through a link both stay.
    const fs::path place = candidate.lexically_normal();
    if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  }
  return places;
}

fs::path CreateNextSessionLog(const fs::path& folder) {
  // Comes before the write test because it also creates the folder.
  fs::path candidate = NextSessionLogPath(folder, kSessionLogPrefix);
  // A folder that lets a file be made but takes no byte (a full disk) would lose the log too.
  if (candidate.empty() || !qlx::CanWriteInFolder(folder.string())) return {};
  SessionLogNumber number = ParseSessionLogNumber(candidate.filename().string(), kSessionLogPrefix);
  for (int attempt = 0; attempt < kNumberAttempts; ++attempt) {
    switch (MakeNewFile(candidate)) {
      case Made::kMade:
        return candidate;
      case Made::kRefused:
        return {};
      case Made::kTaken:
        // Counts on from the taken number without listing the folder again: if another program got
        // 012, 013 is tried next.
        number = number.Next();
        candidate = SessionLogPath(folder, kSessionLogPrefix, number);
        break;
    }
  }
  return {};
}

// The size is asked only of a regular file, and a failed query sets `error`, so the file is
// removed only when it is known to be empty.
void RemoveUnusedSessionLog(const fs::path& log) {
  std::error_code error;
  if (fs::is_regular_file(log, error) && fs::file_size(log, error) == 0 && !error) fs::remove(log, error);
}

// Stops at the first success, so later places are not touched and no spare empty logs are left in
// them.
SessionLogChoice CreateSessionLogInFirstPlace(const std::vector<fs::path>& places) {
  for (const fs::path& place : places) {
    const fs::path log = CreateNextSessionLog(place);
    if (!log.empty()) return {log, place};
  }
  return {};
}

std::string DescribeSessionLogChoice(const SessionLogChoice& choice, const std::vector<fs::path>& places,
                                     const fs::path& given_log) {
  if (choice.log.empty()) {
    const std::string start =
        given_log.empty() ? std::string("Logs: ") : fmt::format("Log file {} cannot be opened, and ", given_log.string());
    return fmt::format("{}no folder takes a session log (tried {}); this run keeps no log and no crash report", start,
                       JoinPaths(places));
  }
  if (!given_log.empty()) {
    return fmt::format("Log file {} cannot be opened; the session log and crash reports go to {}", given_log.string(),
                       choice.log.string());
  }
  // Every place passed over is named: the user may mean to make any of them writable.
  const auto chosen = std::find(places.begin(), places.end(), choice.place);
  // The first place took the log, so there is nothing to report. Otherwise the places before the
  // chosen one are listed: with A, B and C tried and C chosen, the text names "A, B".
  if (chosen == places.begin()) return {};
  return fmt::format("Logs: {} cannot be written; the session log and crash reports go to {}",
                     JoinPaths({places.begin(), chosen}), choice.log.string());
}

}  // namespace cvn
