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

// The bridge's two body types: a JSON record or raw bytes.
inline constexpr std::string_view kJsonBody = "application/json";
inline constexpr std::string_view kBytesBody = "application/octet-stream";

// What the endpoint needs of a request to decide whom it speaks for; null for a missing header.
struct EndpointRequest {
  std::string_view method;
  const char* content_type = nullptr;
  const char* values_header = nullptr;
  const char* origin_header = nullptr;
};

// The origin that a request to the IPC endpoint speaks for, or "" for none. Only the bridge's
// own fetch counts: a POST with one of its body types and its values header. An image, a frame
// or a stylesheet pointed at the endpoint sends a GET, a form's POST a form type, a ping
// text/ping, and none of them can add a header. Another origin's fetch could add it only after a
// preflight, which the endpoint never admits. The engine sets the Origin header, which the page
// cannot forge, on every request from another origin (an opaque frame's "null" included) and
// leaves it off requests from the endpoint's own origin.
std::string endpoint_caller_origin(const EndpointRequest& request, std::string_view own_origin);

}  // namespace corvane::shell
