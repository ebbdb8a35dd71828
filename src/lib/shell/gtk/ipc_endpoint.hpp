#pragma once
// The command bridge's two transports: the IPC endpoint scheme (fetch POST) and the web view's
// message channel, which the page falls back to when a post fails.

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <string>

#include "command.hpp"

namespace corvane::shell::gtk {

class IpcEndpoint {
 public:
  IpcEndpoint(CommandHandler& commands, std::string window_label, std::string page_origin);

  void serve(WebKitURISchemeRequest* request);
  void on_channel_message(WebKitWebView* view, JSCValue* message, WebKitScriptMessageReply* reply);

 private:
  void dispatch(CommandCall call, ReplyFn reply);

  CommandHandler& commands_;
  std::string window_label_;
  std::string page_origin_;  // the only origin allowed to read the endpoint's answers
};

}  // namespace corvane::shell::gtk
