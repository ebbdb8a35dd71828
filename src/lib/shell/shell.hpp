#pragma once
// The web-view shell: the window, the web view, the program's own origin and the command bridge.
// Platform back-ends live in folders of their own (gtk/); nothing here names a platform.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "command.hpp"
#include "config/app_config.hpp"
#include "desktop.hpp"

namespace corvane::shell {

struct AppSpec {
  config::BuiltConfig config;
  CommandHandler* commands = nullptr;     // answers every bridge call; outlives the app
  std::vector<std::string> page_scripts;  // the services' scripts, added to every page in order
};

// The window could not be created when the event loop started.
struct WindowSetupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class App {
 public:
  virtual ~App() = default;
  // Runs the event loop until the last window has closed and returns the exit code. Throws
  // WindowSetupError when the window cannot be created.
  virtual int run() = 0;
  // The file choosers and message boxes of the main window.
  virtual FileDialogs& dialogs() = 0;
};

// Puts the back-end's workarounds for known engine faults in place. Called first, before the
// toolkit starts and before any other thread runs, since it may set environment variables.
void apply_engine_workarounds();

// The system's handler for links; needs no window.
const UriLauncher& uri_launcher();

// Sets up the platform and the shell's core services. Throws std::runtime_error on failure.
std::unique_ptr<App> create_app(AppSpec spec);

#ifdef CORVANE_AUTOMATION
// Test build only: "--automation" lets WebDriver drive the window; "--report-load" prints
// "page-loaded" on standard output when the start page has loaded.
void use_test_arguments(int argc, char** argv);
#endif

}  // namespace corvane::shell
