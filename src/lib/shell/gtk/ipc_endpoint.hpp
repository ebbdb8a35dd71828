#pragma once
// The command bridge's two transports: the IPC endpoint, a reserved path of the program's own
// origin (fetch POST), and the web view's message channel, which the page falls back to when a
// post fails.

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <string>

#include "command.hpp"

namespace corvane::shell::gtk {

class IpcEndpoint {
 public:
  IpcEndpoint(CommandHandler& commands, std::string window_label, std::string own_origin);

  // A request for the reserved path of the program's own origin.
  void serve(WebKitURISchemeRequest* request);
  // A call that the channel's relay carried, with its sender's origin.
  void on_channel_message(JSCValue* message, WebKitScriptMessageReply* reply);

 private:
  void dispatch(CommandCall call, ReplyFn reply);

  CommandHandler& commands_;
  std::string window_label_;
  std::string own_origin_;  // the origin whose same-origin requests carry no Origin header
};

}  // namespace corvane::shell::gtk
