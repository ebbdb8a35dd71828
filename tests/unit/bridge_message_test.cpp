// Whom a request to the IPC endpoint speaks for: only the bridge's own fetch counts, and the
// engine's Origin header, or its absence on a same-origin request, names the caller.

#include "shell/bridge_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::shell {
namespace {

// The own origin handed to endpoint_caller_origin; the same-origin rows expect it back although
// they carry no Origin header.
constexpr const char* kOwn = "corvane://localhost";
// Any non-null values header; the rows only ask whether it is present.
constexpr const char* kValues = "%7B%7D";

// One row: a label for the trace, the request as the rows build it, and the origin the call speaks
// for, empty when it speaks for none.
struct CallerCase {
  const char* what;
  EndpointRequest request;
  std::string expected;
};

TEST(EndpointCaller, OnlyTheBridgeFetchSpeaksForAnOrigin) {
  // A request counts as a call only for POST with a JSON or octet-stream type (parameters allowed,
  // no longer type name) and the values header; then the Origin header names the caller, or its
  // absence the own origin. Every other row expects empty, even a GET carrying both headers.
  const CallerCase cases[] = {
      {"same-origin JSON call", {"POST", "application/json", kValues, nullptr}, kOwn},
      {"same-origin bytes call", {"POST", "application/octet-stream", kValues, nullptr}, kOwn},
      {"type with parameters", {"POST", "application/json;charset=UTF-8", kValues, nullptr}, kOwn},
      {"engine names the own origin", {"POST", "application/json", kValues, kOwn}, kOwn},
      {"sandboxed frame", {"POST", "application/json", kValues, "null"}, "null"},
      {"other origin",
       {"POST", "application/json", kValues, "http://192.168.4.1"},
       "http://192.168.4.1"},
      {"image or frame", {"GET", nullptr, nullptr, nullptr}, ""},
      {"GET with the headers", {"GET", "application/json", kValues, nullptr}, ""},
      {"preflight", {"OPTIONS", nullptr, nullptr, kOwn}, ""},
      {"url-encoded form", {"POST", "application/x-www-form-urlencoded", nullptr, nullptr}, ""},
      {"multipart form", {"POST", "multipart/form-data; boundary=x", nullptr, nullptr}, ""},
      {"text form", {"POST", "text/plain", nullptr, nullptr}, ""},
      {"ping", {"POST", "text/ping", nullptr, nullptr}, ""},
      {"bridge type without the values header", {"POST", "application/json", nullptr, nullptr}, ""},
      {"form type with the values header", {"POST", "text/plain", kValues, nullptr}, ""},
      {"no type", {"POST", nullptr, kValues, nullptr}, ""},
      {"type as a prefix only", {"POST", "application/jsonx", kValues, nullptr}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(endpoint_caller_origin(c.request, kOwn), c.expected);
  }
}

}  // namespace
}  // namespace corvane::shell
