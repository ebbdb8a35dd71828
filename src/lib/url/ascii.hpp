#pragma once
// Letter case and whitespace as the web's standards compare and strip them: ASCII only.

#include <string_view>

namespace corvane {

// The ASCII whitespace of data: URLs and base64; HTTP's own has no form feed.
inline constexpr std::string_view kAsciiWhitespace = " \t\n\f\r";
inline constexpr std::string_view kHttpWhitespace = " \t\n\r";

// Equal but for the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b);

// `text` without the characters of `whitespace` at either end.
std::string_view trim(std::string_view text, std::string_view whitespace);

}  // namespace corvane
