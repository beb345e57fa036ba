// Starting a program from a test so that it cannot outlive the test: the child gets SIGKILL as
// soon as the test process ends, however it ends (an assertion, exit() inside a library, a
// SIGKILL from ctest's timeout), and it inherits no descriptor above 2, so no pipe of ctest's is
// held open by a leftover.
//
// PR_SET_PDEATHSIG fires when the *thread* that forked ends: start children from the test's own
// thread, not from a worker that finishes early.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace cvn::testing {

// Where a child's standard descriptors go. A descriptor wins over a path; a path is opened for
// writing (created, truncated); neither: /dev/null.
struct ChildIo {
  int stdout_fd = -1;
  std::string stdout_path;
  int stderr_fd = -1;
  std::string stderr_path;
  // Given to the child as descriptor 3 (Xvfb's -displayfd); -1: none.
  int pass_fd = -1;
  // The child's working folder; empty: this process's.
  std::string cwd;
  // Seen read-only by the child (and what it starts), even as root: bound over itself read-only
  // in a mount namespace of the child's own. Empty: none.
  std::string read_only_folder;
};

// `program` as found on PATH; itself when it names a folder or is not found.
inline std::string FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/" + program;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

namespace child_detail {

// Child side, between fork and exec: async-signal-safe calls only.
inline bool PlaceDescriptor(int target, int fd, const char* path, int flags) {
  if (fd >= 0) return fd == target || dup2(fd, target) == target;
  const int opened = open(path != nullptr ? path : "/dev/null", flags, 0644);
  if (opened < 0) return false;
  if (opened != target) {
    if (dup2(opened, target) != target) return false;
    close(opened);
  }
  return true;
}

// A private mount namespace in which `folder` is read-only.
inline bool MakeFolderReadOnly(const char* folder) {
  return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(folder, folder, nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
         mount(nullptr, folder, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

[[noreturn]] inline void ExecChild(pid_t parent, int report, const ChildIo& io, const char* path, char* const* argv,
                                   char* const* envp) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The test may have ended between fork and prctl.
  if (getppid() != parent) _exit(127);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);  // tests of downloads ignore it; their children must not
  // A test run from a shell's background job ignores these; a test of them must not inherit that.
  for (const int end_signal : {SIGINT, SIGHUP, SIGTERM}) signal(end_signal, SIG_DFL);
  // Out of the way of 0..3 before they are filled.
  report = fcntl(report, F_DUPFD_CLOEXEC, 10);
  int pass = io.pass_fd >= 0 ? fcntl(io.pass_fd, F_DUPFD, 10) : -1;
  int out = io.stdout_fd >= 0 ? fcntl(io.stdout_fd, F_DUPFD, 10) : -1;
  int err = io.stderr_fd >= 0 ? fcntl(io.stderr_fd, F_DUPFD, 10) : -1;
  const int write_flags = O_WRONLY | O_CREAT | O_TRUNC;
  bool placed = report >= 0 && PlaceDescriptor(0, -1, nullptr, O_RDONLY) &&
                PlaceDescriptor(1, out, io.stdout_path.empty() ? nullptr : io.stdout_path.c_str(), write_flags) &&
                PlaceDescriptor(2, err, io.stderr_path.empty() ? nullptr : io.stderr_path.c_str(), write_flags);
  if (placed && pass >= 0) placed = dup2(pass, 3) == 3;
  if (placed && !io.cwd.empty()) placed = chdir(io.cwd.c_str()) == 0;
  int error = 0;
  if (placed && !io.read_only_folder.empty() && !MakeFolderReadOnly(io.read_only_folder.c_str())) {
    error = errno;
    placed = false;
  }
  const unsigned first_closed = pass >= 0 ? 4 : 3;
  if (placed && static_cast<unsigned>(report) > first_closed) close_range(first_closed, report - 1, 0);
  if (placed) close_range(report + 1, ~0U, 0);
  if (placed) execve(path, argv, envp);
  if (error == 0) error = placed ? errno : EBADF;
  if (report >= 0) (void)!write(report, &error, sizeof(error));
  _exit(127);
}

}  // namespace child_detail

// Starts `args` (args[0] looked up on PATH) with `env` (null: this process's environment).
// Returns the pid, or -1 with errno set when it could not be started.
inline pid_t SpawnChild(const std::vector<std::string>& args, const std::vector<std::string>* env,
                        const ChildIo& io = {}) {
  if (args.empty()) {
    errno = EINVAL;
    return -1;
  }
  const std::string path = FindProgram(args[0]);
  std::vector<std::string> arg_copy = args;
  std::vector<char*> argv;
  for (std::string& arg : arg_copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy;
  std::vector<char*> envp;
  if (env != nullptr) {
    env_copy = *env;
    for (std::string& entry : env_copy) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  char* const* envp_data = env != nullptr ? envp.data() : environ;

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) child_detail::ExecChild(parent, report[1], io, path.c_str(), argv.data(), envp_data);
  const int fork_error = errno;
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    errno = fork_error;
    return -1;
  }
  int error = 0;
  ssize_t got = 0;
  do {
    got = read(report[0], &error, sizeof(error));
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof(error))) {
    waitpid(pid, nullptr, 0);
    errno = error;
    return -1;
  }
  return pid;
}

// Ends a child: `signal` first, SIGKILL when it has not ended within `grace`. Returns its wait
// status.
inline int StopChild(pid_t pid, int signal_number = SIGKILL,
                     std::chrono::milliseconds grace = std::chrono::milliseconds(5000)) {
  int status = 0;
  if (pid <= 0) return status;
  kill(pid, signal_number);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

// For tests whose program hands over to another it starts (the launcher starting a game): while
// this lives, orphans of the test's children are adopted by the test instead of init, which
// leaves them unreaped; on leaving, the adopted ones that ended are reaped. Declare it before the
// other members, so it goes last.
class AdoptOrphans {
 public:
  AdoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~AdoptOrphans() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  AdoptOrphans(const AdoptOrphans&) = delete;
  AdoptOrphans& operator=(const AdoptOrphans&) = delete;
};

}  // namespace cvn::testing
