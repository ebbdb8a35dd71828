// The simulator's record of the requests that the device interface received, read by tests
// through the control interface. Bounded by entry count and by the bytes of body text it keeps.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace sim {

// What the log keeps of a body or a form part: its size and SHA-256, and the text itself when it
// is UTF-8 of at most kLogTextMax bytes (a configuration), else the first bytes in base64.
nlohmann::json describe_bytes(const std::string& bytes);

constexpr size_t kLogTextMax = 1024 * 1024;

class RequestLog {
 public:
  // Adds an entry and gives its sequence number (also set as the entry's "seq").
  uint64_t add(nlohmann::json entry);
  // Sets one key of an entry, when it is still held.
  void note(uint64_t seq, const std::string& key, const nlohmann::json& value);
  nlohmann::json since(uint64_t seq) const;
  void clear();

 private:
  struct Entry {
    nlohmann::json json;
    size_t bytes;
  };
  void trim();  // caller holds mu_

  mutable std::mutex mu_;
  std::deque<Entry> entries_;
  size_t bytes_ = 0;
  uint64_t next_seq_ = 1;
};

}  // namespace sim
