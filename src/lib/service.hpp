#pragma once
// One host service: the commands it answers and how it answers them.

#include <string_view>

#include "command.hpp"

namespace corvane {

class Service {
 public:
  virtual ~Service() = default;
  virtual bool answers(std::string_view command) const = 0;
  // Runs on the main thread. Decodes the arguments first and throws std::exception for bad ones
  // (before answering); otherwise calls `reply` exactly once, now or later from any thread.
  virtual void handle(const CommandCall& call, const ReplyFn& reply) = 0;
};

}  // namespace corvane
