// qlx-updater: installs a staged update after the program that handed it over has ended, then
// starts that program again. Started as "qlx-updater --job <job file>".
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "qlx/process_wait.h"
#include "qlx/update/updater_install.h"
#include "qlx/update/update_job.h"

namespace {

constexpr std::chrono::milliseconds kParentTimeout{120000};

class LogFile {
 public:
  explicit LogFile(const std::filesystem::path& path) : out_(path, std::ios::app | std::ios::binary) {}
  void operator()(const std::string& text) {
    std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::gmtime(&now));
    out_ << "[" << stamp << "] " << text << "\n";
    out_.flush();
  }

 private:
  std::ofstream out_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "--job") {
    std::fprintf(stderr, "usage: qlx-updater --job <job file>\n");
    return 2;
  }
  qlx::update::UpdateJob job;
  std::string error;
  if (!qlx::update::ReadUpdateJob(argv[2], job, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  LogFile log(job.log);
  log("Update job " + std::string(argv[2]));
  if (!qlx::WaitForProcessEnd(job.parent_pid, kParentTimeout)) {
    log("The program that started the update did not end; nothing was installed.");
    return 1;
  }
  const qlx::update::InstallResult result =
      qlx::update::InstallUpdate(job, [&](const std::string& line) { log(line); });
  if (result.busy) {
    // The other updater restarts the program when it is done; starting it now would run it on a
    // half-installed folder.
    log(result.error + " This updater ends without starting anything.");
    return 3;
  }
  if (result.error.empty()) {
    log("Update installed");
  } else {
    log("Update failed: " + result.error);
    // The job lies in its workspace, inside the user's folder of workspaces that the restarted
    // launcher also looks in when the installation takes no note.
    std::error_code ignored;
    const std::filesystem::path workspaces = std::filesystem::absolute(argv[2], ignored).parent_path().parent_path();
    if (!qlx::update::WriteInstallFailureNote(job.install_dir, {result.error, job.log}, workspaces)) {
      log("Could not leave the reason for the restarted program");
    }
  }
  const std::string restart = qlx::update::StartRestartProgram(job);
  log(restart.empty() ? "Started " + job.restart.string() : restart);
  return result.error.empty() ? 0 : 1;
}
