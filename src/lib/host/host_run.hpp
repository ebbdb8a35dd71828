#pragma once

namespace corvane {

// Starts the program and runs its event loop. Never returns: the process ends with exit code 0
// when the last window closes, or 101 when start-up fails.
[[noreturn]] void host_run();

}  // namespace corvane
