// Opening folders and links through the shell, watched for a failure.
#pragma once

#include <string>

namespace qlx {

// How long a started file manager is watched for a failure, and how often.
inline constexpr double kOpenWatchSeconds = 10.0;
inline constexpr double kOpenPollSeconds = 0.25;
// The failure of opening `path`, as shown under its button and logged.
std::string OpenFailureText(const std::string& path, const std::string& why);
// The same for a web address that did not open.
std::string LinkOpenFailureText(const std::string& link, const std::string& why);

}  // namespace qlx
