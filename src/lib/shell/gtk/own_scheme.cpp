#include "shell/gtk/own_scheme.hpp"

#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <vector>

#include "csp_header.hpp"
#include "shell/gtk/gtk_support.hpp"

namespace corvane::shell::gtk {
namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view mime,
            std::vector<std::uint8_t> body, const std::optional<std::string>& policy) {
  auto* bytes = g_bytes_new(body.data(), body.size());
  Ref<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);
  Ref<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(mime).c_str());
  if (policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void serve_own_scheme(WebKitURISchemeRequest* request, const config::BuiltConfig& config) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string path = raw_path && *raw_path ? raw_path : "/";
  const auto found = config.index.files.find(path);
  if (found == config.index.files.end()) {
    const std::string text = "Not found";
    finish(request, 404, "Not Found", "text/plain", {text.begin(), text.end()}, std::nullopt);
    return;
  }
  auto bytes = unpack(found->second);
  if (!bytes) {
    finish(request, 500, "Internal Server Error", "text/plain", {}, std::nullopt);
    return;
  }
  finish(request, 200, "OK", found->second.mime, std::move(*bytes),
         policy_header_for(path, config.config.security.csp, config.index));
}

}  // namespace corvane::shell::gtk
