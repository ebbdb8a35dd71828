/*
 * Runs the configuration builder on a joinable thread with a chosen stack size and hands its
 * result back to the caller. Both threads share a ContextSlot on the caller's stack: the index
 * moves in, the result moves out after pthread_join, and an exception on the thread ends the
 * process instead of reaching the caller.
 */
#include "config/app_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

namespace corvane::config {
namespace {

// Linux limits a thread name to 15 characters plus the terminator.
constexpr const char* kThreadName = "gen-app-context";  // at most 15 characters

struct ContextSlot {
  ContextBuilder builder;
  EmbeddedIndex index;
  std::optional<BuiltConfig> result;
};

[[noreturn]] void fail_on_thread(const char* what) {
  std::fprintf(stderr, "thread '%s' failed: %s\n", kThreadName, what);
  std::fprintf(stderr, "the generated application context failed during its creation\n");
  std::fflush(stderr);
  // _Exit skips stdio flushing, hence the explicit flush above; the slot's result is never read
  // after a failure.
  std::_Exit(kStartupFailureExit);
}

}  // namespace

BuiltConfig build_app_context_thunk(EmbeddedIndex index) {
  return build_app_context(std::move(index));
}

void* context_thread_main(void* raw_slot) {
  pthread_setname_np(pthread_self(), kThreadName);
  auto* slot = static_cast<ContextSlot*>(raw_slot);
  try {
    slot->result = slot->builder(std::move(slot->index));
  } catch (const std::exception& error) {
    fail_on_thread(error.what());
  } catch (...) {
    fail_on_thread("unknown failure");
  }
  return nullptr;
}

BuiltConfig build_context_on_thread(EmbeddedIndex index, ContextBuilder builder,
                                    std::size_t stack_size) {
  ContextSlot slot{builder, std::move(index), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, context_thread_main, &slot);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(error));
    std::exit(kStartupFailureExit);
  }
  pthread_join(thread, nullptr);
  // The result holds a value here because the thread either filled it or ended the process.
  return std::move(*slot.result);
}

}  // namespace corvane::config
