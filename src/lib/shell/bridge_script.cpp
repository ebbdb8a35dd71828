#include "shell/bridge_script.hpp"

namespace corvane::shell {

// The scripts as compiled from scripts/, with marks for what the functions below fill in.
std::string_view bridge_script_template();
std::string_view channel_relay_script_template();
std::string_view drag_region_script_template();

namespace {

// Mark window messages as a channel call for the relay and as the relay's answer.
constexpr const char* kRelayMark = "__corvaneBridgeCall";
constexpr const char* kAnswerMark = "__corvaneBridgeAnswer";

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string bridge_script(const std::string& ipc_base) {
  std::string script(bridge_script_template());
  replace_all(script, "@IPC_BASE@", ipc_base);
  replace_all(script, "@VALUES_HEADER@", kValuesHeader);
  replace_all(script, "@RELAY_MARK@", kRelayMark);
  replace_all(script, "@ANSWER_MARK@", kAnswerMark);
  replace_all(script, "@WINDOW_CHANNEL@", kWindowChannel);
  return script;
}

std::string channel_relay_script() {
  std::string script(channel_relay_script_template());
  replace_all(script, "@CHANNEL@", kMessageChannel);
  replace_all(script, "@RELAY_MARK@", kRelayMark);
  replace_all(script, "@ANSWER_MARK@", kAnswerMark);
  return script;
}

std::string drag_region_script() {
  std::string script(drag_region_script_template());
  replace_all(script, "@WINDOW_CHANNEL@", kWindowChannel);
  replace_all(script, "@START_DRAG@", std::string(kNoteStartDrag));
  return script;
}

}  // namespace corvane::shell
