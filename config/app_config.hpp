#pragma once
// The program's built-in configuration: identity, its one window, the content security policy and
// the security and build settings. Fixed at build time; nothing is read at run time.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.hpp"
#include "embedded/embedded_index.hpp"

namespace corvane::config {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string authors;
  std::string description;
};

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  std::string pre;
  std::string build;
  bool operator==(const SemanticVersion&) const = default;
};

// The fields the program sets; every other field of the shell's window keeps its default.
struct WindowRecord {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
};

struct SecuritySettings {
  std::string csp;
};

struct BuildSettings {
  std::string frontend_dist;
  std::string dev_url;  // named by the configuration; the program serves its embedded files only
  std::vector<std::string> icons;
};

struct WindowIcon {
  std::span<const std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

struct PackageInfo {
  std::string product_name;
  SemanticVersion version;
  std::string authors;
  std::string description;
};

struct AppConfig {
  Identity identity;
  WindowRecord window;
  SecuritySettings security;
  BuildSettings build;
};

struct BuiltConfig {
  AppConfig config;
  EmbeddedIndex index;
  WindowIcon icon;
  PackageInfo package;
  PermissionSet permissions;
};

// The command bridge's endpoint: a reserved path of the program's own origin, so that 'self'
// admits it in the page's policy and in the served one alike.
inline constexpr std::string_view kIpcHost = kOwnHost;
inline constexpr std::string_view kIpcPath = "/.ipc/";

std::string content_security_policy();
SemanticVersion parse_semantic_version(std::string_view text);  // throws on a malformed version

// Builds the whole configuration from constants; takes the index and moves it into the result.
BuiltConfig build_app_context(EmbeddedIndex index);

// The window icon as raw RGBA pixels, generated at build time.
std::span<const std::uint8_t> window_icon_pixels();

}  // namespace corvane::config
