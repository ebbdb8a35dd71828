/*
 * Implements the authority's checks. Command grants are looked up by name and matched on origin
 * and window glob. HTTP URLs are tested against deny and allow patterns compiled once at
 * construction. Links are matched by glob against the link opener's scope. File paths are tested
 * against what the dialogs recorded, behind a mutex because dialogs write them and file commands
 * read them from another thread.
 */
#include "bridge/authority.hpp"

#include <algorithm>
#include <utility>

#include "url/ascii.hpp"
#include "url/glob.hpp"

namespace corvane {
namespace {

constexpr std::string_view kCvnEnding = ".cvn";

bool ends_with_cvn(std::string_view path) {
  if (path.size() < kCvnEnding.size()) return false;
  return iequals(path.substr(path.size() - kCvnEnding.size()), kCvnEnding);
}

// Only the origin and the window labels are tested; a record's webview labels and command scope
// play no part, and a record with no window patterns admits nothing.
bool record_admits(const config::GrantRecord& record, std::string_view window_label,
                   std::string_view origin) {
  return record.origin == origin &&
         std::ranges::any_of(record.window_labels, [&](const std::string& pattern) {
           return glob_match(pattern, window_label);
         });
}

bool any_record_admits(
    const std::map<std::string, std::vector<config::GrantRecord>, std::less<>>& table,
    std::string_view command, std::string_view window_label, std::string_view origin) {
  // The std::less<> comparator lets the string_view command be looked up without building a
  // string.
  const auto found = table.find(command);
  return found != table.end() &&
         std::ranges::any_of(found->second, [&](const config::GrantRecord& record) {
           return record_admits(record, window_label, origin);
         });
}

std::vector<UrlPattern> compile_all(const std::vector<config::ScopeEntry>& entries) {
  std::vector<UrlPattern> patterns;
  for (const auto& entry : entries) {
    // An entry that does not compile can never match, so it is left out.
    if (auto pattern = UrlPattern::compile(entry.url)) patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

bool any_matches(const std::vector<UrlPattern>& patterns, const UrlParts& url) {
  return std::ranges::any_of(patterns, [&](const UrlPattern& p) { return p.matches(url); });
}

bool any_glob(const std::vector<config::ScopeEntry>& entries, std::string_view text) {
  return std::ranges::any_of(
      entries, [&](const config::ScopeEntry& entry) { return glob_match(entry.url, text); });
}

}  // namespace

void FileScope::admit(PickKind kind, const std::string& path) {
  const std::scoped_lock lock(mutex_);
  picked_[path].insert(kind);
}

// Takes no lock: every caller already holds mutex_, which is not recursive and would deadlock if
// locked twice.
bool FileScope::picked(PickKind kind, const std::string& path) const {
  const auto found = picked_.find(path);
  return found != picked_.end() && found->second.contains(kind);
}

bool FileScope::picked_as_is(PickKind kind, const std::string& path) const {
  const std::scoped_lock lock(mutex_);
  return picked(kind, path);
}

std::optional<std::string> FileScope::check(FileCommand command, const std::string& path) const {
  const std::scoped_lock lock(mutex_);
  bool admitted = false;
  switch (command) {
    case FileCommand::Read:
      // Reading accepts a path picked in either dialog; a size query accepts only one picked to
      // open.
      admitted = picked(PickKind::Open, path) || picked(PickKind::Save, path);
      break;
    case FileCommand::Size:
      admitted = picked(PickKind::Open, path);
      break;
    case FileCommand::WriteText: {
      // The page adds ".cvn" to a saved name that lacks it; that name is the user's choice too.
      const std::string_view without(path.data(),
                                     path.size() - std::min(path.size(), kCvnEnding.size()));
      // With "/d/card" picked to save, writing "/d/card.cvn" is admitted. Writing "/d/x.cvn.cvn"
      // with "/d/x.cvn" picked is not, since the page adds the ending only to a name lacking it.
      admitted =
          picked(PickKind::Save, path) || (path.ends_with(kCvnEnding) && !ends_with_cvn(without) &&
                                           picked(PickKind::Save, std::string(without)));
      break;
    }
  }
  if (admitted) return std::nullopt;
  return "forbidden path: " + path;
}

// permissions_ is declared before the pattern lists, so it is already moved in when they are
// compiled. operator[] adds an empty scope when none is configured, which leaves the allow list
// empty and refuses every network URL.
Authority::Authority(config::PermissionSet permissions)
    : permissions_(std::move(permissions)),
      http_allow_(compile_all(permissions_.command_scopes[config::kHttpRequestScope].allow)),
      http_deny_(compile_all(permissions_.command_scopes[config::kHttpRequestScope].deny)) {}

std::optional<std::string> Authority::check_command(std::string_view command,
                                                    std::string_view window_label,
                                                    std::string_view origin) const {
  // A matching denial wins over any grant, and both cases give the same refusal text.
  const bool denied = any_record_admits(permissions_.denied, command, window_label, origin);
  if (!denied && any_record_admits(permissions_.grants, command, window_label, origin)) {
    return std::nullopt;
  }
  return "Command " + std::string(command) + " not allowed by ACL";
}

HttpUrlCheck Authority::check_http_url(std::string_view url) const {
  const auto scheme = url_scheme(url);
  // Data URLs bypass the scope test and are passed on as given.
  if (scheme == "data") return {HttpUrlCheck::Kind::Data, std::string(url)};
  if (scheme && *scheme != "http" && *scheme != "https") {
    return {HttpUrlCheck::Kind::Refused, "scheme " + *scheme + " not supported"};
  }
  const auto parsed = parse_url(url);
  if (!parsed.parts) {
    return {HttpUrlCheck::Kind::Refused, "invalid url (" + std::string(url) + "): " + parsed.error};
  }
  const auto& parts = *parsed.parts;
  // Deny patterns are tested first, so a URL on both lists is refused.
  if (!any_matches(http_deny_, parts) && any_matches(http_allow_, parts)) {
    return {HttpUrlCheck::Kind::Network, parts.href};
  }
  return {HttpUrlCheck::Kind::Refused, "url not allowed on the configured scope: " + parts.href};
}

std::optional<std::string> Authority::check_link(std::string_view url,
                                                 const std::optional<std::string>& program) const {
  const auto found = permissions_.global_scopes.find(config::ScopeOwner::LinkOpener);
  // No entry names a program, so a call that names one matches none of them.
  if (!program && found != permissions_.global_scopes.end() && !any_glob(found->second.deny, url) &&
      any_glob(found->second.allow, url)) {
    return std::nullopt;
  }
  return "Not allowed to open url " + std::string(url);
}

}  // namespace corvane
