/*
 * Writes JSON replies and JSON error bodies onto httplib responses, and installs a server-wide
 * handler that turns any exception thrown by a route handler into a 500 JSON error.
 */
#include "answers.hpp"

namespace sim {

void send_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& error,
                const std::string& message) {
  nlohmann::json body{{"error", error}};
  if (!message.empty()) body["message"] = message;
  send_json(res, status, body);
}

void answer_exceptions_as_errors(httplib::Server& srv) {
  srv.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        // An exception not derived from std::exception keeps "unknown" as its message.
        std::string what = "unknown";
        try {
          std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        send_error(res, 500, "internal_error", what);
      });
}

}  // namespace sim
