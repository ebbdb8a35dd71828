/*
 * Assembles the built-in configuration from compile-time constants: identity, the one window, a
 * content security policy with its host placeholders filled in, build paths, a 32 by 32 icon,
 * package data with a parsed version, and the permission set. build_context_on_thread runs
 * build_app_context by default, so an exception thrown here, such as one for a malformed version
 * constant, ends start-up with exit code 101.
 */
#include "config/app_config.hpp"

#include <charconv>
#include <stdexcept>
#include <utility>

#include "config/settings.hpp"

namespace corvane::config {
namespace {

unsigned parse_number(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "0" passes but "07" is refused; an empty part, a non-digit, trailing text or a value too large
  // for unsigned also throws.
  const bool leading_zero = text.size() > 1 && text.front() == '0';
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || leading_zero) {
    throw std::invalid_argument("invalid version number: " + std::string(text));
  }
  return value;
}

void replace_all(std::string& text, std::string_view name, std::string_view value) {
  // The search resumes just past the inserted value, so a value that itself contains the
  // placeholder name is not expanded again and the loop ends.
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
    text.replace(at, name.size(), value);
}

Identity identity() {
  return {"Corvane Studio", std::string(kVersion), "com.quillmarsh.corvanestudio",
          std::string(kAuthorName),
          "Create, optimize, back up, and deploy Corvane wireless profiles locally."};
}

WindowRecord main_window() {
  WindowRecord window;
  window.label = std::string(kMainWindow);
  window.url = "index.html";
  window.title = "Corvane Studio";
  window.width = 1280;
  window.height = 820;
  window.min_width = 1040;
  window.min_height = 680;
  window.center = true;
  return window;
}

}  // namespace

std::string content_security_policy() {
  std::string policy;
  for (const std::string_view directive : kPolicyDirectives) {
    policy += (policy.empty() ? "" : "; ") + std::string(directive);
  }
  for (const auto& [name, value] : {std::pair{"{deviceHost}", kDeviceHost},
                                    {"{accessPointHost}", kAccessPointHost},
                                    {"{ipcHost}", kIpcHost},
                                    {"{devServerHost}", kDevServerHost}}) {
    replace_all(policy, name, value);
  }
  return policy;
}

SemanticVersion parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // Build metadata is cut off before the pre-release, so a dash inside it stays there:
  // "1.2.3-rc.1+b-7" gives build "b-7", pre "rc.1" and core "1.2.3".
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = text.substr(plus + 1);
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  const auto first = text.find('.');
  const auto second = text.find('.', first == std::string_view::npos ? first : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) {
    throw std::invalid_argument("invalid version: " + std::string(text));
  }
  version.major = parse_number(text.substr(0, first));
  version.minor = parse_number(text.substr(first + 1, second - first - 1));
  version.patch = parse_number(text.substr(second + 1));
  return version;
}

BuiltConfig build_app_context(EmbeddedIndex index) {
  const Identity id = identity();
  AppConfig config{id,
                   main_window(),
                   {content_security_policy()},
                   {"../frontend/dist", std::string(kDevServerUrl), {"icons/icon.png"}}};
  PackageInfo package{id.product_name, parse_semantic_version(id.version), id.authors,
                      id.description};
  return {std::move(config),
          std::move(index),
          {window_icon_pixels(), 32, 32},
          std::move(package),
          build_permission_set()};
}

}  // namespace corvane::config
