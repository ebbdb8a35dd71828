#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace corvane::config {
namespace {

// The name, version and window the program opens with are shown by the desktop start-up test
// on the real window (title, size, centring, minimum size, the driver's browserName and
// browserVersion); only what the record derives is checked here.
TEST(AppConfig, ThePackageVersionIsTheIdentitysVersionParsed) {
  const BuiltConfig built = build_app_context({});
  EXPECT_EQ(built.package.version, parse_semantic_version(built.config.identity.version));
  EXPECT_EQ(built.package.product_name, built.config.identity.product_name);
}

TEST(AppConfig, TheWindowIconIsDecodedOpaque) {
  const BuiltConfig built = build_app_context({});
  ASSERT_EQ(built.icon.rgba.size(), 4096u);
  EXPECT_EQ(std::pair(built.icon.width, built.icon.height), std::pair(32, 32));
  for (std::size_t alpha = 3; alpha < built.icon.rgba.size(); alpha += 4) {
    ASSERT_EQ(built.icon.rgba[alpha], 255) << "pixel " << alpha / 4 << " is not opaque";
  }
}

TEST(AppConfig, SemanticVersions) {
  EXPECT_EQ(parse_semantic_version("10.0.3-rc.1+build.5"),
            (SemanticVersion{10, 0, 3, "rc.1", "build.5"}));
  for (const char* bad : {"", "1.2", "1.2.x", "01.2.2", "1..2", "1.2.2.", "-1.2.2", "1.2.2 "}) {
    EXPECT_THROW(parse_semantic_version(bad), std::invalid_argument) << '"' << bad << '"';
  }
}

}  // namespace
}  // namespace corvane::config
