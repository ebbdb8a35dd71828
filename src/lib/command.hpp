#pragma once
// The seam between the shell's command bridge and the host services: one call from the page
// and its one answer.

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "byte_buffer.hpp"

namespace corvane {

using Bytes = std::vector<std::uint8_t, ByteBufferAllocator<std::uint8_t>>;

struct CommandCall {
  std::string command;
  std::string window_label;  // label of the window whose page called
  std::string origin;        // origin of the calling page, as the shell saw it
  nlohmann::json args = nlohmann::json::object();  // the argument record
  std::optional<Bytes> raw;                        // raw bytes, when the page sent bytes
  std::map<std::string, std::string> values;       // named text values beside raw bytes
};

struct CommandReply {
  enum class Kind { Json, Bytes, Failure };
  Kind kind = Kind::Json;
  nlohmann::json value;
  Bytes bytes;
  std::string error;

  static CommandReply json(nlohmann::json v) { return {Kind::Json, std::move(v), {}, {}}; }
  static CommandReply raw_bytes(Bytes b) { return {Kind::Bytes, nullptr, std::move(b), {}}; }
  static CommandReply failure(std::string text) {
    return {Kind::Failure, nullptr, {}, std::move(text)};
  }
};

// Called exactly once per call, from any thread; the shell carries the answer back to the page on
// its main loop.
using ReplyFn = std::function<void(CommandReply)>;

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Runs on the main thread; long work must move off it and reply later.
  virtual void handle(CommandCall call, ReplyFn reply) = 0;
};

}  // namespace corvane
