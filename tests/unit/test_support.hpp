/*
 * Test helpers that read a file's raw bytes and turn bytes into a quoted "'sha256-…'" hash source
 * of the kind a content security policy lists.
 */
#pragma once
// Helpers shared by the host unit tests.

#include <glib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace corvane::testing {

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The content-security-policy hash source of some bytes.
inline std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
  // SHA-256 digests are 32 bytes; length goes in as the buffer size and GLib sets it to the
  // digest's length, which is then base64-encoded.
  std::uint8_t digest[32];
  gsize length = sizeof digest;
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, bytes.data(), bytes.size());
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string source = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return source;
}

}  // namespace corvane::testing
