#pragma once
// The permission set as data: which host commands the page may call, and the scopes that confine
// the commands reaching outside the program. Built once per run and never changed afterwards.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::config {

// The origin of the page that the host serves from its embedded files, and its two parts.
inline constexpr std::string_view kOwnOrigin = "corvane://localhost";
inline constexpr std::string_view kOwnScheme = kOwnOrigin.substr(0, kOwnOrigin.find(':'));
inline constexpr std::string_view kOwnHost = kOwnOrigin.substr(kOwnScheme.size() + 3);
// The label of the program's one window.
inline constexpr std::string_view kMainWindow = "main";

// One grant of a command: the calling page's origin and window must match.
struct GrantRecord {
  std::string origin;
  std::vector<std::string> window_labels;   // glob patterns
  std::vector<std::string> webview_labels;  // glob patterns
  std::optional<std::uint64_t> command_scope;
};

// A scope entry of the HTTP client and the link opener: a pattern for the whole URL.
struct ScopeEntry {
  std::string url;
};

struct Scope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

// Services with a global scope of their own.
enum class ScopeOwner { FileSystem, LinkOpener };

struct PermissionSet {
  std::map<std::string, std::vector<GrantRecord>, std::less<>> grants;
  std::map<std::string, std::vector<GrantRecord>, std::less<>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<ScopeOwner, Scope> global_scopes;
};

// Scope numbers of the five HTTP commands; only the first is ever tested against a URL.
inline constexpr std::uint64_t kHttpRequestScope = 1;

PermissionSet build_permission_set();

}  // namespace corvane::config
