#pragma once
// Decoding of one bridge message into a command call, shared by both transports.

#include <optional>
#include <string>
#include <string_view>

#include "command.hpp"

namespace corvane::shell {

struct BridgeMessage {
  std::string command;  // percent-decoded already
  bool raw = false;     // the body is raw bytes, not a JSON record
  std::string_view body;
  std::string_view values;  // JSON object of named texts; empty for none
};

// The call, or the failure text when the message does not decode.
struct DecodedCall {
  std::optional<CommandCall> call;
  std::string error;
};

DecodedCall decode_bridge_message(const BridgeMessage& message);

// The origin that a request to the IPC endpoint speaks for: the Origin header of a POST, which
// the engine sets on every fetch and the page cannot forge. Any other request (an image or a
// frame pointed at the endpoint carries no Origin) speaks for none, so every command refuses it.
std::string endpoint_caller_origin(std::string_view method, const char* origin_header);

}  // namespace corvane::shell
