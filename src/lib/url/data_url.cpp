/*
 * Decodes a data: URL into a MIME type and bytes. The scheme is matched in any case, the fragment
 * is dropped, the body is percent-decoded and, when the type ends in a base64 parameter, also
 * base64-decoded. A missing comma or bad base64 yields nullopt.
 */
#include "url/data_url.hpp"

#include <algorithm>

#include "url/ascii.hpp"
#include "url/percent.hpp"

namespace corvane {
namespace {

// Maps the standard base64 alphabet to 6-bit values. '=' and every other character give -1, which
// makes the caller refuse the text.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The web platform's forgiving base64 decode.
std::optional<std::vector<std::uint8_t>> forgiving_base64(std::string_view text) {
  std::string data;
  std::ranges::copy_if(text, std::back_inserter(data),
                       [](char c) { return kAsciiWhitespace.find(c) == std::string_view::npos; });
  // Padding is stripped only when the whole length is a multiple of four. An '=' anywhere else
  // stays and is refused as a non-alphabet character.
  if (data.size() % 4 == 0 && data.ends_with("==")) {
    data.resize(data.size() - 2);
  } else if (data.size() % 4 == 0 && data.ends_with('=')) {
    data.pop_back();
  }
  // A remainder of one character holds only 6 bits, too few for a byte, so such lengths are
  // refused. Example: 6 characters give 36 bits, which is four bytes with 4 bits left unused.
  if (data.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : data) {
    const int value = base64_value(c);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

std::optional<DataUrlBody> decode_data_url(std::string_view url) {
  constexpr std::string_view kScheme = "data:";
  url = trim(url, kAsciiWhitespace);
  if (url.size() < kScheme.size() || !iequals(url.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  url.remove_prefix(kScheme.size());
  url = url.substr(0, url.find('#'));
  const auto comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;

  auto mime = trim(url.substr(0, comma), kAsciiWhitespace);
  // Percent-decoding comes before any base64 step, so escapes inside base64 text are undone first.
  const auto decoded = percent_decode(url.substr(comma + 1));
  bool base64 = false;
  if (const auto semicolon = mime.rfind(';');
      semicolon != std::string_view::npos &&
      iequals(trim(mime.substr(semicolon + 1), kAsciiWhitespace), "base64")) {
    base64 = true;
    mime = trim(mime.substr(0, semicolon), kAsciiWhitespace);
  }
  DataUrlBody body;
  if (mime.empty()) {
    body.mime_type = "text/plain;charset=US-ASCII";
  } else {
    // A type given only as parameters, such as ";charset=utf-8", gets "text/plain" put in front.
    // An empty type becomes the US-ASCII default above.
    body.mime_type = (mime.front() == ';' ? "text/plain" : "") + std::string(mime);
  }
  if (base64) {
    auto bytes = forgiving_base64(decoded);
    if (!bytes) return std::nullopt;
    body.bytes = std::move(*bytes);
  } else {
    body.bytes.assign(decoded.begin(), decoded.end());
  }
  return body;
}

}  // namespace corvane
