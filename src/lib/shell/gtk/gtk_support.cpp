#include "shell/gtk/gtk_support.hpp"

#include <glib.h>

#include <memory>
#include <string>
#include <utility>

#include "shell/gtk/answer_stream.hpp"

namespace corvane::shell::gtk {

void on_main_loop(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  // Always queued, never run in place: a reply given inside a handler must not re-enter it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

class PendingAnswer {
 public:
  explicit PendingAnswer(std::function<void(CommandReply)> deliver)
      : deliver_(std::move(deliver)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() { give(CommandReply::failure("the host gave no answer")); }
  void give(CommandReply reply) {
    if (!std::exchange(answered_, true)) deliver_(std::move(reply));
  }

 private:
  std::function<void(CommandReply)> deliver_;
  bool answered_ = false;  // touched on the main loop only
};

}  // namespace

ReplyFn answer_on_main_loop(std::function<void(CommandReply)> deliver) {
  // The last holder may be a worker thread: it hands the answer back to the main loop to go.
  std::shared_ptr<PendingAnswer> pending(
      new PendingAnswer(std::move(deliver)),
      [](PendingAnswer* answer) { on_main_loop([answer] { delete answer; }); });
  return [pending](CommandReply reply) {
    on_main_loop(
        [pending, reply = std::move(reply)]() mutable { pending->give(std::move(reply)); });
  };
}

std::string origin_of(const char* uri) {
  if (uri == nullptr) return {};
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr),
                                                       g_uri_unref);
  if (!parsed || g_uri_get_host(parsed.get()) == nullptr) return {};
  std::string origin =
      std::string(g_uri_get_scheme(parsed.get())) + "://" + g_uri_get_host(parsed.get());
  if (g_uri_get_port(parsed.get()) > 0)
    origin += ":" + std::to_string(g_uri_get_port(parsed.get()));
  return origin;
}

namespace {

void finish_with_bytes(WebKitURISchemeRequest* request, int status, const char* reason,
                       const char* mime, GBytes* bytes, SoupMessageHeaders* headers) {
  const gsize size = g_bytes_get_size(bytes);
  Ref<GInputStream> stream(answer_stream_new(bytes));
  Ref<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), mime);
  // The type must also stand among the headers, or the page's fetch sees none.
  if (headers == nullptr) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, int status, const char* reason,
                    const char* mime, std::string_view body, SoupMessageHeaders* headers) {
  finish_with_bytes(request, status, reason, mime, g_bytes_new(body.data(), body.size()), headers);
}

void finish_request(WebKitURISchemeRequest* request, int status, const char* reason,
                    const char* mime, Bytes body, SoupMessageHeaders* headers) {
  // The answer keeps the bytes it was given: a large file is not copied once more.
  auto* owned = new Bytes(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<Bytes*>(data); }, owned);
  finish_with_bytes(request, status, reason, mime, bytes, headers);
}

}  // namespace corvane::shell::gtk
