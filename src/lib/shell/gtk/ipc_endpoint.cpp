#include "shell/gtk/ipc_endpoint.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/bridge_message.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk/gtk_support.hpp"

namespace corvane::shell::gtk {
namespace {

using nlohmann::json;

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The whole body, or nothing when it cannot be read: a cut-off body must not pass for the page's.
std::optional<std::string> read_all(GInputStream* stream) {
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

std::string percent_decoded(const char* text) {
  if (text == nullptr) return {};
  gchar* decoded = g_uri_unescape_string(text, nullptr);
  if (decoded == nullptr) return {};
  std::string out(decoded);
  g_free(decoded);
  return out;
}

SoupMessageHeaders* cors_headers(const std::string& origin) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers",
                              (std::string("Content-Type, ") + kValuesHeader).c_str());
  return headers;
}

void finish(WebKitURISchemeRequest* request, const std::string& origin, int status,
            const char* mime, std::string_view body) {
  finish_request(request, status, nullptr, mime, body, cors_headers(origin));
}

void finish_with_reply(WebKitURISchemeRequest* request, const std::string& origin,
                       const CommandReply& reply) {
  switch (reply.kind) {
    case CommandReply::Kind::Json:
      finish(request, origin, 200, "application/json", dump(reply.value));
      break;
    case CommandReply::Kind::Bytes:
      finish(request, origin, 200, "application/octet-stream",
             {reinterpret_cast<const char*>(reply.bytes.data()), reply.bytes.size()});
      break;
    case CommandReply::Kind::Failure:
      finish(request, origin, 400, "text/plain; charset=utf-8", reply.error);
      break;
  }
}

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

std::string base64_encoded(const Bytes& bytes) {
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

void answer_channel(WebKitScriptMessageReply* reply, JSCContext* context,
                    const CommandReply& answer) {
  if (answer.kind == CommandReply::Kind::Failure) {
    webkit_script_message_reply_return_error_message(reply, answer.error.c_str());
    return;
  }
  const bool bytes = answer.kind == CommandReply::Kind::Bytes;
  const json envelope = {{"kind", bytes ? "bytes" : "json"},
                         {"data", bytes ? base64_encoded(answer.bytes) : dump(answer.value)}};
  Ref<JSCValue> value(jsc_value_new_from_json(context, dump(envelope).c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

}  // namespace

IpcEndpoint::IpcEndpoint(CommandHandler& commands, std::string window_label,
                         std::string page_origin)
    : commands_(commands),
      window_label_(std::move(window_label)),
      page_origin_(std::move(page_origin)) {}

void IpcEndpoint::dispatch(CommandCall call, ReplyFn reply) {
  call.window_label = window_label_;
  commands_.handle(std::move(call), std::move(reply));
}

void IpcEndpoint::serve(WebKitURISchemeRequest* request) {
  const std::string method = webkit_uri_scheme_request_get_http_method(request)
                                 ? webkit_uri_scheme_request_get_http_method(request)
                                 : "GET";
  if (method == "OPTIONS") {
    finish(request, page_origin_, 204, "text/plain", {});
    return;
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* content_type =
      headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  const char* values_header =
      headers ? soup_message_headers_get_one(headers, kValuesHeader) : nullptr;

  std::string origin = endpoint_caller_origin(method, origin_header);
  Ref<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  const std::optional<std::string> body = read_all(stream.get());
  if (!body) {
    finish(request, page_origin_, 400, "text/plain; charset=utf-8", "unreadable request body");
    return;
  }
  const std::string values = percent_decoded(values_header);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string command = percent_decoded(path && *path == '/' ? path + 1 : path);

  const bool raw =
      content_type && std::string_view(content_type).starts_with("application/octet-stream");
  auto decoded = decode_bridge_message({command, raw, *body, values});
  if (!decoded.call) {
    finish(request, page_origin_, 400, "text/plain; charset=utf-8", decoded.error);
    return;
  }
  decoded.call->origin = std::move(origin);
  dispatch(std::move(*decoded.call),
           answer_on_main_loop([held = Ref<WebKitURISchemeRequest>::retain(request),
                                origin = page_origin_](const CommandReply& reply) {
             finish_with_reply(held.get(), origin, reply);
           }));
}

void IpcEndpoint::on_channel_message(WebKitWebView* view, JSCValue* message,
                                     WebKitScriptMessageReply* reply) {
  Ref<JSCValue> raw_value(jsc_value_object_get_property(message, "raw"));
  const bool raw = raw_value && jsc_value_is_string(raw_value.get());
  const std::string body =
      raw ? base64_decoded(string_property(message, "raw")) : string_property(message, "json");
  const std::string values = string_property(message, "values");
  auto decoded = decode_bridge_message({string_property(message, "command"), raw, body, values});
  if (!decoded.call) {
    webkit_script_message_reply_return_error_message(reply, decoded.error.c_str());
    return;
  }
  decoded.call->origin = origin_of(webkit_web_view_get_uri(view));
  Ref<JSCContext> context = Ref<JSCContext>::retain(jsc_value_get_context(message));
  webkit_script_message_reply_ref(reply);
  std::shared_ptr<WebKitScriptMessageReply> held(reply, webkit_script_message_reply_unref);
  dispatch(std::move(*decoded.call),
           answer_on_main_loop([held, context](const CommandReply& answer) {
             answer_channel(held.get(), context.get(), answer);
           }));
}

}  // namespace corvane::shell::gtk
