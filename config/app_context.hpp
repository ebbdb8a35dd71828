#pragma once
// Start-up builds the configuration on a thread of its own: the straight-line construction of
// the configuration needs a larger stack than the main thread's.

#include <cstddef>

#include "config/app_config.hpp"

namespace corvane::config {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr int kStartupFailureExit = 101;

using ContextBuilder = BuiltConfig (*)(EmbeddedIndex);

BuiltConfig build_app_context_thunk(EmbeddedIndex index);

// The body of the configuration thread; `slot` is the ContextSlot shared with the waiting thread.
void* context_thread_main(void* slot);

// Builds the configuration on the configuration thread and waits for it. Ends the process with
// exit code 101 when the thread cannot be created or the build fails on it.
BuiltConfig build_context_on_thread(EmbeddedIndex index,
                                    ContextBuilder builder = build_app_context_thunk,
                                    std::size_t stack_size = kContextThreadStack);

}  // namespace corvane::config
