// Program entry of every program: flags, the UI thread's context, the application, its message
// loop and its teardown.

#include <csignal>
#include <memory>

#include "rex/cvar.h"
#include "rex/logging.h"
#include "rex/rex_app.h"
#include "rex/ui/windowed_app_context.h"

namespace {

// The process environment every program expects before any thread starts: a write to a closed
// socket or pipe is an error return, never a signal that ends the process.
void ApplyEnvironment() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace

int main(int argc, char** argv) {
  rex::KeepWarningsUntilLogFile();
  // Linux hands the command line over as UTF-8 already.
  rex::cvar::Init(argc, argv);
  ApplyEnvironment();
  // Until the application's logging set-up opens the log file, records go to stderr.
  rex::RegisterLogCategory("core");

  rex::ui::WindowedAppContext app_context;
  // No COM on Linux: nothing to initialise for the UI thread.
  std::unique_ptr<rex::ReXApp> app = rex::CreateApplication(app_context);
  if (app == nullptr) return 1;

  int exit_code = 1;
  if (app->OnInitialize()) {
    exit_code = app_context.RunMainMessageLoop();
  } else {
    app_context.SetExitCode(exit_code);  // the teardown reads how the run ended
  }
  app->OnDestroy();
  app.reset();
  return exit_code;
}
