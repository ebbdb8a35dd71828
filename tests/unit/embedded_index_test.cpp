/*
 * Checks the index built into the program against the built front-end files on disk. It holds six
 * files, each stored Brotli-compressed with its MIME type and unpacking to the exact bytes in the
 * dist folder, plus a single script hash, taken from the module's source. The hashed names of the
 * JS and CSS assets are found by prefix and extension rather than written down, and undecodable
 * data must yield no value.
 */
#include "embedded/embedded_index.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "test_support.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

const fs::path kDist = CORVANE_DIST_DIR;

// Returns the single /assets/index- file with this extension; a second match fails the test, and
// no match returns empty, which the later find then fails on.
std::string only_asset(const EmbeddedIndex& index, const std::string& extension) {
  std::string found;
  for (const auto& [path, file] : index.files) {
    if (path.starts_with("/assets/index-") && path.ends_with(extension)) {
      EXPECT_TRUE(found.empty()) << "two files end in " << extension;
      found = path;
    }
  }
  return found;
}

TEST(EmbeddedIndex, HoldsTheSixFilesAsBrotliOfTheBuiltBytes) {
  const EmbeddedIndex index = make_embedded_index();
  const std::map<std::string, std::string> expected_types = {
      {"/index.html", "text/html"},
      {only_asset(index, ".js"), "text/javascript"},
      {only_asset(index, ".css"), "text/css"},
      {"/brand/connection-unicorn.gif", "image/gif"},
      {"/brand/tandora-corvane.gif", "image/gif"},
      {"/brand/connection-unicorn-static.png", "image/png"},
  };
  ASSERT_EQ(index.files.size(), 6u);
  for (const auto& [path, mime] : expected_types) {
    SCOPED_TRACE(path);
    const auto found = index.files.find(path);
    ASSERT_NE(found, index.files.end());
    EXPECT_EQ(found->second.mime, mime);
    const auto unpacked = unpack(found->second);
    ASSERT_TRUE(unpacked.has_value());
    EXPECT_EQ(*unpacked, testing::read_bytes(kDist / path.substr(1)));
    // A stored size equal to the unpacked size is taken as the file stored without compression.
    EXPECT_NE(found->second.brotli.size(), unpacked->size()) << "stored unpacked";
  }
}

TEST(EmbeddedIndex, CarriesExactlyTheModuleHashAndNoInlineHashes) {
  const EmbeddedIndex index = make_embedded_index();
  const std::string module = only_asset(index, ".js");
  ASSERT_EQ(index.script_hashes.size(), 1u);
  EXPECT_EQ(index.script_hashes.front(),
            testing::sha256_source(testing::read_bytes(kDist / module.substr(1))));
  EXPECT_EQ(index.script_hashes.front().size(), 53u);
  const auto page = index.inline_script_hashes.find("/index.html");
  EXPECT_TRUE(page == index.inline_script_hashes.end() || page->second.empty());
}

TEST(EmbeddedIndex, CorruptDataDoesNotUnpack) {
  const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  // Bytes that are no valid Brotli stream make unpack return no value instead of throwing.
  EXPECT_FALSE(unpack({junk, "text/html"}).has_value());
}

}  // namespace
}  // namespace corvane
