// Runs a built program from a temporary folder of its own, as a user would start it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace cvn::testing {

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A temporary folder holding copies of programs and the GPU plugin (the program finds its folder
// through /proc/self/exe, so a link would not do).
class ProgramFolder {
 public:
  ProgramFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cvn_program_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // CVN_TEST_KEEP_PROGRAM_FOLDERS=1 keeps the folders (their logs) for a look after a failure.
  ~ProgramFolder() {
    std::error_code ignored;
    if (!path_.empty() && std::getenv("CVN_TEST_KEEP_PROGRAM_FOLDERS") == nullptr) std::filesystem::remove_all(path_, ignored);
  }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Copies `file` from the build's bin folder; false when it is not built.
  bool CopyFromBin(const std::string& file) {
    const std::filesystem::path source = std::filesystem::path(CVN_BIN_DIR) / file;
    std::error_code error;
    std::filesystem::copy_file(source, path_ / file, std::filesystem::copy_options::overwrite_existing, error);
    return !error;
  }

 private:
  std::filesystem::path path_;
};

class RunningProgram {
 public:
  // Starts `program` with `args` and DISPLAY set to `display`; stdout and stderr go to files in
  // `folder`. XDG_DATA_HOME points into the folder, so nothing is written to the real home; so
  // does XDG_STATE_HOME unless the test set one.
  // `read_only_folder` (when given) is seen read-only by the program, even as root.
  RunningProgram(const std::filesystem::path& folder, const std::string& program, std::vector<std::string> args,
                 const std::string& display, const std::filesystem::path& read_only_folder = {})
      : stderr_path_(folder / (program + ".stderr")) {
    std::vector<std::string> env_strings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("XDG_DATA_HOME=", 0) == 0) continue;
      env_strings.push_back(text);
    }
    env_strings.push_back("DISPLAY=" + display);
    env_strings.push_back("XDG_DATA_HOME=" + (folder / "xdg").string());
    if (std::getenv("XDG_STATE_HOME") == nullptr) env_strings.push_back("XDG_STATE_HOME=" + (folder / "state").string());
    const std::string path = (folder / program).string();
    args.insert(args.begin(), path);
    ChildIo io;
    io.stdout_path = (folder / (program + ".stdout")).string();
    io.stderr_path = stderr_path_.string();
    io.read_only_folder = read_only_folder.string();
    pid_ = SpawnChild(args, &env_strings, io);
    spawn_error_ = pid_ > 0 ? 0 : errno;
  }

  ~RunningProgram() {
    if (pid_ > 0 && !exit_status_) StopChild(pid_);
  }

  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  int spawn_error() const { return spawn_error_; }  // errno of a start that failed

  // The exit code once the program ended within `timeout`; none while it still runs (or when it
  // died of a signal, reported as 128 + signal).
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_status_) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exit_status_;
  }

  bool HasEnded() { return WaitForExit(std::chrono::milliseconds(0)).has_value(); }
  std::string Stderr() const { return ReadText(stderr_path_); }

 private:
  pid_t pid_ = -1;
  int spawn_error_ = 0;
  std::optional<int> exit_status_;
  std::filesystem::path stderr_path_;
};

}  // namespace cvn::testing
