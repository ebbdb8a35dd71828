#pragma once
// Percent-decoding as the URL Standard does it: a "%" not followed by two hex digits stays as is.

#include <string>
#include <string_view>

namespace corvane {

std::string percent_decode(std::string_view text);

}  // namespace corvane
