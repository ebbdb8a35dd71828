/*
 * Answers the web view's requests for the program's own origin. It passes the path to
 * answer_own_request, sending "/" for an empty or missing path, and finishes the request with a
 * copy of the answer's body and status. A Content-Security-Policy header is added only when the
 * answer carries a policy.
 */
#include "shell/gtk/own_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "shell/gtk/gtk_support.hpp"
#include "shell/own_origin.hpp"

namespace corvane::shell::gtk {

void serve_own_scheme(WebKitURISchemeRequest* request, const config::BuiltConfig& config) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  OwnAnswer answer = answer_own_request(path && *path ? path : "/", config);

  // Without a policy, headers stays null and finish_request creates its own; when set,
  // finish_request takes ownership.
  SoupMessageHeaders* headers = nullptr;
  if (answer.policy) {
    headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", answer.policy->c_str());
  }
  finish_request(request, answer.status, answer.reason.c_str(), answer.mime.c_str(),
                 {reinterpret_cast<const char*>(answer.body.data()), answer.body.size()}, headers);
}

}  // namespace corvane::shell::gtk
