/*
 * Serves link_open: reads url and an optional with program, lets the Authority's link check refuse
 * them, then starts the launcher and replies null, or the failure text of whichever step failed.
 */
#include "services/link_opener.hpp"

#include <string>

namespace corvane {

LinkOpenerService::LinkOpenerService(const Authority& authority, const UriLauncher& launcher)
    : authority_(authority), launcher_(launcher) {}

bool LinkOpenerService::answers(std::string_view command) const { return command == "link_open"; }

void LinkOpenerService::handle(const CommandCall& call, const ReplyFn& reply) {
  const auto url = call.args.at("url").get<std::string>();
  std::optional<std::string> program;
  // A missing or null with leaves program empty for the check.
  if (const auto with = call.args.find("with"); with != call.args.end() && !with->is_null()) {
    program = with->get<std::string>();
  }
  if (const auto refusal = authority_.check_link(url, program)) {
    return reply(CommandReply::failure(*refusal));
  }
  if (const auto failure = launcher_.launch(url)) return reply(CommandReply::failure(*failure));
  reply(CommandReply::json(nullptr));
}

}  // namespace corvane
