// What a save may leave beside a file: nothing named like its temporary files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qlx::testing {

inline std::vector<std::string> TemporaryFilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".tmp") != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

}  // namespace qlx::testing
