#pragma once
// Waiting in a test for the one answer of a host command or an HTTP client callback.

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <utility>

#include "command.hpp"

namespace corvane::testing {

inline constexpr auto kAnswerTimeout = std::chrono::seconds(10);

// A callback that fulfils a future; copyable, as std::function requires.
template <typename T>
class Awaited {
 public:
  Awaited() : promise_(std::make_shared<std::promise<T>>()), future_(promise_->get_future()) {}

  auto callback() {
    return [promise = promise_](T value) { promise->set_value(std::move(value)); };
  }
  T get() {
    if (future_.wait_for(kAnswerTimeout) != std::future_status::ready) {
      throw std::runtime_error("no answer came");
    }
    return future_.get();
  }

 private:
  std::shared_ptr<std::promise<T>> promise_;
  std::future<T> future_;
};

inline CommandReply call_and_wait(CommandHandler& handler, CommandCall call) {
  Awaited<CommandReply> answer;
  handler.handle(std::move(call), answer.callback());
  return answer.get();
}

}  // namespace corvane::testing
