// How both interfaces of the simulator answer: JSON bodies, JSON errors, and a handler's
// exception as a 500.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace sim {

// A request the control interface refuses: answered 400 with the text as the message.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void send_json(httplib::Response& res, int status, const nlohmann::json& body);
void send_error(httplib::Response& res, int status, const std::string& error,
                const std::string& message = "");
// An exception in a handler becomes a 500 with a JSON error.
void answer_exceptions_as_errors(httplib::Server& srv);

}  // namespace sim
