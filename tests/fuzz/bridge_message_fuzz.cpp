// Any message a page could post to the bridge: decoding gives a call or a failure text, never
// both, never neither, and a raw body comes through unchanged.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/bridge_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool raw = input.ConsumeBool();
  const std::string command = input.ConsumeRandomLengthString(64);
  const std::string values = input.ConsumeRandomLengthString(1024);
  const std::string body = input.ConsumeRemainingBytesAsString();
  const auto decoded = corvane::shell::decode_bridge_message({command, raw, body, values});
  if (decoded.call.has_value() == !decoded.error.empty()) std::abort();
  if (decoded.call && raw && *decoded.call->raw != corvane::Bytes(body.begin(), body.end())) {
    std::abort();
  }
  return 0;
}
