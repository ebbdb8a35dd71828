/*
 * ASCII-only case-insensitive comparison and whitespace trimming; neither function copies text.
 */
#include "url/ascii.hpp"

#include <algorithm>
#include <cctype>

namespace corvane {

bool iequals(std::string_view a, std::string_view b) {
  // ranges::equal also returns false on differing lengths, and the cast to unsigned char keeps
  // bytes above 0x7F from reaching tolower as negative values.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trim(std::string_view text, std::string_view whitespace) {
  const auto first = text.find_first_not_of(whitespace);
  if (first == std::string_view::npos) return {};
  // Example: "  ab " gives first 2 and last 3, so substr(2, 2) is "ab".
  return text.substr(first, text.find_last_not_of(whitespace) - first + 1);
}

}  // namespace corvane
