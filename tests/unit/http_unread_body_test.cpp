// Bodies that the page leaves unread: the HTTP client closes their connections after its limit,
// and never closes a body while a read of it is waiting.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "reply_wait.hpp"
#include "services/http_client.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::Awaited;

// The client's limit for a body that has no read waiting. The /slow route's gaps of 100 ms stay
// under it, but its five pieces take about 400 ms in all, which is past it.
constexpr auto kLimit = 200ms;

// The parameter is how many pieces the page reads from /unread before it stops reading (0 or 1).
// The plain TEST_F below never calls GetParam.
class HttpUnreadBodyTest : public ::testing::TestWithParam<int> {
 protected:
  // Registers both routes and binds a free loopback port. It serves from its own thread and spins
  // until the server runs, so the first request cannot race the listener's start.
  HttpUnreadBodyTest() {
    // One piece, then nothing until the client has closed the connection.
    server_.Get("/unread", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain",
                                       [this](std::size_t offset, httplib::DataSink& sink) {
                                         // Offset 0 means nothing has been sent yet, so the five
                                         // bytes "first" go out as the only piece.
                                         if (offset == 0) return sink.write("first", 5);
                                         // is_writable turns false once the client has closed the
                                         // connection. This loop therefore waits for the client's
                                         // own close, and only then resolves closed_, which the
                                         // test waits on.
                                         while (sink.is_writable())
                                           std::this_thread::sleep_for(10ms);
                                         closed_.set_value();
                                         return false;
                                       });
    });
    // Five pieces 100 ms apart: longer in all than the limit.
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain",
                                       [piece = 0](std::size_t, httplib::DataSink& sink) mutable {
                                         // The sixth call ends the chunked body. Piece 0 is
                                         // written at once and pieces 1 to 4 each after a 100 ms
                                         // sleep.
                                         if (piece == 5) {
                                           sink.done();
                                           return true;
                                         }
                                         // The post-increment lets the first piece go out without
                                         // a sleep.
                                         if (piece++ > 0) std::this_thread::sleep_for(100ms);
                                         return sink.write("piece", 5);
                                       });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // Destroying the client first closes its connections, which lets a /unread provider still in its
  // wait loop finish. The listener thread is joined only after stop, because listen_after_bind
  // returns only then.
  ~HttpUnreadBodyTest() override {
    client_.reset();
    server_.stop();
    listener_.join();
  }

  // Sends a GET to the local server and blocks until the callback fires. std::get throws if the
  // result is a failure rather than a head, which fails the test.
  ResponseHead head_of(const std::string& path) {
    Awaited<HeadResult> head;
    client_->send(client_->create(
                      {"GET", "http://127.0.0.1:" + std::to_string(port_) + path, {}, {}, {}, {}}),
                  head.callback());
    return std::get<ResponseHead>(head.get());
  }
  // Makes one read_body call and blocks until its piece or failure arrives, so at most one read
  // waits at a time.
  PieceResult read(std::uint64_t body_id) {
    Awaited<PieceResult> piece;
    client_->read_body(body_id, piece.callback());
    return piece.get();
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread listener_;
  std::promise<void> closed_;
  // The client is built in place with a resolver that returns each URL unchanged. It is held in an
  // optional so the destructor can end it before the server.
  std::optional<HttpClient> client_{
      std::in_place,
      [](const std::string& url) -> std::variant<std::string, HttpFailure> { return url; }, kLimit};
};

// After the head, or after a piece the page took: no read for the limit closes the body.
TEST_P(HttpUnreadBodyTest, ABodyLeftWithoutAReadIsClosedAfterTheLimit) {
  const auto head = head_of("/unread");
  for (int i = 0; i < GetParam(); ++i) {
    // Each Bytes piece carries one flag byte after its content, and end() - 1 drops it.
    const auto piece = std::get<Bytes>(read(head.body_id));
    EXPECT_EQ(std::string(piece.begin(), piece.end() - 1), "first");
  }
  // Becomes ready only once the client has closed the connection itself. 20 s leaves ample room
  // over the 200 ms limit.
  EXPECT_EQ(closed_.get_future().wait_for(20s), std::future_status::ready);
  // Once closed, the body id is forgotten, so a late read fails with "unknown body id N".
  const auto late = read(head.body_id);
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(late));
  EXPECT_EQ(std::get<HttpFailure>(late).text, "unknown body id " + std::to_string(head.body_id));
}

// 0: the body is left unread right after the head; 1: it is left after one piece the page took.
INSTANTIATE_TEST_SUITE_P(PiecesTaken, HttpUnreadBodyTest, ::testing::Values(0, 1));

TEST_F(HttpUnreadBodyTest, ABodyWhoseReadWaitsIsNotClosedHoweverLongItTakes) {
  const auto head = head_of("/slow");
  std::string body;
  for (;;) {
    // Each loop issues a new read as soon as the last one returned. A read is waiting nearly all
    // of the 400 ms, so the body stays open.
    const auto piece = std::get<Bytes>(read(head.body_id));
    // A flag byte of 1 marks the last piece, and the loop stops without appending that piece's
    // content.
    if (piece.back() == 1) break;
    body.append(piece.begin(), piece.end() - 1);
  }
  EXPECT_EQ(body, "piecepiecepiecepiecepiece");
}

}  // namespace
}  // namespace corvane
