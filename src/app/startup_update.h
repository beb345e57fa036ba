// What a program does at start about an update of its own installation: it finishes one the
// updater left half-done, waits for one that an updater is installing now, and starts itself
// again when its files were replaced under it, so that it never runs old code over new files.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "qlx/update/updater_install.h"

namespace cvn {

enum class StartupUpdateStep {
  kGoOn,     // run this process
  kWait,     // an updater holds the installation: ask again shortly
  kRestart,  // files were replaced: start this program again from the same command line
  kRefuse,   // the updater still holds it after the wait: tell the user and end
};

struct StartupUpdateState {
  qlx::update::Recovery recovery;  // the last answer of RecoverInterruptedInstall
  bool waited = false;             // an updater held the installation when this start looked
  bool wait_over = false;          // the time to wait for it has passed
  bool restarted_before = false;   // this process is already the restart of one that did so
};

StartupUpdateStep NextStartupUpdateStep(const StartupUpdateState& state);

// How long a start waits for an updater that holds its installation.
inline constexpr std::chrono::seconds kUpdateWaitTime{10};
// Marks the process that a start after an update made, so that it never restarts again.
inline constexpr const char* kRestartedForUpdateVariable = "CVN_RESTARTED_AFTER_UPDATE";

inline constexpr const char* kUpdateBeingInstalledText =
    "An update of Corvane is being installed. Start Corvane again when it has finished.";

// Settles the installation before this program loads anything from it. Returns to go on; starts
// the program again in this process when its files were replaced (on failure it logs and goes
// on); calls `refuse` with kUpdateBeingInstalledText when an updater still holds the
// installation after the wait.
void SettleInstallationUpdate(const std::filesystem::path& install_dir,
                              const std::function<void(const std::string&)>& refuse);

}  // namespace cvn
