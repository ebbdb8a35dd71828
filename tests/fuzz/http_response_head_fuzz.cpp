// Any bytes a device could answer with, read by the HTTP client from a loopback socket: every send
// is answered exactly once, a body after a head comes to its end, and nothing a device sends ends
// the program. A redirect may lead back to the same answer (at most twice); any other target is
// refused, so nothing leaves the loopback server.

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <variant>

#include "raw_http_server.hpp"
#include "reply_wait.hpp"
#include "services/http_client.hpp"

namespace {

using corvane::testing::Awaited;

std::mutex answer_mutex;
std::string answer;

corvane::testing::RawHttpServer& server() {
  static corvane::testing::RawHttpServer instance("127.0.0.1", [](const std::string&) {
    const std::scoped_lock lock(answer_mutex);
    return answer;
  });
  return instance;
}

corvane::HttpClient& client() {
  static corvane::HttpClient instance(
      [](const std::string& url) -> std::variant<std::string, corvane::HttpFailure> {
        if (url.starts_with(server().url("/"))) return url;
        return corvane::HttpFailure{"url not allowed on the configured scope: " + url};
      });
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    ::setenv("no_proxy", "*", 1);  // straight to the loopback server, whatever the machine sets
    server();                      // first, so that it outlives the client
    return true;
  }();
  static_cast<void>(ready);
  {
    const std::scoped_lock lock(answer_mutex);
    answer.assign(reinterpret_cast<const char*>(data), size);
  }

  // A second answer to one call fails its promise; no answer at all fails the wait.
  Awaited<corvane::HeadResult> head;
  client().send(client().create({"GET", server().url("/"), {}, {}, 2, {}}), head.callback());
  const auto result = head.get();
  const auto* response = std::get_if<corvane::ResponseHead>(&result);
  if (response == nullptr) {
    if (std::get<corvane::HttpFailure>(result).text.empty()) std::abort();
    return 0;
  }
  if (corvane::status_has_no_body(response->status)) return 0;
  for (;;) {
    Awaited<corvane::PieceResult> piece;
    client().read_body(response->body_id, piece.callback());
    const auto got = piece.get();
    const auto* bytes = std::get_if<corvane::Bytes>(&got);
    if (bytes == nullptr) return 0;    // the body failed with a text
    if (bytes->empty()) std::abort();  // every piece ends with its marker
    if (bytes->back() == 1) return 0;
  }
}
