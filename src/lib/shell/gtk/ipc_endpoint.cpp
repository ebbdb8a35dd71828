/*
 * Receives command-bridge calls from the page over two transports and hands them to the
 * CommandHandler. serve handles a scheme request for the reserved IPC path. It checks the caller
 * with endpoint_caller_origin, reads the whole body, takes the command from the path after
 * config::kIpcPath and the values from a percent-encoded header, decodes them with
 * decode_bridge_message, and answers with an HTTP status. on_channel_message does the same from a
 * JS message object with command, json or base64 raw, values and origin properties, and answers
 * through the script message reply. Both go through dispatch, which stamps the window label, and
 * through answer_on_main_loop, holding their request or reply until the answer comes.
 */
#include "shell/gtk/ipc_endpoint.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "shell/bridge_message.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk/gtk_support.hpp"

namespace corvane::shell::gtk {
namespace {

using nlohmann::json;

std::string dump(const json& value) {
  // Compact output (indent -1) without ASCII escaping; invalid UTF-8 in strings is replaced
  // instead of throwing.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The whole body, or nothing when it cannot be read: a cut-off body must not pass for the page's.
std::optional<std::string> read_all(GInputStream* stream) {
  // A request with no body stream reads as an empty body. A read error yields nullopt, and a read
  // of 0 ends the loop at end of stream.
  std::string body;
  if (stream == nullptr) return body;
  char chunk[64 * 1024];
  for (;;) {
    const gssize got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (got < 0) return std::nullopt;
    if (got == 0) return body;
    body.append(chunk, static_cast<std::size_t>(got));
  }
}

// A missing header and a string that GLib cannot unescape both give "".
std::string percent_decoded(const char* text) {
  if (text == nullptr) return {};
  gchar* decoded = g_uri_unescape_string(text, nullptr);
  if (decoded == nullptr) return {};
  std::string out(decoded);
  g_free(decoded);
  return out;
}

void finish(WebKitURISchemeRequest* request, int status, const char* mime, std::string_view body) {
  finish_request(request, status, nullptr, mime, body, nullptr);
}

// Json is answered with 200 and application/json. Bytes are answered with 200 and the kBytesBody
// type, and their buffer is handed over. Failure is answered with 400 and the error text as plain
// text.
void finish_with_reply(WebKitURISchemeRequest* request, CommandReply reply) {
  switch (reply.kind) {
    case CommandReply::Kind::Json:
      finish(request, 200, "application/json", dump(reply.value));
      break;
    case CommandReply::Kind::Bytes:
      finish_request(request, 200, nullptr, std::string(kBytesBody).c_str(), std::move(reply.bytes),
                     nullptr);
      break;
    case CommandReply::Kind::Failure:
      finish(request, 400, "text/plain; charset=utf-8", reply.error);
      break;
  }
}

// A missing property and one that is not a string both give "", the same as an empty string.
std::string string_property(JSCValue* object, const char* name) {
  Ref<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return {};
  gchar* text = jsc_value_to_string(value.get());
  std::string out(text);
  g_free(text);
  return out;
}

std::string base64_decoded(const std::string& text) {
  gsize length = 0;
  guchar* data = g_base64_decode(text.c_str(), &length);
  std::string out(reinterpret_cast<const char*>(data), length);
  g_free(data);
  return out;
}

// The engine carries a reply value as JSON: an ArrayBuffer would arrive as "{}". Raw bytes go
// as base64 text, set on the reply object directly, so the large text is never parsed again.
void answer_channel(WebKitScriptMessageReply* reply, JSCContext* context,
                    const CommandReply& answer) {
  // A failure is answered as a JS error message with no envelope.
  if (answer.kind == CommandReply::Kind::Failure) {
    webkit_script_message_reply_return_error_message(reply, answer.error.c_str());
    return;
  }
  // The envelope is {kind, data}. For example, bytes 01 02 03 give kind "bytes" and data "AQID",
  // while a json value {"a":1} gives kind "json" and data "{\"a\":1}".
  const bool bytes = answer.kind == CommandReply::Kind::Bytes;
  gchar* text = bytes ? g_base64_encode(answer.bytes.data(), answer.bytes.size()) : nullptr;
  Ref<JSCValue> data(jsc_value_new_string(context, bytes ? text : dump(answer.value).c_str()));
  g_free(text);
  Ref<JSCValue> kind(jsc_value_new_string(context, bytes ? "bytes" : "json"));
  Ref<JSCValue> envelope(jsc_value_new_object(context, nullptr, nullptr));
  jsc_value_object_set_property(envelope.get(), "kind", kind.get());
  jsc_value_object_set_property(envelope.get(), "data", data.get());
  webkit_script_message_reply_return_value(reply, envelope.get());
}

}  // namespace

IpcEndpoint::IpcEndpoint(CommandHandler& commands, std::string window_label, std::string own_origin)
    : commands_(commands),
      window_label_(std::move(window_label)),
      own_origin_(std::move(own_origin)) {}

// Any window label in the decoded call is overwritten with this endpoint's own.
void IpcEndpoint::dispatch(CommandCall call, ReplyFn reply) {
  call.window_label = window_label_;
  commands_.handle(std::move(call), std::move(reply));
}

// The caller is checked before the body is read, so a refused request is answered 403 without
// reading it. A null method is checked as "GET".
void IpcEndpoint::serve(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const auto header = [headers](const char* name) {
    return headers ? soup_message_headers_get_one(headers, name) : nullptr;
  };
  const char* content_type = header("Content-Type");
  const char* values_header = header(kValuesHeader);
  std::string origin = endpoint_caller_origin(
      {method ? method : "GET", content_type, values_header, header("Origin")}, own_origin_);
  if (origin.empty()) {
    finish(request, 403, "text/plain; charset=utf-8", "not a call of the command bridge");
    return;
  }
  Ref<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  const std::optional<std::string> body = read_all(stream.get());
  if (!body) {
    finish(request, 400, "text/plain; charset=utf-8", "unreadable request body");
    return;
  }
  // The command is the percent-decoded rest of the path after kIpcPath, so a path ending in
  // "save%20as" gives "save as". A path without the prefix gives "", and decode_bridge_message
  // rules on it.
  const std::string values = percent_decoded(values_header);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string_view reserved = config::kIpcPath;
  const std::string command = percent_decoded(
      path && std::string_view(path).starts_with(reserved) ? path + reserved.size() : "");
  // A content type that begins with kBytesBody marks the body as raw bytes rather than JSON text.
  const bool raw = std::string_view(content_type).starts_with(kBytesBody);
  auto decoded = decode_bridge_message({command, raw, *body, values});
  if (!decoded.call) {
    finish(request, 400, "text/plain; charset=utf-8", decoded.error);
    return;
  }
  // The origin comes from the check above, not from the decoded message.
  decoded.call->origin = std::move(origin);
  dispatch(std::move(*decoded.call),
           answer_on_main_loop(
               [held = Ref<WebKitURISchemeRequest>::retain(request)](CommandReply reply) {
                 finish_with_reply(held.get(), std::move(reply));
               }));
}

void IpcEndpoint::on_channel_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  Ref<JSCValue> raw_value(jsc_value_object_get_property(message, "raw"));
  // If raw is present as a string, the body is its base64 decoding; otherwise the body is the json
  // text.
  const bool raw = raw_value && jsc_value_is_string(raw_value.get());
  const std::string body =
      raw ? base64_decoded(string_property(message, "raw")) : string_property(message, "json");
  const std::string values = string_property(message, "values");
  auto decoded = decode_bridge_message({string_property(message, "command"), raw, body, values});
  if (!decoded.call) {
    webkit_script_message_reply_return_error_message(reply, decoded.error.c_str());
    return;
  }
  // The relay gives the origin that the engine set on the sender's window message.
  decoded.call->origin = string_property(message, "origin");
  // The context is retained so the answer's JS values can be built when the reply comes.
  Ref<JSCContext> context = Ref<JSCContext>::retain(jsc_value_get_context(message));
  // An extra reference is taken because the shared_ptr unrefs on release; every copy in the answer
  // lambda shares that one reference.
  webkit_script_message_reply_ref(reply);
  std::shared_ptr<WebKitScriptMessageReply> held(reply, webkit_script_message_reply_unref);
  dispatch(std::move(*decoded.call),
           answer_on_main_loop([held, context](const CommandReply& answer) {
             answer_channel(held.get(), context.get(), answer);
           }));
}

}  // namespace corvane::shell::gtk
