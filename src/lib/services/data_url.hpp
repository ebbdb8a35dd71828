#pragma once
// data: URLs are answered from their own content, with no connection.

#include <optional>
#include <string>
#include <string_view>

#include "command.hpp"

namespace corvane {

struct DataUrlBody {
  std::string mime_type;
  Bytes bytes;
};

// nullopt for a text that is not a valid data: URL.
std::optional<DataUrlBody> decode_data_url(std::string_view url);

}  // namespace corvane
