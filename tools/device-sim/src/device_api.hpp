// The device HTTP interface: one handler per method and path, over the store.
#pragma once

#include <httplib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store.hpp"

namespace sim {

// A request body as the device read it.
struct Body {
  std::string raw;
  struct Part {
    std::string name, filename, content_type, content;
  };
  std::vector<Part> parts;
  bool multipart = false;
  bool ok = true;
  int error_status = 0;
};

// One request to answer. The caller holds the store's lock.
struct DeviceCall {
  const httplib::Request& req;
  const Body& body;
  httplib::Response& res;
  Store& store;
  bool apply;                    // whether the endpoint's own effect happens
  std::function<void()> reboot;  // begins a reboot, after the answer
};

nlohmann::json device_record(const Store& store);

// Answers the request as the device does; the endpoint's effect only when call.apply.
void answer_device(DeviceCall& call);

}  // namespace sim
