#pragma once
// The interface's files as the build embedded them: Brotli data by path, with the hash sources of
// the scripts that the content security policy must admit.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct EmbeddedFile {
  std::span<const std::uint8_t> brotli;
  std::string_view mime;
};

struct EmbeddedIndex {
  std::map<std::string, EmbeddedFile, std::less<>> files;
  std::vector<std::string> script_hashes;  // one 'sha256-…' source per embedded script file
  std::map<std::string, std::vector<std::string>, std::less<>> inline_script_hashes;  // by page
};

// Generated at build time from the interface build.
EmbeddedIndex make_embedded_index();

// The unpacked bytes of a file, or nothing when its data does not decode.
std::optional<std::vector<std::uint8_t>> unpack(const EmbeddedFile& file);

}  // namespace corvane
