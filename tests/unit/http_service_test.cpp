// The HTTP commands as the page calls them, with the program's permission set, against raw
// servers on the device address whose answers the tests write byte by byte. Runs inside
// tools/run-isolated: 192.168.4.1 is then on the loopback interface of a namespace of its own.

#include "services/http_service.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/permissions.hpp"
#include "config/settings.hpp"
#include "raw_http_server.hpp"
#include "reply_wait.hpp"

namespace corvane {
namespace {

using testing::Awaited;
using testing::RawHttpServer;
using Clock = std::chrono::steady_clock;

constexpr auto kDeviceAddress = "192.168.4.1";
// Far below a resolver's time-out and far above a prompt answer on a busy machine.
constexpr auto kPromptly = std::chrono::seconds(2);

// Only loopback (and the pair of tools/run-isolated --online): the namespace of the test runner.
bool in_test_namespace() {
  struct if_nameindex* interfaces = ::if_nameindex();
  if (interfaces == nullptr) return false;
  bool only_ours = true;
  for (auto* i = interfaces; i->if_index != 0; ++i) {
    const std::string name = i->if_name;
    only_ours = only_ours && (name == "lo" || name == "cvn0" || name == "cvn1");
  }
  ::if_freenameindex(interfaces);
  return only_ours;
}

std::string path_of(const std::string& request) {
  const auto start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

// A server that answers each path with the bytes given for it, and 404 for any other.
std::unique_ptr<RawHttpServer> device_server(std::map<std::string, std::string> answers) {
  return std::make_unique<RawHttpServer>(kDeviceAddress, [answers](const std::string& request) {
    const auto found = answers.find(path_of(request));
    return found != answers.end() ? found->second
                                  : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  });
}

std::string redirect(int status, const std::string& location) {
  return "HTTP/1.1 " + std::to_string(status) + " Elsewhere\r\nLocation: " + location +
         "\r\nContent-Length: 4\r\n\r\nmove";
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

class HttpServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(in_test_namespace()) << "run inside tools/run-isolated"; }

  CommandReply call(const std::string& command, nlohmann::json args) {
    Awaited<CommandReply> answer;
    service_->handle(
        CommandCall{command, "main", std::string(config::kOwnOrigin), std::move(args), {}, {}},
        answer.callback());
    return answer.get();
  }
  std::uint64_t create(const std::string& url, nlohmann::json record = nlohmann::json::object()) {
    record["url"] = url;
    if (!record.contains("method")) record["method"] = "GET";
    const auto reply = call("http_request", record);
    EXPECT_EQ(reply.kind, CommandReply::Kind::Json) << reply.error;
    return reply.value.is_number() ? reply.value.get<std::uint64_t>() : 0;
  }
  void send_async(std::uint64_t request_id, Awaited<CommandReply>& answer) {
    service_->handle(
        CommandCall{
            "http_send", "main", std::string(config::kOwnOrigin), {{"rid", request_id}}, {}, {}},
        answer.callback());
  }
  CommandReply send(std::uint64_t request_id) { return call("http_send", {{"rid", request_id}}); }
  // The head of a request that must be answered.
  nlohmann::json head_of(const std::string& url, nlohmann::json record = nlohmann::json::object()) {
    const auto reply = send(create(url, std::move(record)));
    EXPECT_EQ(reply.kind, CommandReply::Kind::Json) << reply.error;
    return reply.value;
  }
  std::string read_to_end(std::uint64_t body_id) {
    std::string body;
    for (;;) {
      const auto piece = call("http_read_body", {{"rid", body_id}});
      if (piece.kind != CommandReply::Kind::Bytes || piece.bytes.empty()) {
        ADD_FAILURE() << "body read failed: " << piece.error;
        return body;
      }
      if (piece.bytes.back() == 1) return body;
      body.append(piece.bytes.begin(), piece.bytes.end() - 1);
    }
  }
  static Pairs headers_of(const nlohmann::json& head) { return head.at("headers").get<Pairs>(); }

  Authority authority_{config::build_permission_set()};
  std::optional<HttpService> service_{std::in_place, authority_};
};

TEST_F(HttpServiceTest, TestsEveryRedirectTargetAndFollowsOnlyWhatABrowserFollows) {
  RawHttpServer loopback("127.0.0.1", [](const std::string&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
  });
  const auto target = loopback.url("/private");
  const std::vector<int> statuses = {300, 301, 302, 303, 304, 305, 306, 307, 308, 399};
  std::map<std::string, std::string> answers;
  for (const int status : statuses)
    answers["/" + std::to_string(status)] = redirect(status, target);
  answers["/hop"] = redirect(302, "/307");  // the device, then the refused target
  const auto device = device_server(answers);

  for (const int status : statuses) {
    SCOPED_TRACE(status);
    const auto reply = send(create(device->url("/" + std::to_string(status))));
    if (status == 300 || status == 304 || status == 305 || status == 306 || status == 399) {
      // Not a redirect for a browser: the answer itself is the response.
      ASSERT_EQ(reply.kind, CommandReply::Kind::Json) << reply.error;
      EXPECT_EQ(reply.value.at("status"), status);
      EXPECT_EQ(reply.value.at("url"), device->url("/" + std::to_string(status)));
      const auto headers = headers_of(reply.value);
      EXPECT_NE(std::ranges::find(headers, std::pair<std::string, std::string>("Location", target)),
                headers.end());
    } else {
      EXPECT_EQ(reply.kind, CommandReply::Kind::Failure);
      EXPECT_EQ(reply.error, "url not allowed on the configured scope: " + target);
    }
  }
  const auto hop = send(create(device->url("/hop")));
  EXPECT_EQ(hop.error, "url not allowed on the configured scope: " + target);
  EXPECT_EQ(path_of(device->last_request()), "/307");
  EXPECT_TRUE(loopback.requests().empty()) << loopback.requests().front();
}

TEST_F(HttpServiceTest, FollowsAllowedRedirectsAsABrowserDoes) {
  const auto other = device_server({{"/c", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"}});
  const auto device =
      device_server({{"/a", redirect(307, "/b")}, {"/b", redirect(303, other->url("/c"))}});
  const nlohmann::json post = {
      {"method", "POST"},
      {"headers", Pairs{{"content-type", "application/x-www-form-urlencoded"},
                        {"authorization", "Bearer device-token"}}},
      {"body", {'k', '=', 'v'}}};

  const auto head = head_of(device->url("/a"), post);
  EXPECT_EQ(head.at("status"), 200);
  EXPECT_EQ(head.at("url"), other->url("/c"));
  EXPECT_EQ(read_to_end(head.at("rid")), "done");

  // 307 keeps the method and the body; 303 turns them into a GET without a body, and the
  // credentials stay with the origin they were given for.
  const auto requests = device->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].starts_with("POST /b HTTP/1.1\r\n"));
  EXPECT_NE(requests[1].find("\r\nauthorization: Bearer device-token\r\n"), std::string::npos);
  EXPECT_TRUE(requests[1].ends_with("\r\n\r\nk=v"));
  const auto last = other->last_request();
  EXPECT_TRUE(last.starts_with("GET /c HTTP/1.1\r\n"));
  for (const auto* gone : {"content-type", "Content-Length", "authorization"}) {
    EXPECT_EQ(last.find(gone), std::string::npos) << gone;
  }

  // A redirect beyond the limit fails the exchange before anything is sent to its target.
  auto limited = post;
  limited["maxRedirections"] = 1;
  const auto reply = send(create(device->url("/a"), limited));
  EXPECT_EQ(reply.error, "error sending request for url (" + device->url("/a") + ")");
  EXPECT_EQ(device->requests().size(), 4u);
  EXPECT_EQ(other->requests().size(), 1u);
}

struct AnswerCase {
  std::string name, answer;
  long status;
  std::string status_text;
  Pairs headers;
  std::string body;
};

TEST_F(HttpServiceTest, DeliversOneHeadForEveryShapeOfAnswer) {
  const std::string ok = "HTTP/1.1 200 OK\r\nX-Final: 1\r\nContent-Length: 2\r\n\r\nok";
  const Pairs final_headers = {{"X-Final", "1"}, {"Content-Length", "2"}};
  const std::vector<AnswerCase> cases = {
      {"interim answers first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </card.css>\r\n\r\n" + ok,
       200, "OK", final_headers, "ok"},
      {"a line of spaces inside the head",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\n \r\n\t\r\nX-B: 2\r\nContent-Length: 2\r\n\r\nok",
       200,
       "OK",
       {{"X-A", "1"}, {"X-B", "2"}, {"Content-Length", "2"}},
       "ok"},
      {"trailers after a chunked body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-T: 1\r\n\r\n",
       200,
       "OK",
       {{"Transfer-Encoding", "chunked"}},
       "ok"},
      {"a followed redirect", "HTTP/1.1 302 Found\r\nX-Old: 1\r\nLocation: /ok\r\n\r\n", 200, "OK",
       final_headers, "ok"},
      {"a choice of places",
       "HTTP/1.1 300 Pick\r\nLocation: /ok\r\nContent-Length: 4\r\n\r\npick",
       300,
       "Pick",
       {{"Location", "/ok"}, {"Content-Length", "4"}},
       "pick"},
      {"a second answer after one without body",
       "HTTP/1.1 204 No Content\r\nX-A: 1\r\n\r\n" + ok,
       204,
       "No Content",
       {{"X-A", "1"}},
       ""},
  };
  std::map<std::string, std::string> answers = {{"/ok", ok}};
  for (std::size_t i = 0; i < cases.size(); ++i) answers["/" + std::to_string(i)] = cases[i].answer;
  const auto device = device_server(answers);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto head = head_of(device->url("/" + std::to_string(i)));
    ASSERT_TRUE(head.is_object());
    EXPECT_EQ(head.at("status"), c.status);
    EXPECT_EQ(head.at("statusText"), c.status_text);
    EXPECT_EQ(headers_of(head), c.headers);
    if (c.status != 204) {
      EXPECT_EQ(read_to_end(head.at("rid")), c.body);
    }
  }
}

TEST_F(HttpServiceTest, CarriesStatusTextAndHeaderBytesAsABrowserReadsThem) {
  const auto device =
      device_server({{"/",
                      "HTTP/1.1 200 Gr\xfc\xdf Gott\r\nX-Name: Caf\xe9 \xff\r\nX-Utf8: \xc3\xa9\r\n"
                      "Content-Length: 0\r\n\r\n"}});
  const auto head = head_of(device->url("/"));
  // One character per byte, as Latin-1: the page's Headers and Response take every one of them.
  EXPECT_EQ(head.at("statusText"), "Gr\u00fc\u00df Gott");
  EXPECT_EQ(
      headers_of(head),
      (Pairs{{"X-Name", "Caf\u00e9 \u00ff"}, {"X-Utf8", "\u00c3\u00a9"}, {"Content-Length", "0"}}));
  EXPECT_NO_THROW(static_cast<void>(head.dump()));  // valid UTF-8 throughout
}

// A name server on a loopback address of the namespace that takes queries and never answers,
// and this process's own view of /etc/hosts (without the device's name) and /etc/resolv.conf
// (naming that server only), so that the device's name stays unresolved for a long time.
class SilentNameServer {
 public:
  SilentNameServer() : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    std::string address;
    for (int last = 53; address.empty() && last < 120; ++last) {
      const auto candidate = "127.0.0." + std::to_string(last);
      sockaddr_in where{};
      where.sin_family = AF_INET;
      where.sin_port = htons(53);
      ::inet_pton(AF_INET, candidate.c_str(), &where.sin_addr);
      if (::bind(socket_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) {
        address = candidate;
      }
    }
    if (address.empty()) throw std::runtime_error("no address for the name server");
    // The mounts below are this process's own; the test runner's stay as they are.
    static const bool own_mounts =
        ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!own_mounts) throw std::runtime_error("no mount namespace of our own");
    const auto folder = std::filesystem::temp_directory_path();
    const auto tag = std::to_string(::getpid());
    hosts_ = folder / ("corvane-hosts-" + tag);
    resolv_ = folder / ("corvane-resolv-" + tag);
    std::ofstream(hosts_) << "127.0.0.1 localhost\n::1 localhost\n";
    std::ofstream(resolv_) << "nameserver " << address << "\noptions timeout:30 attempts:1\n";
    if (::mount(hosts_.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(resolv_.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      throw std::runtime_error(std::string("cannot replace the name files: ") +
                               std::strerror(errno));
    }
  }
  ~SilentNameServer() {
    // Lazily: a resolver thread left behind may still be reading one of them.
    ::umount2("/etc/resolv.conf", MNT_DETACH);
    ::umount2("/etc/hosts", MNT_DETACH);
    std::filesystem::remove(hosts_);
    std::filesystem::remove(resolv_);
    ::close(socket_);
  }
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  // True once a query has come in: a name is being resolved.
  bool query_came() {
    pollfd waiting{socket_, POLLIN, 0};
    return ::poll(&waiting, 1, 5000) == 1;
  }

 private:
  int socket_;
  std::filesystem::path hosts_, resolv_;
};

class UnresolvedNameTest : public HttpServiceTest {
 protected:
  void SetUp() override {
    HttpServiceTest::SetUp();
    service_.reset();
    ASSERT_NO_THROW(names_.emplace());
    service_.emplace(authority_);  // its threads see the name files above
  }
  void TearDown() override {
    service_.reset();  // before the name files go back
    names_.reset();
  }

  const std::string device_name_url_ =
      "http://" + std::string(config::kDeviceHost) + "/api/v1/device";
  std::optional<SilentNameServer> names_;
};

TEST_F(UnresolvedNameTest, CancelWhileResolvingAnswersAtOnceAndHoldsNoOtherRequest) {
  const auto device = device_server({{"/", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
  const auto request_id = create(device_name_url_);
  Awaited<CommandReply> waiting;
  send_async(request_id, waiting);
  ASSERT_TRUE(names_->query_came());

  const auto cancelled = Clock::now();
  call("http_cancel", {{"rid", request_id}});
  const auto failure = waiting.get();
  EXPECT_EQ(failure.error, "Request canceled");
  EXPECT_LT(Clock::now() - cancelled, kPromptly);

  const auto asked = Clock::now();
  EXPECT_EQ(head_of(device->url("/")).at("status"), 200);
  EXPECT_LT(Clock::now() - asked, kPromptly);
}

TEST_F(UnresolvedNameTest, QuittingDoesNotWaitForTheResolver) {
  Awaited<CommandReply> waiting;
  send_async(create(device_name_url_), waiting);
  ASSERT_TRUE(names_->query_came());
  const auto quitting = Clock::now();
  service_.reset();
  EXPECT_LT(Clock::now() - quitting, kPromptly);
}

// Exchanges cancelled at random moments, some still resolving a name, some on their way through
// a redirect, all end with one answer per call (the sanitizer build checks what they leave).
TEST_F(UnresolvedNameTest, SurvivesRandomCancellations) {
  const auto device = device_server(
      {{"/", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, {"/moved", redirect(302, "/")}});
  const std::vector<std::string> targets = {device_name_url_, device->url("/"),
                                            device->url("/moved")};
  std::mt19937 random(20261216);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    const auto& target = targets[std::uniform_int_distribution<std::size_t>(0, 2)(random)];
    const auto request_id = create(target);
    Awaited<CommandReply> head;
    send_async(request_id, head);
    if (std::uniform_int_distribution(0, 1)(random) == 0) {
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution(0, 3000)(random)));
    }
    call("http_cancel", {{"rid", request_id}});
    const auto answer = head.get();
    if (answer.kind == CommandReply::Kind::Failure) {
      EXPECT_EQ(answer.error, "Request canceled");
    } else {
      call("http_cancel_body", {{"rid", answer.value.at("rid")}});
    }
  }
}

}  // namespace
}  // namespace corvane
