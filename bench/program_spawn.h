// Starting a program of this build for a bench: under its own X server (xvfb-run), in a process
// group of its own so that the server and the program end together, with the given variables
// set in place of the bench's own values.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/release_files.h"

extern char** environ;

namespace cvn::bench {

// The bench's environment with each "NAME=value" of `set` replacing that name's entry.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set) {
  std::vector<std::string> env = set;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const std::string& own : set) replaced = replaced || text.rfind(own.substr(0, own.find('=') + 1), 0) == 0;
    if (!replaced) env.push_back(text);
  }
  return env;
}

// Starts `args` (found on PATH) with `env`, stdout to /dev/null and stderr into `stderr_path`;
// the process id, or -1.
inline pid_t SpawnInOwnGroup(std::vector<std::string> args, std::vector<std::string> env, const std::string& stderr_path) {
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return spawned == 0 ? pid : -1;
}

// Puts the second game's program and its GPU plugin (from beside the bench) and the game's
// release files into `folder`; the game's folder, or none (said on stdout) when a file is not built.
inline std::optional<std::filesystem::path> PrepareSecondGameFolder(const std::filesystem::path& folder) {
  const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  std::filesystem::create_directories(folder);
  for (const char* file : {"corvane_cvn2", "rexgpu-xenos.so"}) {
    std::error_code ec;
    std::filesystem::copy_file(bin / file, folder / file, ec);
    if (ec) {
      std::printf("%s is not beside this program: build it first\n", file);
      return std::nullopt;
    }
  }
  const std::filesystem::path game = folder / "game";
  cvn::fixtures::WriteReleaseFolder(game, cvn::fixtures::ReleaseFixtureFor("cvn2"));
  return game;
}

// Waits for `pid` to end; after `limit` its whole group is killed. False when it had to be.
inline bool WaitOrKillGroup(pid_t pid, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace cvn::bench
