#pragma once
// data: URLs are answered from their own content, with no connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct DataUrlBody {
  std::string mime_type;
  std::vector<std::uint8_t> bytes;
};

// nullopt for a text that is not a valid data: URL.
std::optional<DataUrlBody> decode_data_url(std::string_view url);

}  // namespace corvane
