#pragma once
// URL parsing for the HTTP allow-list: normalisation through libcurl's URL API and a matcher for
// the allow-list's URL patterns, compared component by component.

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The scheme of an absolute URL, lower case; nullopt when the text starts with none.
std::optional<std::string> url_scheme(std::string_view url);

// An http or https URL split into the components a pattern is matched against.
struct UrlParts {
  std::string scheme;
  std::string host;  // lower case, an IPv4 address in dotted decimal
  std::string port;  // empty for the scheme's default port
  std::string path;  // "/" when empty
  std::string query;
  std::string fragment;
  std::string href;  // the whole URL, written from the components above
};

struct ParsedUrl {
  std::optional<UrlParts> parts;
  std::string error;  // libcurl's description when parsing failed
};

ParsedUrl parse_url(std::string_view url);

// A URL pattern given as a constructor string "<scheme>://<host>[:<port>][<path>][?..][#..]".
// "*" matches any text within its component; a pattern naming no port admits only the default
// port; a path left out or given as "/" and a search or hash left out or empty match anything.
class UrlPattern {
 public:
  // nullopt for a text that is not of the form above.
  static std::optional<UrlPattern> compile(std::string_view text);
  bool matches(const UrlParts& url) const;

 private:
  std::string scheme_, host_, port_, path_, query_ = "*", fragment_ = "*";
};

}  // namespace corvane
