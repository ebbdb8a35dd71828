#include "services/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include "url/ascii.hpp"
#include "url/data_url.hpp"
#include "url/url.hpp"

namespace corvane {
namespace {

constexpr long kDefaultMaxRedirections = 10;
constexpr std::chrono::milliseconds kIdlePoll{1000};
using SteadyClock = std::chrono::steady_clock;

// The statuses a browser follows; any other answer, whatever its Location, is the response.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_interim(long status) { return status >= 100 && status < 200 && status != 101; }

// libcurl ends a header block at a line that starts with CR or LF (in practice a bare CRLF or LF);
// a line of spaces or tabs is not the end and folds into nothing.
bool ends_header_block(std::string_view line) {
  return line.front() == '\r' || line.front() == '\n';
}

// Headers that describe the body, dropped with it when a redirect turns the request into a GET.
constexpr std::array<std::string_view, 4> kBodyHeaders = {"content-encoding", "content-language",
                                                          "content-location", "content-type"};

// "HTTP/1.1 404 Not Found" -> "Not Found"; HTTP/2 status lines carry no text.
std::string reason_phrase(std::string_view status_line) {
  const auto code = status_line.find(' ');
  if (code == std::string_view::npos) return {};
  const auto reason = status_line.find(' ', code + 1);
  if (reason == std::string_view::npos) return {};
  return std::string(trim(status_line.substr(reason + 1), kHttpWhitespace));
}

const std::string* find_header(const HeaderList& headers, std::string_view name) {
  const auto found =
      std::ranges::find_if(headers, [&](const auto& h) { return iequals(h.first, name); });
  return found == headers.end() ? nullptr : &found->second;
}

// A Location header resolved against the URL that answered with it; spaces and bytes outside
// ASCII are percent-encoded, as a browser does.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  CURLU* url = curl_url();
  std::optional<std::string> resolved;
  char* text = nullptr;
  if (url != nullptr && curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) ==
          CURLUE_OK &&
      curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    resolved = text;
  }
  curl_free(text);
  curl_url_cleanup(url);
  return resolved;
}

bool same_origin(const std::string& a, const std::string& b) {
  const auto x = parse_url(a), y = parse_url(b);
  return x.parts && y.parts && x.parts->scheme == y.parts->scheme &&
         x.parts->host == y.parts->host && x.parts->port == y.parts->port;
}

// What a browser changes in a request that follows a redirect: a POST after 301 or 302, and
// anything but GET or HEAD after 303, becomes a GET without body; credentials stay with their
// origin.
void redirect_request(HttpRequest& request, long status, const std::string& target) {
  const bool becomes_get = ((status == 301 || status == 302) && request.method == "POST") ||
                           (status == 303 && request.method != "GET" && request.method != "HEAD");
  if (becomes_get) {
    request.method = "GET";
    request.body.reset();
    std::erase_if(request.headers, [](const auto& header) {
      return std::ranges::any_of(
          kBodyHeaders, [&](std::string_view name) { return iequals(header.first, name); });
    });
  }
  if (!same_origin(request.url, target)) {
    std::erase_if(request.headers,
                  [](const auto& header) { return iequals(header.first, "authorization"); });
  }
  request.url = target;
}

std::string sending_failure(const std::string& url) {
  return "error sending request for url (" + url + ")";
}

Bytes with_marker(const char* data, std::size_t size) {
  Bytes piece(data, data + size);
  piece.push_back(0);
  return piece;
}

const Bytes kEndOfBody{1};

}  // namespace

bool status_has_no_body(long status) {
  return status == 101 || status == 103 || status == 204 || status == 205 || status == 304;
}

struct HttpClient::Curl {
  Curl() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    multi = initialised ? curl_multi_init() : nullptr;
    if (multi == nullptr) throw std::runtime_error("the HTTP client could not be set up");
  }
  ~Curl() { curl_multi_cleanup(multi); }
  CURLM* multi;
};

struct HttpClient::Exchange {
  enum class Stage { Created, WaitingHead, Body };

  HttpClient* client = nullptr;
  std::uint64_t request_id = 0;
  std::uint64_t body_id = 0;
  HttpRequest request;       // as sent to the current target, after any redirects
  std::string original_url;  // the URL the page asked for, named in failures
  long redirects_left = 0;
  Stage stage = Stage::Created;

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  bool paused = false;     // the transfer waits for the next read
  bool ended = false;      // the transfer is over
  bool keeps_body = true;  // false for statuses without a body: its bytes are dropped
  std::optional<std::string> body_error;

  HeadCallback on_head;
  PieceCallback on_piece;                // the one outstanding read
  SteadyClock::time_point unread_since;  // of a body without a read outstanding

  // The head of the current answer as it arrives; an interim (1xx) answer starts it afresh.
  bool at_status_line = true;
  std::string status_text;
  HeaderList headers;

  // Decided at the end of a redirect's head, which also ends its transfer; finish() acts on it.
  struct Redirect {
    std::string url;
    long status = 0;
  };
  std::optional<Redirect> redirect;
  std::optional<std::string> failure;

  // A data: URL's content, handed out as one piece.
  std::optional<Bytes> data_piece;

  void drop_transfer(CURLM* multi) {
    if (easy != nullptr) {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      easy = nullptr;
    }
    curl_slist_free_all(header_list);
    header_list = nullptr;
  }
};

HttpClient::HttpClient(RedirectPolicy redirect_policy, std::chrono::milliseconds unread_body_limit)
    : redirect_policy_(std::move(redirect_policy)),
      unread_body_limit_(unread_body_limit),
      curl_(std::make_unique<Curl>()),
      thread_([this] { run(); }) {}

HttpClient::~HttpClient() {
  {
    const std::scoped_lock lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(curl_->multi);
  thread_.join();
  for (auto& [id, exchange] : exchanges_) exchange->drop_transfer(curl_->multi);
}

void HttpClient::post(std::function<void()> task) {
  {
    const std::scoped_lock lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  curl_multi_wakeup(curl_->multi);
}

std::uint64_t HttpClient::create(HttpRequest request) {
  const auto id = next_id_++;
  post([this, id, request = std::move(request)]() mutable {
    auto exchange = std::make_unique<Exchange>();
    exchange->client = this;
    exchange->request_id = id;
    exchange->original_url = request.url;
    exchange->redirects_left = request.max_redirections.value_or(kDefaultMaxRedirections);
    exchange->request = std::move(request);
    exchanges_[id] = std::move(exchange);
  });
  return id;
}

void HttpClient::send(std::uint64_t request_id, HeadCallback on_head) {
  post([this, request_id, on_head = std::move(on_head)]() mutable {
    Exchange* exchange = find_request(request_id);
    if (exchange == nullptr) {
      return on_head(HttpFailure{"unknown request id " + std::to_string(request_id)});
    }
    if (exchange->stage != Exchange::Stage::Created) {
      return on_head(HttpFailure{"request " + std::to_string(request_id) + " was already sent"});
    }
    exchange->on_head = std::move(on_head);
    exchange->stage = Exchange::Stage::WaitingHead;
    start(*exchange);
  });
}

void HttpClient::read_body(std::uint64_t body_id, PieceCallback on_piece) {
  post([this, body_id, on_piece = std::move(on_piece)]() mutable {
    Exchange* exchange = find_body(body_id);
    if (exchange == nullptr) {
      return on_piece(HttpFailure{"unknown body id " + std::to_string(body_id)});
    }
    if (exchange->on_piece) {
      return on_piece(
          HttpFailure{"a read of body " + std::to_string(body_id) + " is already waiting"});
    }
    if (exchange->data_piece) {
      auto piece = std::move(*exchange->data_piece);
      exchange->data_piece.reset();
      exchange->unread_since = SteadyClock::now();
      piece.push_back(0);
      return on_piece(std::move(piece));
    }
    exchange->on_piece = std::move(on_piece);
    if (exchange->ended) return release(*exchange, {});
    if (exchange->paused) {
      exchange->paused = false;
      curl_easy_pause(exchange->easy, CURLPAUSE_CONT);  // may hand over a piece right away
    }
  });
}

void HttpClient::cancel(std::uint64_t request_id) {
  post([this, request_id] {
    if (Exchange* exchange = find_request(request_id)) {
      release(*exchange, std::string(kRequestCanceled));
    }
  });
}

void HttpClient::cancel_body(std::uint64_t body_id) {
  post([this, body_id] {
    if (Exchange* exchange = find_body(body_id)) release(*exchange, std::string(kRequestCanceled));
  });
}

HttpClient::Exchange* HttpClient::find_request(std::uint64_t request_id) {
  const auto found = exchanges_.find(request_id);
  return found == exchanges_.end() ? nullptr : found->second.get();
}

HttpClient::Exchange* HttpClient::find_body(std::uint64_t body_id) {
  const auto found = bodies_.find(body_id);
  return found == bodies_.end() ? nullptr : find_request(found->second);
}

void HttpClient::run() {
  std::vector<std::function<void()>> tasks;
  for (;;) {
    {
      const std::scoped_lock lock(mutex_);
      if (stopping_) return;
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    tasks.clear();

    int running = 0;
    curl_multi_perform(curl_->multi, &running);
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(curl_->multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      // The message does not outlive the handle's removal: copy what is needed first.
      CURL* easy = message->easy_handle;
      const int result = message->data.result;
      Exchange* exchange = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &exchange);
      finish(*exchange, result);
    }
    const auto wait = std::min(kIdlePoll, release_unread_bodies());
    curl_multi_poll(curl_->multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
}

std::chrono::milliseconds HttpClient::release_unread_bodies() {
  const auto now = SteadyClock::now();
  auto next = std::chrono::milliseconds::max();
  std::vector<std::uint64_t> unread;
  for (const auto& [id, exchange] : exchanges_) {
    if (exchange->stage != Exchange::Stage::Body || exchange->on_piece) continue;
    const auto due = exchange->unread_since + unread_body_limit_;
    if (due <= now) {
      unread.push_back(id);
    } else {
      next = std::min(next, std::chrono::ceil<std::chrono::milliseconds>(due - now));
    }
  }
  for (const auto id : unread) release(*exchanges_.at(id), {});
  return next;
}

void HttpClient::start(Exchange& exchange) {
  const auto& request = exchange.request;
  if (url_scheme(request.url) == "data") {
    auto content = decode_data_url(request.url);
    if (!content) return release(exchange, sending_failure(request.url));
    exchange.headers = {{"content-type", content->mime_type}};
    exchange.status_text = "OK";
    if (!content->bytes.empty())
      exchange.data_piece.emplace(content->bytes.begin(), content->bytes.end());
    exchange.ended = true;
    exchange.body_id = next_id_++;
    bodies_[exchange.body_id] = exchange.request_id;
    exchange.stage = Exchange::Stage::Body;
    exchange.unread_since = SteadyClock::now();
    auto on_head = std::move(exchange.on_head);
    return on_head(ResponseHead{200, "OK", request.url, exchange.headers, exchange.body_id});
  }
  start_transfer(exchange);
}

void HttpClient::start_transfer(Exchange& exchange) {
  const auto& request = exchange.request;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return release(exchange, sending_failure(exchange.original_url));
  exchange.easy = easy;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &exchange);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // A transfer dropped while its host name is still being resolved leaves the resolver thread
  // to end on its own instead of waiting for it (up to the resolver's own time-out).
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpClient::on_header_line);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpClient::on_body_data);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
  if (request.connect_timeout_ms) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, *request.connect_timeout_ms);
  }

  const bool is_get = request.method == "GET", is_post = request.method == "POST";
  if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (!is_post && (!is_get || request.body)) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body || is_post) {
    static const char kEmpty[] = "";
    const auto* data = request.body ? reinterpret_cast<const char*>(request.body->data()) : kEmpty;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body ? request.body->size() : 0));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data);
  }

  for (const auto& [name, value] : request.headers) {
    // libcurl sends a header with an empty value only when written as "name;".
    const auto line = value.empty() ? name + ";" : name + ": " + value;
    exchange.header_list = curl_slist_append(exchange.header_list, line.c_str());
  }
  // libcurl's own additions that a browser would not make: a form content type for any body and
  // "Expect: 100-continue" for large ones.
  if (find_header(request.headers, "content-type") == nullptr) {
    exchange.header_list = curl_slist_append(exchange.header_list, "Content-Type:");
  }
  if (find_header(request.headers, "expect") == nullptr) {
    exchange.header_list = curl_slist_append(exchange.header_list, "Expect:");
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, exchange.header_list);

  if (curl_multi_add_handle(curl_->multi, easy) != CURLM_OK) {
    release(exchange, sending_failure(exchange.original_url));
  }
}

std::size_t HttpClient::on_header_line(char* data, std::size_t size, std::size_t count,
                                       void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  // After the head come only trailers, and nothing more of an answer whose fate is decided.
  if (line.empty() || exchange.stage != Exchange::Stage::WaitingHead || exchange.redirect ||
      exchange.failure) {
    return line.size();
  }
  if (ends_header_block(line)) {
    // Returning less than the line's size ends the transfer; finish() then acts on the decision.
    return exchange.client->end_of_head(exchange) ? line.size() : 0;
  }
  if (exchange.at_status_line) {
    exchange.at_status_line = false;
    exchange.headers.clear();
    exchange.status_text = reason_phrase(line);
    return line.size();
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // Obsolete line folding; a line of only spaces adds nothing.
    const auto folded = trim(line, kHttpWhitespace);
    if (!folded.empty() && !exchange.headers.empty()) {
      exchange.headers.back().second += " " + std::string(folded);
    }
    return line.size();
  }
  if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    exchange.headers.emplace_back(std::string(trim(line.substr(0, colon), kHttpWhitespace)),
                                  std::string(trim(line.substr(colon + 1), kHttpWhitespace)));
  }
  return line.size();
}

// The end of one answer's head: an interim answer is passed over, a redirect is decided, and any
// other answer's head is delivered. False ends the transfer.
bool HttpClient::end_of_head(Exchange& exchange) {
  long status = 0;
  curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
  exchange.at_status_line = true;
  if (is_interim(status)) {
    exchange.headers.clear();
    exchange.status_text.clear();
    return true;
  }
  const bool follows = exchange.request.max_redirections.value_or(kDefaultMaxRedirections) > 0;
  if (const auto* location = find_header(exchange.headers, "location");
      follows && is_redirect(status) && location != nullptr) {
    decide_redirect(exchange, status, *location);
    return false;
  }
  deliver_head(exchange);
  return true;
}

// A redirect target passes the same test as the first URL before anything is sent to it.
void HttpClient::decide_redirect(Exchange& exchange, long status, const std::string& location) {
  const auto target = resolve_location(exchange.request.url, location);
  if (exchange.redirects_left <= 0 || !target) {
    exchange.failure = sending_failure(exchange.original_url);
    return;
  }
  auto decision = redirect_policy_(*target);
  if (auto* refusal = std::get_if<HttpFailure>(&decision)) {
    exchange.failure = std::move(refusal->text);
  } else {
    exchange.redirect = Exchange::Redirect{std::get<std::string>(std::move(decision)), status};
  }
}

void HttpClient::follow(Exchange& exchange) {
  const auto redirect = std::move(*exchange.redirect);
  exchange.redirect.reset();
  exchange.drop_transfer(curl_->multi);
  redirect_request(exchange.request, redirect.status, redirect.url);
  --exchange.redirects_left;
  exchange.at_status_line = true;
  exchange.headers.clear();
  exchange.status_text.clear();
  start_transfer(exchange);
}

std::size_t HttpClient::on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const auto length = size * count;
  // Bytes before the final head (a redirect's own body) and bodies that must not exist are dropped.
  if (exchange.stage != Exchange::Stage::Body || !exchange.keeps_body) return length;
  if (!exchange.on_piece) {
    exchange.paused = true;
    return CURL_WRITEFUNC_PAUSE;  // libcurl keeps these bytes and hands them over again
  }
  auto on_piece = std::move(exchange.on_piece);
  exchange.on_piece = nullptr;
  exchange.unread_since = SteadyClock::now();
  on_piece(with_marker(data, length));
  return length;
}

void HttpClient::deliver_head(Exchange& exchange) {
  if (exchange.stage != Exchange::Stage::WaitingHead || !exchange.on_head) return;
  ResponseHead head;
  curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &head.status);
  head.url = exchange.request.url;
  head.status_text = exchange.status_text;
  head.headers = exchange.headers;
  head.body_id = exchange.body_id = next_id_++;
  bodies_[exchange.body_id] = exchange.request_id;
  exchange.stage = Exchange::Stage::Body;
  exchange.keeps_body = !status_has_no_body(head.status);
  exchange.unread_since = SteadyClock::now();
  auto on_head = std::move(exchange.on_head);
  exchange.on_head = nullptr;
  on_head(std::move(head));
}

void HttpClient::finish(Exchange& exchange, int result) {
  const bool ok = result == CURLE_OK;
  if (exchange.stage == Exchange::Stage::WaitingHead) {
    if (exchange.redirect) return follow(exchange);
    if (exchange.failure) return release(exchange, *exchange.failure);
    if (!ok) return release(exchange, sending_failure(exchange.original_url));
    deliver_head(exchange);  // an answer that ended without a blank line after its head
  }
  exchange.drop_transfer(curl_->multi);
  exchange.ended = true;
  if (!ok)
    exchange.body_error = "error reading response body for url (" + exchange.original_url + ")";
  // A body nobody will read is released at once; otherwise the waiting read gets the end.
  if (exchange.on_piece || !exchange.keeps_body) release(exchange, {});
}

void HttpClient::release(Exchange& exchange, std::string waiting_failure) {
  exchange.drop_transfer(curl_->multi);
  auto on_head = std::move(exchange.on_head);
  auto on_piece = std::move(exchange.on_piece);
  const auto body_error = exchange.body_error;
  const bool ended = exchange.ended;
  bodies_.erase(exchange.body_id);
  exchanges_.erase(exchange.request_id);  // `exchange` is gone from here on

  if (on_head) on_head(HttpFailure{waiting_failure});
  if (!on_piece) return;
  if (!waiting_failure.empty()) {
    on_piece(HttpFailure{waiting_failure});
  } else if (ended && body_error) {
    on_piece(HttpFailure{*body_error});
  } else {
    on_piece(kEndOfBody);
  }
}

}  // namespace corvane
