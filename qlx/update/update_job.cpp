/*
 * Turns an UpdateJob into line-based text and back, and quotes arguments in the Windows manner.
 * FormatUpdateJob and ParseUpdateJob must agree on the key order, since the parser identifies
 * lines by position as well as by name. Values are written without escaping, which is why line
 * breaks are refused before any text is built. The file functions only add reading and writing
 * around these two.
 */
#include "qlx/update/update_job.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

namespace qlx::update {

namespace {

namespace fs = std::filesystem;

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::string FormatUpdateJob(const UpdateJob& job, std::string& error) {
  error.clear();
  const std::pair<const char*, const fs::path*> paths[] = {
      {"install_dir", &job.install_dir}, {"staging_dir", &job.staging_dir}, {"backup_dir", &job.backup_dir},
      {"manifest", &job.manifest},       {"restart", &job.restart},         {"log", &job.log}};
  for (const auto& [key, path] : paths) {
    if (path->empty() || HasLineBreak(path->string())) {
      error = "The update job contains an invalid path.";
      return {};
    }
  }
  for (const std::string& arg : job.arguments) {
    if (HasLineBreak(arg)) {
      error = "The update job contains an invalid argument.";
      return {};
    }
  }
  std::string text = "format=1\nparent_pid=" + std::to_string(job.parent_pid) + "\n";
  for (const auto& [key, path] : paths) text += std::string(key) + "=" + path->string() + "\n";
  for (const std::string& arg : job.arguments) text += "arg=" + arg + "\n";
  return text;
}

bool WriteUpdateJob(const fs::path& path, const UpdateJob& job, std::string& error) {
  const std::string text = FormatUpdateJob(job, error);
  // An empty text is not tested; FormatUpdateJob clears `error` first, so a filled one means
  // failure.
  if (!error.empty()) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) {
    error = "Cannot write the update job.";
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  // Closing flushes buffered bytes, so a full disk may show only here. fclose stands first in the
  // condition so that it also runs after a short write, and release() prevents a second close.
  if (std::fclose(file.release()) != 0 || !written) {
    error = "Cannot write the update job.";
    return false;
  }
  return true;
}

// Strict by design of the format: a missing, reordered or unknown key fails, as does a blank line.
// After a failure `job` may be partly filled.
bool ParseUpdateJob(std::string_view text, UpdateJob& job, std::string& error) {
  job = UpdateJob{};
  const char* keys[] = {"format", "parent_pid", "install_dir", "staging_dir", "backup_dir", "manifest", "restart", "log"};
  // Runs parallel to `keys`; the first two have no path target because they are handled apart.
  fs::path* targets[] = {nullptr, nullptr, &job.install_dir, &job.staging_dir, &job.backup_dir,
                         &job.manifest, &job.restart, &job.log};
  // Counts lines: 0 to 7 are the fixed keys, and from 8 on only "arg" is accepted.
  std::size_t index = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line(text.substr(start, end - start));
    start = end + 1;
    // Only the first '=' splits, so "arg=--x=1" keeps the value "--x=1".
    const std::size_t equals = line.find('=');
    const std::string key = line.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
    if (equals == std::string::npos || (index < 8 && key != keys[index]) || (index >= 8 && key != "arg")) {
      error = "The update job is not valid.";
      return false;
    }
    if (index == 0 && value != "1") {
      error = "The update job has an unknown format.";
      return false;
    }
    if (index == 1) {
      const auto [end_of_number, ec] = std::from_chars(value.data(), value.data() + value.size(), job.parent_pid);
      // The whole value must be a number that fits: "12a", "-1", an empty value and 4294967296 are
      // refused.
      if (ec != std::errc() || end_of_number != value.data() + value.size()) {
        error = "The update job is not valid.";
        return false;
      }
    }
    if (index >= 2 && index < 8) *targets[index] = value;
    if (index >= 8) job.arguments.push_back(value);
    ++index;
  }
  // Catches a text cut short before all fixed keys were seen.
  if (index < 8) {
    error = "The update job is not valid.";
    return false;
  }
  return true;
}

bool ReadUpdateJob(const fs::path& path, UpdateJob& job, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "Cannot read the update job.";
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseUpdateJob(text, job, error);
}

std::wstring QuoteArgument(std::wstring_view argument) {
  if (argument.empty()) return {};
  if (argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(argument);
  std::wstring quoted = L"\"";
  // Backslashes are held back because their meaning depends on what follows: they are literal
  // unless a quote comes next.
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Doubles the run and adds one to escape the quote: one backslash before a quote becomes
      // three.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted.push_back(c);
    backslashes = 0;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

}  // namespace qlx::update
