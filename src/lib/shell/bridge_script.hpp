#pragma once
// The command bridge as the page sees it: window.__CORVANE_BRIDGE__.invoke(command, payload,
// values). It posts to the IPC endpoint and falls back for good to the message channel.

#include <string>

namespace corvane::shell {

inline constexpr const char* kMessageChannel = "corvaneIpc";
inline constexpr const char* kWindowChannel = "corvaneWindow";
inline constexpr const char* kValuesHeader = "X-Corvane-Values";

std::string bridge_script(const std::string& ipc_base);
// Starts a window move when the primary button goes down on an empty part of the title bar.
std::string drag_region_script();

}  // namespace corvane::shell
