/*
 * Parses http and https URLs through libcurl's URL API into components, with the host in lower
 * case and the default port left empty. Also compiles allow-list patterns into one glob per
 * component. A pattern host shaped like a dotted IPv4 address is matched octet by octet; every
 * other host and component goes through glob_match. parse_url and UrlPattern::matches meet only
 * through UrlParts.
 */
#include "url/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "url/glob.hpp"

namespace corvane {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The URL Standard trims leading and trailing C0 controls and spaces before parsing.
std::string_view trim_controls(std::string_view url) {
  // Every byte at or below 0x20 counts here, that is the C0 controls and space.
  const auto is_control = [](unsigned char c) { return c <= 0x20; };
  while (!url.empty() && is_control(url.front())) url.remove_prefix(1);
  while (!url.empty() && is_control(url.back())) url.remove_suffix(1);
  return url;
}

// Splits on every dot and keeps empty labels: "a..b" gives three labels, and "" gives one empty
// label.
std::vector<std::string_view> labels(std::string_view host) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const auto dot = host.find('.', start);
    out.push_back(host.substr(start, dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

bool is_octet(std::string_view label) {
  // A label has at most three digits, so stoi cannot overflow; "256" still fails the 255 bound.
  if (label.empty() || label.size() > 3 || !std::ranges::all_of(label, ::isdigit)) return false;
  return std::stoi(std::string(label)) <= 255;
}

// Four labels, each an octet or "*": a pattern for IPv4 addresses only.
bool is_address_pattern(std::string_view host) {
  const auto parts = labels(host);
  return parts.size() == 4 &&
         std::ranges::all_of(parts, [](auto label) { return label == "*" || is_octet(label); });
}

// Each "*" stands for one octet, so a host name such as 192.168.1.example.net, which could
// resolve anywhere, never passes for a device address.
bool address_matches(std::string_view pattern, std::string_view host) {
  const auto want = labels(pattern);
  const auto have = labels(host);
  // The host must itself be four octets. A wanted label other than "*" must equal the host's label
  // as text, so a pattern "010" never matches a host label "10".
  if (have.size() != 4 || !std::ranges::all_of(have, is_octet)) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (want[i] != "*" && want[i] != have[i]) return false;
  }
  return true;
}

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

std::string get_part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  // Any error yields an empty string, including a part that is simply absent, such as a missing
  // query.
  if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view url) {
  url = trim_controls(url);
  const auto colon = url.find(':');
  // A colon at position zero means an empty scheme. The first character must be a letter; the rest
  // must be letters, digits, '+', '-' or '.'.
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const auto scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
  const bool valid = std::ranges::all_of(
      scheme, [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
  if (!valid) return std::nullopt;
  return lower(scheme);
}

ParsedUrl parse_url(std::string_view url) {
  const CurlUrl handle(curl_url());
  if (!handle) return {std::nullopt, "out of memory"};
  const std::string text(trim_controls(url));
  if (const auto rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return {std::nullopt, curl_url_strerror(rc)};
  }
  UrlParts parts;
  // The lowered host is written back so that the href read at the end carries it too.
  parts.host = lower(get_part(handle.get(), CURLUPART_HOST));
  curl_url_set(handle.get(), CURLUPART_HOST, parts.host.c_str(), 0);
  parts.scheme = get_part(handle.get(), CURLUPART_SCHEME);
  // With CURLU_NO_DEFAULT_PORT, an explicit ":443" on https comes back empty, which is what a
  // pattern naming no port requires.
  parts.port = get_part(handle.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  parts.path = get_part(handle.get(), CURLUPART_PATH);
  if (parts.path.empty()) parts.path = "/";
  parts.query = get_part(handle.get(), CURLUPART_QUERY);
  parts.fragment = get_part(handle.get(), CURLUPART_FRAGMENT);
  parts.href = get_part(handle.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  return {std::move(parts), {}};
}

std::optional<UrlPattern> UrlPattern::compile(std::string_view text) {
  const auto separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  UrlPattern pattern;
  pattern.scheme_ = lower(text.substr(0, separator));
  auto rest = text.substr(separator + 3);

  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    if (hash + 1 < rest.size()) pattern.fragment_ = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const auto query = rest.find('?'); query != std::string_view::npos) {
    if (query + 1 < rest.size()) pattern.query_ = rest.substr(query + 1);
    rest = rest.substr(0, query);
  }
  const auto path_start = rest.find('/');
  const auto authority = rest.substr(0, path_start);
  const auto path =
      path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
  pattern.path_ = (path.empty() || path == "/") ? "*" : std::string(path);

  // Authorities with userinfo or a bracketed IPv6 host are refused outright.
  if (authority.empty() || authority.find_first_of("@[]") != std::string_view::npos) {
    return std::nullopt;
  }
  const auto colon = authority.rfind(':');
  // rfind takes the last colon. With no colon, substr(0, npos) keeps the whole authority as the
  // host and the port stays empty.
  pattern.host_ = lower(authority.substr(0, colon));
  if (colon != std::string_view::npos) pattern.port_ = authority.substr(colon + 1);
  if (pattern.host_.empty()) return std::nullopt;
  return pattern;
}

bool UrlPattern::matches(const UrlParts& url) const {
  // A pattern without a port admits the default port only, which the parsed URL leaves empty.
  const bool port_ok = port_.empty() ? url.port.empty() : glob_match(port_, url.port);
  const bool host_ok =
      is_address_pattern(host_) ? address_matches(host_, url.host) : glob_match(host_, url.host);
  return port_ok && host_ok && glob_match(scheme_, url.scheme) && glob_match(path_, url.path) &&
         glob_match(query_, url.query) && glob_match(fragment_, url.fragment);
}

}  // namespace corvane
