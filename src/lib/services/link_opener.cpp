#include "services/link_opener.hpp"

#include <gio/gio.h>

#include <string>

namespace corvane {

LinkOpenerService::LinkOpenerService(const Authority& authority) : authority_(authority) {}

bool LinkOpenerService::answers(std::string_view command) const { return command == "link_open"; }

void LinkOpenerService::handle(const CommandCall& call, const ReplyFn& reply) {
  const auto url = call.args.at("url").get<std::string>();
  std::optional<std::string> program;
  if (const auto with = call.args.find("with"); with != call.args.end() && !with->is_null()) {
    program = with->get<std::string>();
  }
  if (const auto refusal = authority_.check_link(url, program)) {
    return reply(CommandReply::failure(*refusal));
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    const std::string text = error != nullptr ? error->message : "the link could not be opened";
    g_clear_error(&error);
    return reply(CommandReply::failure(text));
  }
  reply(CommandReply::json(nullptr));
}

}  // namespace corvane
