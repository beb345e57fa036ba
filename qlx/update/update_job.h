// The job file the updater program reads: what to install from where, and what to start after.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::update {

struct UpdateJob {
  std::uint32_t parent_pid = 0;
  std::filesystem::path install_dir;
  std::filesystem::path staging_dir;
  std::filesystem::path backup_dir;
  std::filesystem::path manifest;
  std::filesystem::path restart;
  std::filesystem::path log;
  std::vector<std::string> arguments;
};

// The job file's text: "format=1", the keys in fixed order, one "arg=" line per argument, LF
// endings. Empty with `error` when a path is empty or a path or argument holds CR or LF.
std::string FormatUpdateJob(const UpdateJob& job, std::string& error);
// Replaces the file with the job's text.
bool WriteUpdateJob(const std::filesystem::path& path, const UpdateJob& job, std::string& error);
// Reads a job file's text of format 1; false with `error` when it is not one.
bool ParseUpdateJob(std::string_view text, UpdateJob& job, std::string& error);
// ParseUpdateJob of the file's text.
bool ReadUpdateJob(const std::filesystem::path& path, UpdateJob& job, std::string& error);

// An argument as the Windows C runtime reads it back from a command line (for the log line).
std::wstring QuoteArgument(std::wstring_view argument);

}  // namespace qlx::update
