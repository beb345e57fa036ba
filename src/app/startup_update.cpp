#include "app/startup_update.h"

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "rex/logging.h"

namespace cvn {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollInterval{200};
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::chrono::milliseconds WaitTime() {
#if defined(CVN_TEST_SEAMS)
  // Tests of a start that gives up need not wait the whole time.
  if (const char* wait = std::getenv("CVN_TEST_UPDATE_WAIT_MS")) return std::chrono::milliseconds(std::atol(wait));
#endif
  return kUpdateWaitTime;
}

// The program file this process was started from, taken before the recovery may rename a new
// one over it (the link then reads "... (deleted)").
fs::path OwnProgramFile() {
  std::error_code error;
  std::string path = fs::read_symlink("/proc/self/exe", error).string();
  if (error) return {};
  if (path.size() > kDeletedSuffix.size() && path.ends_with(kDeletedSuffix)) {
    path.resize(path.size() - kDeletedSuffix.size());
  }
  return path;
}

// Read once and removed, so that the programs this one starts later are not marked.
bool TakeRestartMark() {
  const bool marked = std::getenv(kRestartedForUpdateVariable) != nullptr;
  ::unsetenv(kRestartedForUpdateVariable);
  return marked;
}

// Replaces this process with a new run of `program`, same arguments and environment (and the
// same process id, so whoever started it keeps waiting on it). Returns only when that fails.
void RestartThisProgram(const fs::path& program) {
  std::vector<std::string> args = OwnCommandLine();
  if (program.empty() || args.empty()) {
    REXLOG_ERROR("core", "Updater: cannot tell this program's file or command line to start it again; going on");
    return;
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  REXLOG_INFO("core", "Updater: the installation's files were replaced; starting {} again", program.string());
  rex::FlushLogging();
  ::setenv(kRestartedForUpdateVariable, "1", 1);
  // Nothing this process opened (its session log among them) goes on into the new run.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(program.c_str(), argv.data());
  const int error = errno;
  ::unsetenv(kRestartedForUpdateVariable);
  REXLOG_ERROR("core", "Updater: could not start {} again ({}); going on with the files as they are",
               program.string(), std::strerror(error));
}

}  // namespace

StartupUpdateStep NextStartupUpdateStep(const StartupUpdateState& state) {
  if (state.recovery.busy) return state.wait_over ? StartupUpdateStep::kRefuse : StartupUpdateStep::kWait;
  if ((state.recovery.replaced_files || state.waited) && !state.restarted_before) return StartupUpdateStep::kRestart;
  return StartupUpdateStep::kGoOn;
}

void SettleInstallationUpdate(const fs::path& install_dir, const std::function<void(const std::string&)>& refuse) {
  const fs::path program = OwnProgramFile();
  StartupUpdateState state;
  state.restarted_before = TakeRestartMark();
  const std::chrono::milliseconds wait_time = WaitTime();
  const Clock::time_point deadline = Clock::now() + wait_time;
  for (;;) {
    state.recovery = qlx::update::RecoverInterruptedInstall(install_dir);
    if (!state.recovery.line.empty()) REXLOG_WARN("core", "Updater: {}", state.recovery.line);
    state.wait_over = Clock::now() >= deadline;
    switch (NextStartupUpdateStep(state)) {
      case StartupUpdateStep::kWait:
        if (!state.waited) {
          REXLOG_INFO("core", "Updater: an update is being installed in {}; waiting up to {} s for it to finish",
                      install_dir.string(), std::chrono::ceil<std::chrono::seconds>(wait_time).count());
        }
        state.waited = true;
        std::this_thread::sleep_for(kPollInterval);
        continue;
      case StartupUpdateStep::kRefuse:
        REXLOG_ERROR("core", "Updater: the update in {} is still being installed; this start ends",
                     install_dir.string());
        rex::FlushLogging();
        refuse(kUpdateBeingInstalledText);
        return;
      case StartupUpdateStep::kRestart:
        if (state.waited) REXLOG_INFO("core", "Updater: the update being installed has ended");
        RestartThisProgram(program);
        return;
      case StartupUpdateStep::kGoOn:
        if (state.restarted_before && (state.recovery.replaced_files || state.waited)) {
          REXLOG_WARN("core", "Updater: files were replaced again after this program restarted for an update; going on");
        }
        return;
    }
  }
}

}  // namespace cvn
