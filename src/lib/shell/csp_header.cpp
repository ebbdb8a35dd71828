/*
 * Builds the Content-Security-Policy of an HTML path. The configured policy is split into
 * directives at semicolons and into words at whitespace. The global hashes and this page's inline
 * script hashes are then added to script-src, and the directives are joined back with "; ".
 * Directives and sources keep their order, and new ones are appended.
 */
#include "shell/csp_header.hpp"

#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

namespace corvane {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  // The loop reaches start == size, so the last segment is read. A trailing ';' yields one empty
  // segment, and segments such as those from ";;" are dropped below.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto words = split_words(policy.substr(start, end - start));
    if (!words.empty()) {
      // The first word is the name and the rest are its sources. For example, "script-src 'self'
      // a.js" gives name script-src with two sources.
      directives.push_back({words.front(), {std::next(words.begin()), words.end()}});
    }
    start = end + 1;
  }
  return directives;
}

// Hashes are only useful beside 'self': a directive that gains hashes keeps or gains 'self'.
void add_hashes(std::vector<Directive>& directives, const std::string& name,
                const std::vector<std::string>& hashes) {
  if (hashes.empty()) return;
  // Names compare exactly, and only the first directive with that name gets the hashes.
  auto found = std::find_if(directives.begin(), directives.end(),
                            [&](const Directive& d) { return d.name == name; });
  if (found == directives.end()) {
    // With no script-src in the policy, a new one is appended at the end, holding 'self' and the
    // hashes.
    directives.push_back({name, {}});
    found = std::prev(directives.end());
  }
  auto& sources = found->sources;
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
    // 'self' goes in front of any existing sources and is never duplicated.
    sources.insert(sources.begin(), "'self'");
  }
  sources.insert(sources.end(), hashes.begin(), hashes.end());
}

std::string write_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) out += " " + source;
  }
  return out;
}

}  // namespace

std::optional<std::string> policy_header_for(std::string_view path, std::string_view policy,
                                             const EmbeddedIndex& index) {
  if (!path.ends_with(".html")) return std::nullopt;
  // The hashes for every page come first, then those listed for this exact path.
  std::vector<std::string> script_hashes = index.script_hashes;
  if (auto page = index.inline_script_hashes.find(path); page != index.inline_script_hashes.end()) {
    script_hashes.insert(script_hashes.end(), page->second.begin(), page->second.end());
  }
  auto directives = parse_policy(policy);
  add_hashes(directives, "script-src", script_hashes);
  return write_policy(directives);
}

}  // namespace corvane
