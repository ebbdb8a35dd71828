// Commands as the page sends them: the grant check, dispatch to the services, argument decoding
// and the refusal texts that reach the page. Nothing here opens a connection: the HTTP calls use
// refused URLs or data: URLs.

#include "bridge/command_router.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "config/permissions.hpp"
#include "reply_wait.hpp"
#include "services/file_system.hpp"
#include "services/http_service.hpp"
#include "services/link_opener.hpp"
#include "shell/app_info.hpp"
#include "shell/shell.hpp"

namespace corvane {
namespace {

using testing::call_and_wait;

// Builds a call as the main window sends it from the own origin; tests change window_label or
// origin afterwards to reach the refusals, and the two trailing members start value-initialised.
CommandCall page_call(std::string command, nlohmann::json args = nlohmann::json::object()) {
  return {std::move(command), "main", std::string(config::kOwnOrigin), std::move(args), {}, {}};
}

class CommandRouterTest : public ::testing::Test {
 protected:
  // authority_ is declared before router_, so it is built first and the router gets a finished
  // authority; the file service works on the authority's file scope, in which these tests admit
  // nothing.
  CommandRouterTest() : authority_(config::build_permission_set()), router_(authority_) {
    router_.add(std::make_unique<FileSystemService>(authority_.files()));
    router_.add(std::make_unique<HttpService>(authority_));
    router_.add(std::make_unique<LinkOpenerService>(authority_, shell::uri_launcher()));
  }

  // Waits through call_and_wait, so a service that answers later still gives the test a finished
  // reply.
  CommandReply call(CommandCall c) { return call_and_wait(router_, std::move(c)); }

  static void expect_failure(const CommandReply& reply, const std::string& text) {
    EXPECT_EQ(reply.kind, CommandReply::Kind::Failure);
    EXPECT_EQ(reply.error, text);
  }

  Authority authority_;
  CommandRouter router_;
};

// Each refusal carries the ACL text: another window, another origin, or a command with no grant.
TEST_F(CommandRouterTest, RefusesBeforeAnyServiceRuns) {
  auto from_other_window = page_call("link_open", {{"url", "https://tandora.example/"}});
  from_other_window.window_label = "settings";
  expect_failure(call(from_other_window), "Command link_open not allowed by ACL");

  auto from_other_origin = page_call("file_read", {{"path", "/etc/passwd"}});
  from_other_origin.origin = "http://192.168.4.1";
  expect_failure(call(from_other_origin), "Command file_read not allowed by ACL");

  expect_failure(call(page_call("dialog_ask", {{"message", "Sure?"}})),
                 "Command dialog_ask not allowed by ACL");
}

// window_title passes the grant check but no added service handles it, so the reply is not found
// rather than the ACL refusal.
TEST_F(CommandRouterTest, AnswersAGrantedCommandWithoutServiceAsNotFound) {
  expect_failure(call(page_call("window_title")), "Command window_title not found");
}

// AppInfoService is added only in this test, built from the identity of the default app context;
// the two listener commands answer null.
TEST_F(CommandRouterTest, AnswersTheApplicationQueriesFromTheIdentity) {
  router_.add(
      std::make_unique<shell::AppInfoService>(config::build_app_context({}).config.identity));
  const std::vector<std::pair<std::string, nlohmann::json>> cases = {
      {"app_name", "Corvane Studio"},
      {"app_version", "1.2.2"},
      {"app_identifier", "com.quillmarsh.corvanestudio"},
      {"app_shell_version", "1.2.2"},
      {"app_bundle_type", nullptr},
      {"app_supports_multiple_windows", false},
      {"app_register_listener", nullptr},
      {"app_remove_listener", nullptr},
  };
  for (const auto& [command, answer] : cases) {
    SCOPED_TRACE(command);
    const auto reply = call(page_call(command));
    ASSERT_EQ(reply.kind, CommandReply::Kind::Json) << reply.error;
    EXPECT_EQ(reply.value, answer);
  }
}

// Each service's own refusal text reaches the page unchanged: the HTTP allow-list, the unsupported
// scheme, the link schemes and the empty file scope.
TEST_F(CommandRouterTest, PassesServiceRefusalsOn) {
  const std::vector<std::pair<CommandCall, std::string>> cases = {
      {page_call("http_request", {{"method", "GET"},
                                  {"url", "http://203.0.113.5/"},
                                  {"headers", nlohmann::json::array()}}),
       "url not allowed on the configured scope: http://203.0.113.5/"},
      {page_call("http_request", {{"method", "GET"}, {"url", "ftp://192.168.4.1/"}}),
       "scheme ftp not supported"},
      {page_call("link_open", {{"url", "ftp://tandora.example/"}}),
       "Not allowed to open url ftp://tandora.example/"},
      {page_call("file_read", {{"path", "/etc/passwd"}}), "forbidden path: /etc/passwd"},
      {page_call("file_size", {{"path", "/etc/passwd"}}), "forbidden path: /etc/passwd"},
  };
  for (const auto& [c, text] : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    expect_failure(call(c), text);
  }
}

// A header value holding CR LF is refused while decoding, and the router puts the command name in
// front of the decoder's message.
TEST_F(CommandRouterTest, ReportsMalformedArguments) {
  const auto reply = call(
      page_call("http_request", {{"url", "http://192.168.4.1/"},
                                 {"headers", nlohmann::json::array({{"x-a", "1\r\nx-b: 2"}})}}));
  EXPECT_EQ(reply.kind, CommandReply::Kind::Failure);
  EXPECT_EQ(reply.error, "invalid args for command http_request: invalid header \"x-a\"");
  // file_read without a path fails the same way; only the prefix is checked.
  EXPECT_TRUE(
      call(page_call("file_read")).error.starts_with("invalid args for command file_read: "));

  // file_write_text takes its text only as raw bytes; a text in the JSON args is refused even with
  // path and options present in values.
  auto text_as_record = page_call("file_write_text", {{"text", "{}"}});
  text_as_record.values = {{"path", "%2Ftmp%2Fcard.cvn"}, {"options", "{}"}};
  expect_failure(call(text_as_record),
                 "invalid args for command file_write_text: the text must come as raw bytes");
}

// A data: URL is answered from its own content; the later commands of the exchange act on its
// ids and test no URL.
TEST_F(CommandRouterTest, RunsAWholeExchangeForADataUrl) {
  // A data: URL is answered without a connection; the reply value is the request id that http_send
  // takes.
  const auto created =
      call(page_call("http_request", {{"method", "GET"}, {"url", "data:text/plain;base64,aGkh"}}));
  ASSERT_EQ(created.kind, CommandReply::Kind::Json) << created.error;

  const auto head = call(page_call("http_send", {{"rid", created.value}}));
  ASSERT_EQ(head.kind, CommandReply::Kind::Json) << head.error;
  EXPECT_EQ(head.value["status"], 200);
  EXPECT_EQ(head.value["statusText"], "OK");
  EXPECT_EQ(head.value["headers"], nlohmann::json::parse(R"([["content-type","text/plain"]])"));
  // The head reply carries a separate id that the body reads use.
  const auto body_id = head.value["rid"];

  EXPECT_EQ(call(page_call("http_read_body", {{"rid", body_id}})).bytes, (Bytes{'h', 'i', '!', 0}));
  EXPECT_EQ(call(page_call("http_read_body", {{"rid", body_id}})).bytes, (Bytes{1}));
  // Once the body has been read out its id is no longer known, and the refusal names the id as
  // JSON text.
  expect_failure(call(page_call("http_read_body", {{"rid", body_id}})),
                 "unknown body id " + body_id.dump());
}

// The JSON record form: headers as name/value pairs with empty values kept, the body as an array
// of byte numbers.
TEST(HttpRequestDecoding, ReadsTheJsonRecord) {
  CommandCall call;
  call.args = {
      {"method", "POST"},
      {"url", "http://192.168.4.1/api/v1/stage"},
      {"headers", nlohmann::json::array({{"content-type", "text/plain"}, {"x-empty", ""}})},
      {"body", {104, 105}},
      {"maxRedirections", 0},
      {"connectTimeout", 2500}};
  const auto request = decode_http_request(call);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://192.168.4.1/api/v1/stage");
  EXPECT_EQ(request.headers, (HeaderList{{"content-type", "text/plain"}, {"x-empty", ""}}));
  EXPECT_EQ(request.body, (Bytes{'h', 'i'}));
  EXPECT_EQ(request.max_redirections, 0);
  EXPECT_EQ(request.connect_timeout_ms, 2500);
}

// With raw bytes present the body comes from raw and the rest from the JSON text in
// values["request"]; an absent maxRedirections stays nullopt.
TEST(HttpRequestDecoding, ReadsRawBytesWithTheRecordBeside) {
  CommandCall call;
  call.raw = Bytes{0, 255, 10};
  call.values["request"] = R"({"method":"PUT","url":"http://10.0.0.2/","headers":[["a","b"]]})";
  const auto request = decode_http_request(call);
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.body, (Bytes{0, 255, 10}));
  EXPECT_EQ(request.headers, (HeaderList{{"a", "b"}}));
  EXPECT_EQ(request.max_redirections, std::nullopt);
}

// The method defaults to GET, and an absent body stays nullopt rather than becoming an empty byte
// list.
TEST(HttpRequestDecoding, LeavesAnAbsentBodyUnset) {
  CommandCall call;
  call.args = {{"url", "http://10.0.0.2/"}};
  const auto request = decode_http_request(call);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.body, std::nullopt);
}

TEST(HttpRequestDecoding, RefusesMalformedRecords) {
  // Each record breaks one rule: no URL, a method with a space, a header name with a space, a
  // newline in a value, a number above 255 in the body, a negative redirection count, a proxy
  // setting, and a record that is not an object.
  const std::vector<nlohmann::json> records = {
      {{"method", "GET"}},                                // no URL
      {{"url", "http://10.0.0.2/"}, {"method", "GE T"}},  // not a method
      {{"url", "http://10.0.0.2/"}, {"headers", nlohmann::json::array({{"bad name", "x"}})}},
      {{"url", "http://10.0.0.2/"}, {"headers", nlohmann::json::array({{"x", "a\nb"}})}},
      {{"url", "http://10.0.0.2/"}, {"body", {256}}},
      {{"url", "http://10.0.0.2/"}, {"maxRedirections", -1}},
      {{"url", "http://10.0.0.2/"}, {"proxy", {{"all", "http://10.0.0.9:3128"}}}},
      nlohmann::json::array(),
  };
  for (const auto& record : records) {
    CommandCall call;
    call.args = record;
    EXPECT_ANY_THROW(decode_http_request(call)) << record.dump();
  }
  // Raw bytes without the request record in values are refused too.
  CommandCall raw_without_record;
  raw_without_record.raw = Bytes{1};
  EXPECT_ANY_THROW(decode_http_request(raw_without_record));
}

}  // namespace
}  // namespace corvane
