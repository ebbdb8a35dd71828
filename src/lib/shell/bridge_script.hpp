#pragma once
// The command bridge as the page sees it: window.__CORVANE_BRIDGE__.invoke(command, payload,
// values). It posts to the IPC endpoint and falls back for good to the message channel.
// window.__CORVANE_BRIDGE__.tell(note) sends the window one of the notes below, without answer.

#include <string>
#include <string_view>

namespace corvane::shell {

inline constexpr const char* kMessageChannel = "corvaneIpc";
inline constexpr const char* kWindowChannel = "corvaneWindow";
inline constexpr const char* kValuesHeader = "X-Corvane-Values";

// Notes from the page to its window, on kWindowChannel.
inline constexpr std::string_view kNoteStartDrag = "start-drag";
inline constexpr std::string_view kNoteLocalSaveFailed = "local-save-failed";
inline constexpr std::string_view kNoteLocalSaveOk = "local-save-ok";
// The event on the page's window by which the host asks the page to export its project.
inline constexpr const char* kExportRequestEvent = "corvane-export-request";
// The script world of the channel's relay: the page's own scripts cannot reach the channel,
// only window messages, whose sender's origin the engine sets.
inline constexpr const char* kRelayWorld = "corvane-bridge";

std::string bridge_script(const std::string& ipc_base);
// Runs in kRelayWorld: carries the page's channel calls to the host with their sender's origin.
std::string channel_relay_script();
// Starts a window move when the primary button goes down on an empty part of the title bar.
std::string drag_region_script();

}  // namespace corvane::shell
