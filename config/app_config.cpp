#include "config/app_config.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <stdexcept>
#include <utility>

#include "config/settings.hpp"

namespace corvane::config {
namespace {

unsigned parse_number(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool leading_zero = text.size() > 1 && text.front() == '0';
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || leading_zero) {
    throw std::invalid_argument("invalid version number: " + std::string(text));
  }
  return value;
}

std::string url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

Identity identity() {
  return {"Corvane Studio", "1.2.2", "com.quillmarsh.corvanestudio", "Tandora",
          "Create, optimize, back up, and deploy Corvane wireless profiles locally."};
}

WindowRecord main_window() {
  WindowRecord window;
  window.label = "main";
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
  const std::string device = std::string(kDeviceHost);
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' asset: data: blob: http://" +
         device + " http://192.168.4.1 http://*.local; connect-src ipc: http://" +
         std::string(kIpcHost) + " 'self' https: http: ws://127.0.0.1:5173";
}

SemanticVersion parse_semantic_version(std::string_view text) {
  SemanticVersion version;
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

ParsedUrl parse_url(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
    throw std::invalid_argument("invalid URL: " + std::string(text));
  }
  return {url_part(url.get(), CURLUPART_SCHEME), url_part(url.get(), CURLUPART_HOST),
          url_part(url.get(), CURLUPART_PORT), url_part(url.get(), CURLUPART_PATH)};
}

BuiltConfig build_app_context(EmbeddedIndex index) {
  const Identity id = identity();
  AppConfig config{id,
                   main_window(),
                   {content_security_policy()},
                   {"../frontend/dist", parse_url(kDevServerUrl), {"icons/icon.png"}}};
  PackageInfo package{id.product_name, parse_semantic_version(id.version), id.authors,
                      id.description};
  return {std::move(config),
          std::move(index),
          {window_icon_pixels(), 32, 32},
          std::move(package),
          build_permission_set()};
}

}  // namespace corvane::config
