/*
 * Starts the program with its host services and runs the event loop until the process exits.
 * Service factories and their page scripts are collected first. The configuration is built from
 * the embedded index, and the authority and command router come from it. The shell's app receives
 * the router and the scripts, and each factory then builds its service from the authority and the
 * app's dialogs. Any failure prints a prefixed message to stderr and exits with the start-up
 * failure code.
 */
#include "host/host_run.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/authority.hpp"
#include "bridge/command_router.hpp"
#include "config/app_context.hpp"
#include "embedded/embedded_index.hpp"
#include "services/dialogs.hpp"
#include "services/file_system.hpp"
#include "services/http_service.hpp"
#include "services/link_opener.hpp"
#include "services/page_scripts.hpp"
#include "shell/app_info.hpp"
#include "shell/shell.hpp"

namespace corvane {
namespace {

// What a service is initialised with once the application is built.
struct ServiceContext {
  Authority& authority;
  FileDialogs& dialogs;
};

using ServiceFactory = std::function<std::unique_ptr<Service>(ServiceContext&)>;

// Services are registered before the configuration exists and initialised, in order, after the
// application is built.
class HostBuilder {
 public:
  // An empty script means the service has none, so the script list can be shorter than the factory
  // list and their positions need not match.
  void add(ServiceFactory factory, std::string_view page_script = {}) {
    factories_.push_back(std::move(factory));
    if (!page_script.empty()) page_scripts_.emplace_back(page_script);
  }
  const std::vector<ServiceFactory>& factories() const { return factories_; }
  const std::vector<std::string>& page_scripts() const { return page_scripts_; }

 private:
  std::vector<ServiceFactory> factories_;
  std::vector<std::string> page_scripts_;
};

// std::exit still runs the destructors of static objects and any atexit handlers.
[[noreturn]] void fail(const char* prefix, const char* what) {
  std::fprintf(stderr, "%s%s\n", prefix, what);
  std::exit(config::kStartupFailureExit);
}

// A failure that escapes while the loop runs ends the program the same way as a start-up failure.
[[noreturn]] void on_unforeseen_failure() {
  const char* prefix = "error while running Corvane Studio: ";
  try {
    // Without an active exception, for example when terminate is called directly,
    // current_exception is null and "unknown failure" is printed.
    if (auto current = std::current_exception()) std::rethrow_exception(current);
    std::fprintf(stderr, "%sunknown failure\n", prefix);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s%s\n", prefix, error.what());
  } catch (...) {
    std::fprintf(stderr, "%sunknown failure\n", prefix);
  }
  // _Exit skips static destructors and atexit handlers, so nothing more runs once terminate has
  // been reached.
  std::_Exit(config::kStartupFailureExit);
}

// Services are added to the router in this order. The dialog and file system services share the
// authority's file scope, so a path admitted by a dialog is the one the file commands later check.
HostBuilder register_services() {
  HostBuilder builder;
  builder.add(
      [](ServiceContext& c) {
        return std::make_unique<DialogService>(c.authority.files(), c.dialogs);
      },
      dialogs_page_script());
  builder.add(
      [](ServiceContext& c) { return std::make_unique<FileSystemService>(c.authority.files()); });
  builder.add([](ServiceContext& c) { return std::make_unique<HttpService>(c.authority); });
  builder.add(
      [](ServiceContext& c) {
        return std::make_unique<LinkOpenerService>(c.authority, shell::uri_launcher());
      },
      link_opener_page_script());
  return builder;
}

}  // namespace

void host_run() {
  // Installed first so that an exception escaping any later step, including the loop, is reported
  // through the same path.
  std::set_terminate(on_unforeseen_failure);
  shell::apply_engine_workarounds();
  const HostBuilder builder = register_services();
  config::BuiltConfig config = config::build_context_on_thread(make_embedded_index());

  // Both live until the process ends: the event loop's end ends the process.
  static Authority authority(config.permissions);
  static CommandRouter router(authority);
  static std::unique_ptr<shell::App> app;
  // The shell's core services come before the host services.
  router.add(std::make_unique<shell::AppInfoService>(config.config.identity));
  try {
    app = shell::create_app({std::move(config), &router, builder.page_scripts()});
    // The services need the app's dialogs, so they can only be built and added to the router after
    // the app that already holds the router exists.
    ServiceContext context{authority, app->dialogs()};
    for (const auto& factory : builder.factories()) router.add(factory(context));
  } catch (const std::exception& error) {
    fail("error while running Corvane Studio: ", error.what());
  }
  try {
    // The loop's result becomes the exit code.
    std::exit(app->run());
  } catch (const shell::WindowSetupError& error) {
    fail("Failed to setup app: ", error.what());
  } catch (const std::exception& error) {
    fail("error while running Corvane Studio: ", error.what());
  }
}

}  // namespace corvane
