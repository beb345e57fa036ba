#pragma once

// A program with windows: the program entry creates it through the application's factory, calls
// OnInitialize, runs the context's message loop, then OnDestroy.

#include <string>

#include "rex/ui/windowed_app_context.h"

namespace rex::ui {

class WindowedApp {
 public:
  virtual ~WindowedApp() = default;
  WindowedApp(const WindowedApp&) = delete;
  WindowedApp& operator=(const WindowedApp&) = delete;

  WindowedAppContext& app_context() const { return app_context_; }
  const std::string& name() const { return name_; }
  const std::string& positional_options_usage() const { return usage_; }

  // The start-up: false ends the program with exit code 1 (no message loop runs).
  virtual bool OnInitialize() = 0;
  // The teardown after the message loop (or after a failed start-up).
  virtual void OnDestroy() {}

 protected:
  WindowedApp(WindowedAppContext& app_context, std::string name, std::string usage)
      : app_context_(app_context), name_(std::move(name)), usage_(std::move(usage)) {}

 private:
  WindowedAppContext& app_context_;
  std::string name_;
  std::string usage_;
};

}  // namespace rex::ui
