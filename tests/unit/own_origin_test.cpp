#include "shell/own_origin.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/app_config.hpp"
#include "config/settings.hpp"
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
  const std::string device(config::kDeviceHost);
  EXPECT_EQ(*answer.policy,
            "default-src 'self'; script-src 'self' " + hash +
                "; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data: blob: http://" +
                device +
                " http://192.168.4.1 http://*.local; connect-src ipc: http://localhost 'self' "
                "https: http: ws://127.0.0.1:5173");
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
