#include "shell/own_origin.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "test_support.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class OwnOrigin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    config_ = new config::BuiltConfig(config::build_app_context(make_embedded_index()));
  }
  static void TearDownTestSuite() { delete config_; }
  static config::BuiltConfig* config_;
};
config::BuiltConfig* OwnOrigin::config_ = nullptr;

TEST_F(OwnOrigin, AnswersEveryIndexedPathWithItsTypeAndUnpackedBytes) {
  for (const auto& [path, file] : config_->index.files) {
    SCOPED_TRACE(path);
    const OwnAnswer answer = answer_own_request(path, *config_);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.mime, file.mime);
    EXPECT_EQ(answer.body, testing::read_bytes(fs::path(CORVANE_DIST_DIR) / path.substr(1)));
    EXPECT_EQ(answer.policy.has_value(), path == "/index.html");
  }
}

TEST_F(OwnOrigin, ServesThePageWithThePolicyAndTheModuleHash) {
  const OwnAnswer answer = answer_own_request("/index.html", *config_);
  ASSERT_TRUE(answer.policy.has_value());
  const std::string& hash = config_->index.script_hashes.at(0);
  // The configured policy (its text is pinned by the configuration's own test) with the hash.
  const std::string_view script_src = "script-src 'self'";
  std::string expected = config::content_security_policy();
  expected.insert(expected.find(script_src) + script_src.size(), " " + hash);
  EXPECT_EQ(*answer.policy, expected);
}

TEST_F(OwnOrigin, UnknownPathsAreNotFound) {
  for (const char* path : {"/", "/index.htm", "/assets/missing.js", "/brand/", "/../index.html"}) {
    const OwnAnswer answer = answer_own_request(path, *config_);
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_FALSE(answer.policy.has_value()) << path;
  }
}

}  // namespace
}  // namespace corvane
