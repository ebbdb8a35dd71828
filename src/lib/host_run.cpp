/*
 * Runs the shell with no host services. Every command the page sends is answered at once with a
 * "Command <name> not found" failure, and no page scripts are added. Failures while creating or
 * running the app print a prefixed message to stderr and exit with the start-up failure code.
 */
#include "host_run.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include "config/app_context.hpp"
#include "embedded_index.hpp"
#include "shell/shell.hpp"

namespace corvane {
namespace {

[[noreturn]] void fail(const char* prefix, const char* what) {
  std::fprintf(stderr, "%s%s\n", prefix, what);
  std::exit(config::kStartupFailureExit);
}

class NoServices final : public CommandHandler {
 public:
  // Replies immediately and exactly once, as ReplyFn requires.
  void handle(CommandCall call, ReplyFn reply) override {
    reply(CommandReply::failure("Command " + call.command + " not found"));
  }
};

}  // namespace

void host_run() {
  // Static, so it stays alive for as long as the app holds its address.
  static NoServices services;
  config::BuiltConfig config = config::build_context_on_thread(make_embedded_index());

  std::unique_ptr<shell::App> app;
  try {
    app = shell::create_app({std::move(config), &services, {}});
  } catch (const std::exception& error) {
    fail("error while running Corvane Studio: ", error.what());
  }
  try {
    std::exit(app->run());
  } catch (const shell::WindowSetupError& error) {
    fail("Failed to setup app: ", error.what());
  } catch (const std::exception& error) {
    fail("error while running Corvane Studio: ", error.what());
  }
}

}  // namespace corvane
