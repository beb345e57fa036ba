// Where a session log goes: the places tried in order, the one that takes a new numbered log
// first (the file is made there, so a place that only looks usable is passed over), and the
// words that tell the user where the log and crash reports went when it is not the usual place.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cvn {

// What the places depend on beyond the program's own folders.
struct LogPlaceEnvironment {
  std::string xdg_state_home;  // $XDG_STATE_HOME; used only when absolute
  std::string home;            // $HOME
  std::filesystem::path temp;  // the temporary folder

  static LogPlaceEnvironment FromProcess();
};

// "logs" beside the program, "logs" in the user-data folder, the user's state folder
// ($XDG_STATE_HOME/corvane/logs, else ~/.local/state/corvane/logs) and corvane/logs in the
// temporary folder; each once, in that order.
std::vector<std::filesystem::path> SessionLogPlaces(const std::filesystem::path& executable_folder,
                                                    const std::filesystem::path& user_data_root,
                                                    const LogPlaceEnvironment& environment);

// The next numbered log of `folder`, made there as a new empty file: when another program took
// that number first, the one after it. Empty when the folder cannot be made, cannot be written
// (read-only, full) or takes no new file.
std::filesystem::path CreateNextSessionLog(const std::filesystem::path& folder);

// Removes a log made for this run that another took the place of; one that holds anything stays.
void RemoveUnusedSessionLog(const std::filesystem::path& log);

struct SessionLogChoice {
  std::filesystem::path log;  // made, empty; empty when no place took one
  std::filesystem::path place;
};
SessionLogChoice CreateSessionLogInFirstPlace(const std::vector<std::filesystem::path>& places);

// What the log's first line and stderr say about the choice: empty when the first place took it.
// `given_log` is a log file the user named that could not be opened (empty for none).
std::string DescribeSessionLogChoice(const SessionLogChoice& choice, const std::vector<std::filesystem::path>& places,
                                     const std::filesystem::path& given_log = {});

}  // namespace cvn
