#pragma once
// The policy header of an HTML answer: the configured policy with the page's script hashes
// added to script-src.

#include <optional>
#include <string>
#include <string_view>

#include "embedded/embedded_index.hpp"

namespace corvane {

// The Content-Security-Policy value for `path`, or nothing when the path is not an HTML page.
std::optional<std::string> policy_header_for(std::string_view path, std::string_view policy,
                                             const EmbeddedIndex& index);

}  // namespace corvane
