// The application's session log before the kit's logging runs: which log this run writes, the
// place that takes it when the usual one does not, and the start refused with its reason kept
// there.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "app/corvane_app.h"
#include "core/setting_keys.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/session_log.h"
#include "diagnostics/session_log_places.h"
#include "platform/platform.h"
#include "rex/cvar.h"
#include "rex/kit_flags.h"
#include "rex/logging.h"

namespace fs = std::filesystem;

void CorvaneApp::ChooseSessionLog() {
  std::string refused_log;
  const std::optional<fs::path> inherited = cvn::InheritParentSession(log_places_, &refused_log);
  if (!refused_log.empty()) {
    // No log is open yet: stderr now, the new session log once it is.
    rex::WriteConsoleLine(refused_log);
    start_warnings_.push_back(refused_log);
  }
  if (inherited) {
    rex::cvar::SetFlagFromCommandLine(cvn::keys::kLogFile, inherited->string());
    cvn::InstallCrashReports();
    return;
  }
  if (!REXCVAR_GET(log_file).empty()) return;
  const cvn::SessionLogChoice choice = cvn::CreateSessionLogInFirstPlace(log_places_);
  log_places_tried_ = true;
  // Logged now: on stderr at once, and kept as the log's first line once the file opens.
  if (const std::string note = cvn::DescribeSessionLogChoice(choice, log_places_); !note.empty()) {
    REXLOG_WARN("core", "{}", note);
  }
  // Not as a command-line value: a log_file line of the configuration file, read next, wins.
  made_log_ = choice.log;
  if (!choice.log.empty()) rex::cvar::SetFlagByName(cvn::keys::kLogFile, choice.log.string());
}

// The kit opened no log file (a --log_file or log_file that takes none): the session log goes
// to the first place that takes one, and says so first. Crash reports follow the log; without
// any log they are off rather than promised.
bool CorvaneApp::KeepSessionLogSomewhere() {
  // A log_file line of the configuration file took the place of the log made before it was read.
  if (!made_log_.empty() && cvn::CurrentLogFile() != made_log_) cvn::RemoveUnusedSessionLog(made_log_);
  if (rex::GetFileSink() != nullptr) return true;
  if (log_places_tried_ && REXCVAR_GET(log_file).empty()) {
    cvn::SetCrashReportPath(nullptr);
    return false;  // none took a log before logging began, and that was said then
  }
  const fs::path given = cvn::CurrentLogFile();
  const cvn::SessionLogChoice choice = cvn::CreateSessionLogInFirstPlace(log_places_);
  REXLOG_WARN("core", "{}", cvn::DescribeSessionLogChoice(choice, log_places_, given));
  if (choice.log.empty() || !rex::InitLogging(choice.log)) {
    cvn::SetCrashReportPath(nullptr);
    return false;
  }
  rex::cvar::SetFlagByName(cvn::keys::kLogFile, choice.log.string());
  return true;
}

void CorvaneApp::OpenLogBeforeLogging() {
  const std::string log_file = REXCVAR_GET(log_file);
  if (!log_file.empty()) rex::InitLogging(fs::path(log_file));
  KeepSessionLogSomewhere();
}

void CorvaneApp::RefuseToStart(const std::string& text) {
  // On stderr as well, and in the log when one is open.
  REXLOG_ERROR("core", "{}", text);
  rex::FlushLogging();
  const int signal_number = cvn::ShowErrorMessageBox("Corvane cannot start", text);
  if (signal_number == 0) std::exit(1);
  REXLOG_WARN("core", "Ended by signal {} ({}) while the message was shown", signal_number, strsignal(signal_number));
  rex::FlushLogging();
  // As the signal would have ended it, so whoever sent it sees it worked.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  std::_Exit(128 + signal_number);
}
