// The HTTP client against a real server on the loopback interface. The client is driven
// directly: the loopback address is not on the allow-list, which has tests of its own.

#include "services/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "raw_http_server.hpp"
#include "reply_wait.hpp"

namespace corvane {
namespace {

using testing::Awaited;

// Lets a server handler go on only once the test has reached a given step.
class Steps {
 public:
  // Takes the larger of the current and given step, so a lower step never undoes a later one. Once
  // kReleaseAll is reached, every later wait_for returns at once.
  void reach(int step) {
    {
      const std::scoped_lock lock(mutex_);
      step_ = std::max(step_, step);
    }
    // Wakes every waiter, since handlers may be waiting on different steps.
    changed_.notify_all();
  }
  void wait_for(int step) {
    std::unique_lock lock(mutex_);
    // The predicate also covers a reach that happened before this wait began, and spurious
    // wakeups.
    changed_.wait(lock, [&] { return step_ >= step; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int step_ = 0;
};

// Above any step a test reaches (the /three handler uses steps 1 to 3), so waiting for it blocks
// until the destructor or a test releases everything.
constexpr int kReleaseAll = 1000;

// A loopback server that answers every request alike and keeps what it received.
class RecordingServer : public testing::RawHttpServer {
 public:
  // Gives the same 6-byte "stored" body for any method and path and then closes. The tests check
  // the request bytes the base class recorded.
  RecordingServer()
      : RawHttpServer("127.0.0.1", [](const std::string&) {
          return "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nstored";
        }) {}
};

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    // Each call of the provider writes one piece and then blocks on the next step. The fourth
    // call, with piece at 3, ends the chunked body.
    server_.Get("/three", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "text/plain", [this, piece = 0](std::size_t, httplib::DataSink& sink) mutable {
            static const char* const kPieces[] = {"alpha", "beta", "gamma"};
            if (piece == 3) {
              sink.done();
              return true;
            }
            sink.write(kPieces[piece], std::strlen(kPieces[piece]));
            // Example: after "alpha", piece is 1 and the handler waits for step 1. The test
            // reaches that step only after reading "alpha", so each piece comes to the client as a
            // separate read.
            steps_.wait_for(++piece);  // the next piece only once the test holds this one
            return true;
          });
    });
    // Sends four chunks of 3000 bytes and ends on the fifth call, 12000 bytes in all. That total
    // is what SurvivesRandomCancellations expects.
    server_.Get("/stream", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [chunk = 0](std::size_t, httplib::DataSink& sink) mutable {
            if (chunk++ == 4) {
              sink.done();
              return true;
            }
            // chunk was already incremented by the test above, so the letters run 'b' to 'e', not
            // 'a' to 'd'.
            const std::string data(3000, static_cast<char>('a' + chunk));
            // Returning the result of write lets a failed write, such as one after a client
            // cancel, end the provider.
            return sink.write(data.data(), data.size());
          });
    });
    server_.Get("/no-content",
                [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
      res.set_header("X-Device", "corvane");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/hello");
    });
    server_.Get("/to-forbidden", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/forbidden");
    });
    // Holds the handler before any head goes out, so the client stays waiting for the head until
    // kReleaseAll.
    server_.Get("/hang-head", [this](const httplib::Request&, httplib::Response& res) {
      steps_.wait_for(kReleaseAll);
      res.set_content("late", "text/plain");
    });
    // Sends "first" and then keeps the body open until kReleaseAll, which leaves a second read
    // pending.
    server_.Get("/hang-body", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "text/plain", [this, sent = false](std::size_t, httplib::DataSink& sink) mutable {
            if (!sent) {
              sent = true;
              return sink.write("first", 5);
            }
            steps_.wait_for(kReleaseAll);
            sink.done();
            return true;
          });
    });
    // The operating system picks the port. Binding happens before the listener thread starts, so
    // url() is usable at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() before the server runs is lost and leaves it in accept() for good.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Order matters: release the held handlers, then drop the client's connections, then stop the
  // server and join. Done in another order, a hung handler or an idle connection would keep stop()
  // or join() waiting.
  ~HttpClientTest() override {
    steps_.reach(kReleaseAll);
    client_.reset();  // first: its idle connections would keep the server's threads waiting
    server_.stop();
    listener_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  HttpClient& client() { return *client_; }

  // Blocks until the client answers the send through the callback.
  HeadResult send(std::uint64_t request_id) {
    Awaited<HeadResult> head;
    client().send(request_id, head.callback());
    return head.get();
  }
  ResponseHead head_of(const std::string& path) {
    auto result = send(client().create({"GET", url(path), {}, {}, {}, {}}));
    // Reports the failure text before std::get below throws, so a failing test shows why.
    if (auto* failure = std::get_if<HttpFailure>(&result)) ADD_FAILURE() << failure->text;
    return std::get<ResponseHead>(result);
  }
  PieceResult read(std::uint64_t body_id) {
    Awaited<PieceResult> piece;
    client().read_body(body_id, piece.callback());
    return piece.get();
  }
  // The body's bytes up to its end, piece by piece.
  std::string read_to_end(std::uint64_t body_id) {
    std::string body;
    for (;;) {
      const auto piece = std::get<Bytes>(read(body_id));
      if (piece.back() == 1) return body;
      body.append(piece.begin(), piece.end() - 1);
    }
  }

  // Declared before server_, so it is destroyed after it. The server's handlers use steps_ until
  // the server is gone.
  Steps steps_;
  httplib::Server server_;
  int port_ = 0;
  std::thread listener_;
  // Held in an optional so the destructor can destroy the client before stopping the server. The
  // policy passes every target through unchanged unless it contains "forbidden".
  std::optional<HttpClient> client_{
      std::in_place, [](const std::string& target) -> std::variant<std::string, HttpFailure> {
        if (target.find("forbidden") == std::string::npos) return target;
        return HttpFailure{"url not allowed on the configured scope: " + target};
      }};
};

// Returns "(no failure)" for a success, so EXPECT_EQ shows a readable mismatch instead of
// throwing.
std::string failure_text(const auto& result) {
  const auto* failure = std::get_if<HttpFailure>(&result);
  return failure != nullptr ? failure->text : "(no failure)";
}

TEST_F(HttpClientTest, GivesTheHeadAndABodyInThreePieces) {
  const auto head = head_of("/three");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.status_text, "OK");
  EXPECT_EQ(head.url, url("/three"));
  EXPECT_NE(std::ranges::find(head.headers,
                              std::pair<std::string, std::string>("Content-Type", "text/plain")),
            head.headers.end());

  const std::string pieces[] = {"alpha", "beta", "gamma"};
  for (int i = 0; i < 3; ++i) {
    const auto piece = std::get<Bytes>(read(head.body_id));
    // Each piece is the data followed by the 0 "more follows" byte.
    EXPECT_EQ(std::string(piece.begin(), piece.end()), pieces[i] + '\0');
    // Lets the handler write the next piece. Without this step the server would block and the next
    // read would never be answered.
    steps_.reach(i + 1);
  }
  // The end comes as the 1 byte alone.
  EXPECT_EQ(std::get<Bytes>(read(head.body_id)), Bytes{1});
  // The end released the body id.
  EXPECT_EQ(failure_text(read(head.body_id)), "unknown body id " + std::to_string(head.body_id));
}

TEST_F(HttpClientTest, AnswersANoContentStatusWithoutBody) {
  const auto head = head_of("/no-content");
  EXPECT_EQ(head.status, 204);
  EXPECT_EQ(head.status_text, "No Content");
}

TEST_F(HttpClientTest, FollowsRedirectsAndGivesTheFinalUrl) {
  const auto head = head_of("/moved");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.url, url("/hello"));
  EXPECT_NE(
      std::ranges::find(head.headers, std::pair<std::string, std::string>("X-Device", "corvane")),
      head.headers.end());
  EXPECT_EQ(read_to_end(head.body_id), "hello");
}

TEST_F(HttpClientTest, StopsAtARedirectThePolicyRefuses) {
  // /to-forbidden redirects to /forbidden, which the policy refuses, so the exchange fails with
  // the policy's text.
  const auto result = send(client().create({"GET", url("/to-forbidden"), {}, {}, {}, {}}));
  EXPECT_EQ(failure_text(result), "url not allowed on the configured scope: " + url("/forbidden"));
}

TEST_F(HttpClientTest, LeavesRedirectsToTheCallerWhenAskedTo) {
  // With 0 in the fifth field, the 302 from /moved comes back as the answer and is not followed.
  const auto result = send(client().create({"GET", url("/moved"), {}, {}, 0, {}}));
  EXPECT_EQ(std::get<ResponseHead>(result).status, 302);
}

TEST_F(HttpClientTest, SendsBodiesByteExact) {
  RecordingServer recorder;
  const std::string boundary = "----CorvaneFormBoundary7MA4YWxkTrZu0gW";
  std::string multipart =
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"/logo0-1.png\""
      "\r\nContent-Type: image/png\r\n\r\n";
  // The explicit length of 12 keeps the embedded NUL bytes. A plain string literal would stop at
  // the first \0.
  multipart += std::string("\x89PNG\r\n\x1a\n\0\0\xff", 12);
  multipart += "\r\n--" + boundary + "--\r\n";
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"multipart/form-data; boundary=" + boundary, multipart},
      {"application/x-www-form-urlencoded;charset=UTF-8",
       "enabled=false&name=Gr%C3%BC%C3%9Fe+Caf%C3%A9"},
      {"application/octet-stream", std::string(2 * 1024 * 1024 + 7, '\x5a')},  // a large upload
  };
  for (const auto& [content_type, body] : bodies) {
    SCOPED_TRACE(content_type);
    const auto head = std::get<ResponseHead>(send(client().create({"POST",
                                                                   recorder.url("/api/v1/stage"),
                                                                   {{"content-type", content_type}},
                                                                   Bytes(body.begin(), body.end()),
                                                                   {},
                                                                   {}})));
    EXPECT_EQ(read_to_end(head.body_id), "stored");

    const auto request = recorder.last_request();
    const auto head_end = request.find("\r\n\r\n");
    // Keeps the CRLF of the last header line, so the "\r\n...\r\n" searches below also match the
    // last header.
    const auto request_head = request.substr(0, head_end + 2);
    EXPECT_TRUE(request_head.starts_with("POST /api/v1/stage HTTP/1.1\r\n"));
    EXPECT_NE(request_head.find("\r\ncontent-type: " + content_type + "\r\n"), std::string::npos);
    EXPECT_NE(request_head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    // libcurl's own additions stay out: no second content type, no "Expect: 100-continue".
    EXPECT_EQ(request_head.find("Content-Type"), std::string::npos);
    EXPECT_EQ(request_head.find("Expect"), std::string::npos);
    // The body starts after the blank line, four bytes past head_end, and must match byte for
    // byte.
    EXPECT_TRUE(request.substr(head_end + 4) == body);
  }
}

TEST_F(HttpClientTest, SendsNoBodyAndNoContentTypeForAGet) {
  RecordingServer recorder;
  const auto head = std::get<ResponseHead>(send(client().create(
      {"GET", recorder.url("/api/v1/device"), {{"accept", "application/json"}}, {}, {}, {}})));
  EXPECT_EQ(read_to_end(head.body_id), "stored");
  const auto request = recorder.last_request();
  EXPECT_TRUE(request.starts_with("GET /api/v1/device HTTP/1.1\r\n"));
  EXPECT_NE(request.find("\r\naccept: application/json\r\n"), std::string::npos);
  // A GET with no body must carry neither Content-Length nor Content-Type.
  EXPECT_EQ(request.find("Content-"), std::string::npos);
  // The request ends at the blank line, so nothing follows the head.
  EXPECT_TRUE(request.ends_with("\r\n\r\n"));
}

TEST_F(HttpClientTest, CancelWhileWaitingForTheHeadFailsTheSend) {
  const auto request_id = client().create({"GET", url("/hang-head"), {}, {}, {}, {}});
  Awaited<HeadResult> head;
  client().send(request_id, head.callback());
  // /hang-head is still held, so the cancel reaches the send before any head arrives.
  client().cancel(request_id);
  EXPECT_EQ(failure_text(head.get()), "Request canceled");
}

TEST_F(HttpClientTest, CancelWhileReadingTheBodyFailsTheWaitingRead) {
  const auto request_id = client().create({"GET", url("/hang-body"), {}, {}, {}, {}});
  const auto head = std::get<ResponseHead>(send(request_id));
  // The first piece is "first" followed by the 0 "more follows" byte.
  EXPECT_EQ(std::get<Bytes>(read(head.body_id)), (Bytes{'f', 'i', 'r', 's', 't', 0}));

  Awaited<PieceResult> waiting;
  client().read_body(head.body_id, waiting.callback());
  // The body is still held open by /hang-body, so the read that is waiting can only end through
  // this cancel.
  client().cancel_body(head.body_id);
  client().cancel(request_id);  // the page sends both; the second finds nothing left
  EXPECT_EQ(failure_text(waiting.get()), "Request canceled");
  // The cancel released the body id, so any further read of it fails.
  EXPECT_EQ(failure_text(read(head.body_id)), "unknown body id " + std::to_string(head.body_id));
}

TEST_F(HttpClientTest, ReportsARefusedConnection) {
  // A port that was free a moment ago and has no listener.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 on loopback lets the system pick a free port. getsockname reads it back, and
  // close leaves nothing listening there.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  const auto target =
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/api/v1/device";

  const auto result = send(client().create({"GET", target, {}, {}, {}, {}}));
  EXPECT_EQ(failure_text(result), "error sending request for url (" + target + ")");
}

TEST_F(HttpClientTest, AnswersADataUrlFromItsContent) {
  // Percent-decoding turns "Hello%2C%20Corvane" into "Hello, Corvane". With no media type given,
  // the head reports text/plain;charset=US-ASCII.
  const auto result = send(client().create({"GET", "data:,Hello%2C%20Corvane", {}, {}, {}, {}}));
  const auto head = std::get<ResponseHead>(result);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers, (HeaderList{{"content-type", "text/plain;charset=US-ASCII"}}));
  EXPECT_EQ(read_to_end(head.body_id), "Hello, Corvane");
}

// Exchanges cancelled at random moments all end with one answer per call and leave nothing
// behind (the sanitizer build checks the second half).
TEST_F(HttpClientTest, SurvivesRandomCancellations) {
  // A fixed seed, so a failing round repeats on every run.
  std::mt19937 random(20240611);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const auto request_id = client().create({"GET", url("/stream"), {}, {}, {}, {}});
    // Five cases: 0 cancels before the send, 1 cancels right after it, 2 drops the body unread, 3
    // cancels a pending read, and 4 reads the whole body.
    const int moment = std::uniform_int_distribution(0, 4)(random);
    if (moment == 0) {
      // Cancelling before the send removes the request, so the send then fails with an unknown id.
      client().cancel(request_id);
      EXPECT_EQ(failure_text(send(request_id)), "unknown request id " + std::to_string(request_id));
      continue;
    }
    Awaited<HeadResult> head_answer;
    client().send(request_id, head_answer.callback());
    if (moment == 1) client().cancel(request_id);
    const auto head = head_answer.get();
    if (moment == 1) {
      // The cancel raced the head: either outcome is fine, but only these two.
      if (const auto* failure = std::get_if<HttpFailure>(&head)) {
        EXPECT_EQ(failure->text, "Request canceled");
      }
      continue;
    }
    // In cases 2 to 4 nothing was cancelled before the head, so the head must be a success here.
    const auto body_id = std::get<ResponseHead>(head).body_id;
    if (moment == 2) {
      client().cancel_body(body_id);
      continue;
    }
    if (moment == 3) {
      Awaited<PieceResult> piece;
      // The read may finish before the cancel lands, so either a piece or "Request canceled" is
      // accepted.
      client().read_body(body_id, piece.callback());
      client().cancel_body(body_id);
      const auto result = piece.get();
      if (const auto* failure = std::get_if<HttpFailure>(&result)) {
        EXPECT_EQ(failure->text, "Request canceled");
      }
      continue;
    }
    // Four chunks of 3000 bytes each.
    EXPECT_EQ(read_to_end(body_id).size(), 4u * 3000u);
  }
}

}  // namespace
}  // namespace corvane
