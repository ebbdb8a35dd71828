// Faults injected through the control interface: what a request meets instead of the device's
// plain answer.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace sim {

// Matched by path (exact, "*" for any) and method (empty: any method except OPTIONS).
struct Fault {
  uint64_t id = 0;
  std::string path;
  std::string method;
  std::string kind;  // delay-head, delay-body, slow-body, endless-body, status,
                     // reset-before-head, reset-before-body, reset-mid-body, hang
  int ms = 0;        // delay-head: -1 holds the answer until the fault is cleared
  int status = 500;
  std::string body;
  std::string content_type;
  int times = -1;     // how many requests it hits; -1: until cleared; 0: spent
  bool apply = true;  // whether the endpoint's own effect happens
  int holding = 0;    // requests held on it; a spent holding fault stays listed until they end

  bool holds_until_cleared() const;
  nlohmann::json to_json() const;
  bool matches(const httplib::Request& req) const;
};

// A fault as the control interface receives it (without its id); throws BadRequest.
Fault parse_fault(const nlohmann::json& body);

}  // namespace sim
