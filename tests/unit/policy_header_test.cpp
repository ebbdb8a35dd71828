/*
 * Checks how policy_header_for builds the Content-Security-Policy for an answer's path from a
 * configured policy and an EmbeddedIndex. For an .html path, the index's global script hashes,
 * then the page's inline hashes, are appended to script-src. 'self' is added, or the whole
 * directive is created, when missing, and separators are rewritten as "; ". Paths not ending in
 * .html get no header. Each case fills a fresh index and compares the exact string.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "shell/csp_header.hpp"

namespace corvane {
namespace {

// name serves both as the generated test name and as PrintTo's output.
struct PolicyCase {
  const char* name;
  std::string policy;
  std::vector<std::string> global;
  std::vector<std::string> inline_hashes;
  std::string expected;
};

// Makes a failing case print by its name instead of as raw bytes.
void PrintTo(const PolicyCase& c, std::ostream* out) { *out << c.name; }

class PolicyHeader : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyHeader, ExtendsScriptSourcesOnly) {
  const auto& c = GetParam();
  EmbeddedIndex index;
  index.script_hashes = c.global;
  // Inline hashes are kept per path, and only /index.html is queried here.
  index.inline_script_hashes["/index.html"] = c.inline_hashes;
  EXPECT_EQ(policy_header_for("/index.html", c.policy, index), c.expected);
}

// The last case shows that double spaces, a space before ';' and a trailing ';' are tidied even
// when no hash is added.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolicyHeader,
    ::testing::Values(PolicyCase{"hash_appended_after_self",
                                 "default-src 'self'; script-src 'self'; img-src data:",
                                 {"'sha256-A'"},
                                 {},
                                 "default-src 'self'; script-src 'self' 'sha256-A'; img-src data:"},
                      PolicyCase{
                          "self_added_when_missing",
                          "script-src https://cdn.example; style-src 'self'",
                          {"'sha256-A'"},
                          {},
                          "script-src 'self' https://cdn.example 'sha256-A'; style-src 'self'"},
                      PolicyCase{"directive_created_when_missing",
                                 "default-src 'self'",
                                 {"'sha256-A'"},
                                 {},
                                 "default-src 'self'; script-src 'self' 'sha256-A'"},
                      PolicyCase{"inline_hashes_follow_global_ones",
                                 "script-src 'self'",
                                 {"'sha256-A'"},
                                 {"'sha256-B'"},
                                 "script-src 'self' 'sha256-A' 'sha256-B'"},
                      PolicyCase{"no_hashes_leave_the_policy_as_written",
                                 "default-src 'self';  script-src https://x.example ;",
                                 {},
                                 {},
                                 "default-src 'self'; script-src https://x.example"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PolicyHeader, OnlyHtmlAnswersCarryIt) {
  EmbeddedIndex index;
  index.script_hashes = {"'sha256-A'"};
  // "/html" ends in "html" but not ".html", so it gets no header. "/other.html" has no entry in
  // the index yet still gets one.
  for (const char* path : {"/assets/index-x.js", "/assets/index-x.css", "/brand/a.gif", "/html"}) {
    EXPECT_EQ(policy_header_for(path, "script-src 'self'", index), std::nullopt) << path;
  }
  EXPECT_TRUE(policy_header_for("/other.html", "script-src 'self'", index).has_value());
}

}  // namespace
}  // namespace corvane
