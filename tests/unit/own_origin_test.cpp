#include "shell/own_origin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "config/permissions.hpp"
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
  // The configured policy with the hash; what that admits is the next test's.
  const std::string_view script_src = "script-src 'self'";
  std::string expected = config::content_security_policy();
  expected.insert(expected.find(script_src) + script_src.size(), " " + hash);
  EXPECT_EQ(*answer.policy, expected);
}

// A directive's sources in the served header; default-src stands in for a directive it lacks.
std::vector<std::string> sources_of(const std::string& policy, std::string_view directive) {
  std::map<std::string, std::vector<std::string>, std::less<>> directives;
  std::istringstream parts(policy);
  for (std::string part; std::getline(parts, part, ';');) {
    std::istringstream words(part);
    std::string name;
    words >> name;
    for (std::string word; words >> word;) directives[name].push_back(word);
  }
  const auto found = directives.find(directive);
  return found != directives.end() ? found->second : directives["default-src"];
}

// Whether a source list admits `source`: a keyword or hash admits itself, 'self' the program's
// own origin, a scheme ("http:") its URLs, a host source its host (a leading "*." any below it).
bool admits(const std::vector<std::string>& sources, std::string_view source) {
  const std::string_view scheme = source.substr(0, source.find(':') + 1);
  std::string_view host = source.substr(std::min(source.size(), scheme.size() + 2));
  host = host.substr(0, host.find('/'));
  return std::any_of(sources.begin(), sources.end(), [&](const std::string& allowed) {
    if (allowed == source || allowed == scheme) return true;
    if (allowed == "'self'") return source.starts_with(std::string(config::kOwnOrigin) + "/");
    const std::string prefix = std::string(scheme) + "//";
    if (!allowed.starts_with(prefix)) return false;
    const std::string_view pattern = std::string_view(allowed).substr(prefix.size());
    return pattern == host || (pattern.starts_with("*.") && host.ends_with(pattern.substr(1)));
  });
}

struct Admission {
  std::string_view directive;
  std::string source;  // a URL, or a keyword or hash as a policy writes it
  bool admitted;
};

// What the served page may run, load and reach: its own module by hash and its own files, the
// device's images and answers; no inline or foreign script, no foreign image or frame.
TEST_F(OwnOrigin, ThePageHeaderAdmitsTheOwnScriptsAndTheDevicesAndNothingElse) {
  const OwnAnswer answer = answer_own_request("/index.html", *config_);
  ASSERT_TRUE(answer.policy.has_value());
  const std::string own(config::kOwnOrigin);
  const std::string device = "http://" + std::string(config::kDeviceHost);
  const std::string access_point = "http://" + std::string(config::kAccessPointHost);
  const std::vector<Admission> table = {
      {"script-src", config_->index.script_hashes.at(0), true},
      {"script-src", own + "/assets/index.js", true},
      {"script-src", "'unsafe-inline'", false},
      {"script-src", "'unsafe-eval'", false},
      {"script-src", "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='", false},
      {"script-src", device + "/card.js", false},
      {"script-src", "https://cdn.example/lib.js", false},
      {"connect-src", device + "/api/v1/device", true},
      {"connect-src", access_point + "/api/v1/device", true},
      {"connect-src", own + std::string(config::kIpcPath) + "http_send", true},
      {"connect-src", "ws://other.example/socket", false},
      {"img-src", device + "/logo.png", true},
      {"img-src", access_point + "/logo.png", true},
      {"img-src", "http://corvane-2.local/logo.png", true},
      {"img-src", "https://tracker.example/pixel.gif", false},
      {"style-src", "'unsafe-inline'", true},
      {"frame-src", own + "/index.html", true},
      {"frame-src", "https://other.example/", false},
      {"object-src", "https://other.example/plugin.swf", false},
      {"font-src", "https://fonts.example/face.woff2", false},
  };
  for (const auto& [directive, source, admitted] : table) {
    EXPECT_EQ(admits(sources_of(*answer.policy, directive), source), admitted)
        << directive << " " << source;
  }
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
