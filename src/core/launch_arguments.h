// The arguments by which one program tells the next one how it was started: the launcher's Play
// starts a game's program with the first two, the updater's restart starts the launcher with the
// third (and drops every launcher argument of the old command line first).
#pragma once

#include <string_view>

namespace cvn {

inline constexpr std::string_view kSkipLauncherArgument = "--cvn_skip_launcher=true";
inline constexpr std::string_view kLauncherHandoffArgument = "--cvn_launcher_handoff=true";
inline constexpr std::string_view kShowLauncherArgument = "--cvn_launcher=true";

// "--name" of a "--name=value" argument.
constexpr std::string_view ArgumentFlag(std::string_view argument) {
  return argument.substr(0, argument.find('='));
}

}  // namespace cvn
