#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "config/settings.hpp"

namespace corvane::config {
namespace {

TEST(AppConfig, IdentityAndPackageInformation) {
  const BuiltConfig built = build_app_context({});
  const Identity& id = built.config.identity;
  EXPECT_EQ(id.product_name, "Corvane Studio");
  EXPECT_EQ(id.version, "1.2.2");
  EXPECT_EQ(id.identifier, "com.quillmarsh.corvanestudio");
  EXPECT_EQ(id.authors, "Tandora");
  EXPECT_EQ(id.description,
            "Create, optimize, back up, and deploy Corvane wireless profiles locally.");
  EXPECT_EQ(built.package.version, (SemanticVersion{1, 2, 2, "", ""}));
  EXPECT_EQ(built.package.product_name, id.product_name);
}

TEST(AppConfig, TheOneWindow) {
  const WindowRecord window = build_app_context({}).config.window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Corvane Studio");
  EXPECT_EQ(std::pair(window.width, window.height), std::pair(1280, 820));
  EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(1040, 680));
  EXPECT_TRUE(window.center);
  EXPECT_TRUE(window.resizable);
  EXPECT_TRUE(window.decorations);
  EXPECT_FALSE(window.incognito);
}

TEST(AppConfig, PolicyHasFiveDirectivesInOrder) {
  const std::string device(kDeviceHost);
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' asset: data: blob: http://" +
                device +
                " http://192.168.4.1 http://*.local; "
                "connect-src ipc: http://localhost 'self' https: http: ws://127.0.0.1:5173");
}

TEST(AppConfig, BuildSettingsAndWindowIcon) {
  const BuiltConfig built = build_app_context({});
  EXPECT_EQ(built.config.build.frontend_dist, "../frontend/dist");
  EXPECT_EQ(built.config.build.dev_url.host, "127.0.0.1");
  EXPECT_EQ(built.config.build.dev_url.port, "5173");
  EXPECT_EQ(built.config.build.icons, std::vector<std::string>{"icons/icon.png"});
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

TEST(AppConfig, UrlsMustParse) {
  EXPECT_EQ(parse_url("http://127.0.0.1:5173/").path, "/");
  for (const char* bad : {"", "not a url", "http://"}) {
    EXPECT_THROW(parse_url(bad), std::invalid_argument) << '"' << bad << '"';
  }
}

}  // namespace
}  // namespace corvane::config
