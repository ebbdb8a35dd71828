/*
 * Answers a path on the program's own origin from the embedded file index: 404 with a plain-text
 * body when the path is absent, 500 with no body when unpacking fails, otherwise 200 with the
 * unpacked file.
 */
#include "shell/own_origin.hpp"

#include <utility>

#include "shell/csp_header.hpp"

namespace corvane {

OwnAnswer answer_own_request(std::string_view path, const config::BuiltConfig& config) {
  const auto found = config.index.files.find(path);
  if (found == config.index.files.end()) {
    const std::string_view text = "Not found";
    return {404, "Not Found", "text/plain", {text.begin(), text.end()}, std::nullopt};
  }
  auto bytes = unpack(found->second);
  if (!bytes) return {500, "Internal Server Error", "text/plain", {}, std::nullopt};
  // The MIME type comes from the index entry, and the policy is whatever policy_header_for gives
  // for this path under the configured CSP.
  return {200, "OK", std::string(found->second.mime), std::move(*bytes),
          policy_header_for(path, config.config.security.csp, config.index)};
}

}  // namespace corvane
