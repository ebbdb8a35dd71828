/*
 * Keeps a bounded log of device requests as JSON entries, each given a rising sequence number.
 * Later steps of the same request add fields to its entry by that number through note. Tests read
 * entries newer than a given number with since. add trims from the oldest end whenever the log
 * holds more than 20000 entries or more than 64 MiB of string values. describe_bytes makes a body
 * loggable: short UTF-8 text is kept as is, anything else as size, SHA-256 and a base64 head.
 */
#include "request_log.hpp"

#include <openssl/sha.h>

#include "util.hpp"

namespace sim {

using nlohmann::json;

namespace {

constexpr size_t kMaxEntries = 20000;
constexpr size_t kMaxTextBytes = 64 * 1024 * 1024;
constexpr size_t kHeadBytes = 64;

// Gives the 64 lowercase hex digits of the digest.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Well-formed UTF-8 without NUL: what the log can carry as JSON text.
bool is_text(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The number of continuation bytes after a lead byte. C0, C1 and F5 to FF cannot start a
    // well-formed sequence, so they give 0 and fail.
    const size_t n = c >= 0xC2 && c <= 0xDF   ? 1
                     : c >= 0xE0 && c <= 0xEF ? 2
                     : c >= 0xF0 && c <= 0xF4 ? 3
                                              : 0;
    if (n == 0 || i + n >= s.size()) return false;
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    // Overlong forms, surrogates and code points above U+10FFFF.
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 > 0x8F))
      return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

// Counts only the bytes of string values, recursing into arrays and objects. Object keys, numbers
// and booleans are not counted.
size_t text_bytes(const json& j) {
  if (j.is_string()) return j.get_ref<const std::string&>().size();
  size_t n = 0;
  if (j.is_structured())
    for (const auto& v : j) n += text_bytes(v);
  return n;
}

}  // namespace

json describe_bytes(const std::string& bytes) {
  json d{{"size", bytes.size()}, {"sha256", sha256_hex(bytes)}};
  if (bytes.size() <= kLogTextMax && is_text(bytes)) {
    d["text"] = bytes;
  } else {
    d["head"] = base64_encode(bytes.substr(0, kHeadBytes));
  }
  return d;
}

uint64_t RequestLog::add(json entry) {
  std::lock_guard<std::mutex> lock(mu_);
  const uint64_t seq = next_seq_++;
  entry["seq"] = seq;
  const size_t bytes = text_bytes(entry);
  entries_.push_back({std::move(entry), bytes});
  bytes_ += bytes;
  trim();
  return seq;
}

void RequestLog::note(uint64_t seq, const std::string& key, const json& value) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    // Searches from the newest entry, where notes on a request still being answered will be. An
    // entry already trimmed away is skipped silently.
    if (it->json["seq"] == seq) {
      it->json[key] = value;
      return;
    }
  }
}

// since(0) returns every entry still held, oldest first.
json RequestLog::since(uint64_t seq) const {
  std::lock_guard<std::mutex> lock(mu_);
  json list = json::array();
  for (const auto& e : entries_)
    if (e.json["seq"].get<uint64_t>() > seq) list.push_back(e.json);
  return list;
}

// next_seq_ is kept, so numbers handed out after a clear never repeat earlier ones.
void RequestLog::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
  bytes_ = 0;
}

void RequestLog::trim() {
  while (!entries_.empty() && (entries_.size() > kMaxEntries || bytes_ > kMaxTextBytes)) {
    bytes_ -= entries_.front().bytes;
    entries_.pop_front();
  }
}

}  // namespace sim
