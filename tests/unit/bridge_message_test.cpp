// Whom a request to the IPC endpoint speaks for: only the engine's Origin of a POST counts.

#include "shell/bridge_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::shell {
namespace {

struct CallerCase {
  const char* method;
  const char* origin_header;  // null: no Origin header
  std::string expected;
};

TEST(EndpointCaller, OnlyAPostSpeaksForItsOrigin) {
  const CallerCase cases[] = {
      {"POST", "corvane://localhost", "corvane://localhost"},
      {"POST", "null", "null"},  // a sandboxed frame: no grant names it
      {"POST", nullptr, ""},
      {"GET", nullptr, ""},  // an image pointed at the endpoint sends no Origin
      {"GET", "corvane://localhost", ""},
      {"PUT", "corvane://localhost", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + (c.origin_header ? c.origin_header : "(none)"));
    EXPECT_EQ(endpoint_caller_origin(c.method, c.origin_header), c.expected);
  }
}

}  // namespace
}  // namespace corvane::shell
