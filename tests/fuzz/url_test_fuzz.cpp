// Any text as the URL of an http_request: the test must answer without crashing, and a URL it
// admits must be admitted again, unchanged, once normalised.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/authority.hpp"
#include "config/permissions.hpp"
#include "url/data_url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const corvane::Authority authority(corvane::config::build_permission_set());
  const std::string_view url(reinterpret_cast<const char*>(data), size);

  const auto check = authority.check_http_url(url);
  switch (check.kind) {
    case corvane::HttpUrlCheck::Kind::Network: {
      const auto again = authority.check_http_url(check.text);
      if (again.kind != check.kind || again.text != check.text) std::abort();
      break;
    }
    case corvane::HttpUrlCheck::Kind::Data:
      corvane::decode_data_url(check.text);
      break;
    case corvane::HttpUrlCheck::Kind::Refused:
      if (check.text.empty()) std::abort();
      break;
  }
  authority.check_link(url, std::nullopt);
  return 0;
}
