#pragma once
// What the program's own origin answers for a path: the embedded file, unpacked, with its type and,
// for HTML pages, the policy header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"

namespace corvane {

struct OwnAnswer {
  int status = 200;
  std::string reason;
  std::string mime;
  std::vector<std::uint8_t> body;
  std::optional<std::string> policy;  // the Content-Security-Policy header, HTML only
};

OwnAnswer answer_own_request(std::string_view path, const config::BuiltConfig& config);

}  // namespace corvane
