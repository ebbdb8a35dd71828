/*
 * Turns a bridge message into a CommandCall, or into a failure text when the command name is
 * empty, the values are not an object of strings, or a JSON body does not parse. It also decides
 * which origin an endpoint request speaks for.
 */
#include "shell/bridge_message.hpp"

namespace corvane::shell {
namespace {

using nlohmann::json;

std::optional<std::map<std::string, std::string>> decode_values(std::string_view text) {
  std::map<std::string, std::string> values;
  // An empty values text means no values, not a parse failure.
  if (text.empty()) return values;
  // Parsing with exceptions off yields a discarded value on bad text, which then fails the object
  // test.
  const json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  for (const auto& [name, value] : parsed.items()) {
    if (!value.is_string()) return std::nullopt;
    values.emplace(name, value.get<std::string>());
  }
  return values;
}

}  // namespace

DecodedCall decode_bridge_message(const BridgeMessage& message) {
  if (message.command.empty()) return {std::nullopt, "missing command name"};
  auto values = decode_values(message.values);
  if (!values) return {std::nullopt, "invalid values for command " + message.command};
  CommandCall call;
  call.command = message.command;
  call.values = std::move(*values);
  if (message.raw) {
    call.raw = Bytes(message.body.begin(), message.body.end());
    return {std::move(call), {}};
  }
  // An empty JSON body becomes an empty object, so a call with no arguments gets {}.
  json args = message.body.empty() ? json::object() : json::parse(message.body, nullptr, false);
  if (args.is_discarded())
    return {std::nullopt, "invalid arguments for command " + message.command};
  call.args = std::move(args);
  return {std::move(call), {}};
}

std::string endpoint_caller_origin(const EndpointRequest& request, std::string_view own_origin) {
  if (request.method != "POST" || request.content_type == nullptr ||
      request.values_header == nullptr) {
    return {};
  }
  const std::string_view type = request.content_type;
  // The media type's parameters are cut off, so "application/json; charset=utf-8" still matches
  // kJsonBody.
  const std::string_view essence = type.substr(0, type.find(';'));
  if (essence != kJsonBody && essence != kBytesBody) return {};
  return std::string(request.origin_header != nullptr ? request.origin_header : own_origin);
}

}  // namespace corvane::shell
