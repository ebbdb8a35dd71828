#include "shell/app_info.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace corvane::shell {
namespace {

using Answer = nlohmann::json (*)(const config::Identity&);

struct Query {
  std::string_view command;
  Answer answer;
};

constexpr std::array kQueries = std::to_array<Query>({
    {"app_name", [](const config::Identity& id) -> nlohmann::json { return id.product_name; }},
    {"app_version", [](const config::Identity& id) -> nlohmann::json { return id.version; }},
    {"app_identifier", [](const config::Identity& id) -> nlohmann::json { return id.identifier; }},
    // The shell is built with the program and carries its version.
    {"app_shell_version", [](const config::Identity& id) -> nlohmann::json { return id.version; }},
    // Built from source, not installed from a package.
    {"app_bundle_type", [](const config::Identity&) -> nlohmann::json { return nullptr; }},
    // This shell opens the one window of the configuration and no other.
    {"app_supports_multiple_windows",
     [](const config::Identity&) -> nlohmann::json { return false; }},
    // The host sends no application events, so a listener is accepted and never called.
    {"app_register_listener", [](const config::Identity&) -> nlohmann::json { return nullptr; }},
    {"app_remove_listener", [](const config::Identity&) -> nlohmann::json { return nullptr; }},
});

const Query* find(std::string_view command) {
  const auto* found = std::ranges::find(kQueries, command, &Query::command);
  return found == kQueries.end() ? nullptr : found;
}

}  // namespace

AppInfoService::AppInfoService(config::Identity identity) : identity_(std::move(identity)) {}

bool AppInfoService::answers(std::string_view command) const { return find(command) != nullptr; }

void AppInfoService::handle(const CommandCall& call, const ReplyFn& reply) {
  reply(CommandReply::json(find(call.command)->answer(identity_)));
}

}  // namespace corvane::shell
