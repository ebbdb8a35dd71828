#pragma once
// The host's HTTP client: libcurl's multi interface on one worker thread of its own. Every
// exchange has a request id and, once its head has arrived, a body id; both are released when
// the body has ended or the exchange is cancelled. Callbacks run on the worker thread.
//
// A response body is pulled at the reader's pace: with no read outstanding the transfer is
// paused, so at most one piece of a body is held at a time and never the whole body.
//
// A body that the reader leaves without a read for the unread-body limit (a page that never reads
// it, or a page that has gone) is released and its connection closed.
//
// Redirects are followed here, not by libcurl: each target passes the redirect policy before a
// connection to it is made, and each exchange delivers exactly one head. Host names resolve on
// libcurl's resolver threads, so a cancel or the client's end never waits for a resolver.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "command.hpp"

namespace corvane {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // http, https or data
  HeaderList headers;
  std::optional<Bytes> body;
  std::optional<long> max_redirections;    // 0: redirects are not followed
  std::optional<long> connect_timeout_ms;  // libcurl's default when unset
};

// Status text, header names and values hold the bytes as they came over the wire.
struct ResponseHead {
  long status = 0;
  std::string status_text;
  std::string url;  // after redirects
  HeaderList headers;
  std::uint64_t body_id = 0;
};

struct HttpFailure {
  std::string text;
};

using HeadResult = std::variant<ResponseHead, HttpFailure>;
// A body piece: the bytes and a marker byte 0, or the single byte 1 at the end of the body.
using PieceResult = std::variant<Bytes, HttpFailure>;
using HeadCallback = std::function<void(HeadResult)>;
using PieceCallback = std::function<void(PieceResult)>;
// Decides whether a redirect target may be requested: the URL to request (as the policy writes
// it), or the refusal that fails the exchange.
using RedirectPolicy =
    std::function<std::variant<std::string, HttpFailure>(const std::string& url)>;

inline constexpr std::string_view kRequestCanceled = "Request canceled";
// Far beyond any pause of a page that reads a body.
inline constexpr std::chrono::milliseconds kUnreadBodyLimit{30'000};

// Statuses whose responses carry no body.
bool status_has_no_body(long status);

class HttpClient {
 public:
  explicit HttpClient(RedirectPolicy redirect_policy,
                      std::chrono::milliseconds unread_body_limit = kUnreadBodyLimit);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Registers the request; nothing is sent until send().
  std::uint64_t create(HttpRequest request);
  // Sends the request and answers with the response head, or a failure.
  void send(std::uint64_t request_id, HeadCallback on_head);
  // Answers with the next piece of the body. One read per body at a time.
  void read_body(std::uint64_t body_id, PieceCallback on_piece);
  // End the exchange; a waiting send or read fails with "Request canceled".
  void cancel(std::uint64_t request_id);
  void cancel_body(std::uint64_t body_id);

 private:
  struct Exchange;
  struct Curl;

  void post(std::function<void()> task);
  void run();
  void start(Exchange& exchange);
  void start_transfer(Exchange& exchange);
  bool end_of_head(Exchange& exchange);
  void decide_redirect(Exchange& exchange, long status, const std::string& location);
  void follow(Exchange& exchange);
  void finish(Exchange& exchange, int result);
  // The failure is a copy: it may be the exchange's own, which goes first.
  void release(Exchange& exchange, std::string waiting_failure);
  void deliver_head(Exchange& exchange);
  // Releases every body left unread for the limit; gives how long until the next one is due.
  std::chrono::milliseconds release_unread_bodies();
  Exchange* find_request(std::uint64_t request_id);
  Exchange* find_body(std::uint64_t body_id);

  static std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user);

  RedirectPolicy redirect_policy_;
  std::chrono::milliseconds unread_body_limit_;
  std::atomic<std::uint64_t> next_id_{1};
  std::unique_ptr<Curl> curl_;

  // Shared with the worker thread.
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
  bool stopping_ = false;

  // Worker thread only.
  std::map<std::uint64_t, std::unique_ptr<Exchange>> exchanges_;  // by request id
  std::map<std::uint64_t, std::uint64_t> bodies_;                 // body id -> request id

  std::thread thread_;  // last: started once everything above exists
};

}  // namespace corvane
