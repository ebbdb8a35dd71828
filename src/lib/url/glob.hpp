#pragma once
// Whole-text glob matching where "*" matches any run of characters, "/" and "." included.
// Every other character matches itself, letter case counting.

#include <string_view>

namespace corvane {

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace corvane
