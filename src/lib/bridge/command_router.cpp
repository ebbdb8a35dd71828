/*
 * Dispatches each command call. The authority's grant check comes first, so an ungranted command
 * is refused with the ACL text even when no service answers it. Otherwise the first service in
 * registration order that answers the name handles it, and a std::exception it throws becomes a
 * failure reply.
 */
#include "bridge/command_router.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace corvane {

CommandRouter::CommandRouter(const Authority& authority) : authority_(authority) {}

void CommandRouter::add(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
}

void CommandRouter::handle(CommandCall call, ReplyFn reply) {
  if (const auto refusal = authority_.check_command(call.command, call.window_label, call.origin)) {
    return reply(CommandReply::failure(*refusal));
  }
  const auto service = std::ranges::find_if(
      services_, [&](const auto& candidate) { return candidate->answers(call.command); });
  if (service == services_.end()) {
    return reply(CommandReply::failure("Command " + call.command + " not found"));
  }
  try {
    (*service)->handle(call, reply);
  } catch (const std::exception& error) {
    // Services throw only while reading their arguments, before they answer.
    reply(CommandReply::failure("invalid args for command " + call.command + ": " + error.what()));
  }
}

}  // namespace corvane
