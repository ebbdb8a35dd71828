// The control interface for tests: JSON in, JSON out, one handler per method and path.
#include <algorithm>
#include <map>

#include "answers.hpp"
#include "sim.hpp"
#include "util.hpp"

namespace sim {

using httplib::Request;
using httplib::Response;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// An empty body counts as an empty object, so endpoints without fields accept a bare POST. Parsing
// with exceptions turned off yields a discarded value instead of throwing, and that becomes a
// BadRequest, which handle_control answers with 400.
template <class Json = json>
Json parse_body(const Request& req) {
  if (req.body.empty()) return Json::object();
  Json j = Json::parse(req.body, nullptr, false);
  if (j.is_discarded()) throw BadRequest("body is not valid JSON");
  if (!j.is_object()) throw BadRequest("body must be a JSON object");
  return j;
}

// Only a JSON integer that appears in kProductionPins is accepted; 4.0 fails is_number_integer,
// and other integers fail the list check.
int pin_of(const json& body) {
  if (!body.contains("pin") || !body["pin"].is_number_integer())
    throw BadRequest("\"pin\" must be an integer");
  const int pin = body["pin"].get<int>();
  if (std::find(kProductionPins.begin(), kProductionPins.end(), pin) == kProductionPins.end())
    throw BadRequest("pin " + std::to_string(pin) + " is not a production pin");
  return pin;
}

// Takes one of two forms. The first is a host folder whose regular files become device paths
// relative to it, for example folder/img/a.png becomes "/img/a.png". The second is a CVN document,
// given directly or under "cvn", whose base64 "files" are decoded and whose "config" becomes
// "/config.json".
std::map<std::string, std::string> seed_files(const ordered_json& body) {
  std::map<std::string, std::string> files;
  if (body.contains("folder")) {
    if (!body["folder"].is_string()) throw BadRequest("\"folder\" must be a text");
    const fs::path dir = body["folder"].get<std::string>();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw BadRequest("no such folder: " + dir.string());
    // An iteration error stops the loop without throwing, so a folder that cannot be fully walked
    // seeds the files read before the error.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const std::string path = "/" + fs::relative(it->path(), dir).generic_string();
      if (!valid_device_path(path)) throw BadRequest("not a valid device path: " + path);
      auto bytes = read_file(it->path());
      if (!bytes) throw BadRequest("cannot read " + it->path().string());
      files[path] = *bytes;
    }
    return files;
  }
  const ordered_json& doc = body.contains("cvn") ? body["cvn"] : body;
  if (!doc.is_object() || !doc.contains("config")) {
    throw BadRequest("give {\"folder\": path} or a CVN document with \"config\" and \"files\"");
  }
  if (doc.contains("files")) {
    if (!doc["files"].is_object()) throw BadRequest("\"files\" must be an object");
    for (const auto& [path, b64] : doc["files"].items()) {
      if (!valid_device_path(path)) throw BadRequest("not a valid device path: " + path);
      if (!b64.is_string()) throw BadRequest("file " + path + " must be base64 text");
      auto bytes = base64_decode(b64.get<std::string>());
      if (!bytes) throw BadRequest("file " + path + " is not valid base64");
      files[path] = *bytes;
    }
  }
  if (!doc["config"].is_object()) throw BadRequest("\"config\" must be an object");
  // This is written after the "files" loop, so a "/config.json" entry in "files" is replaced by
  // "config".
  files["/config.json"] = doc["config"].dump();
  return files;
}

// A change of the device's settings, checked key by key before any is taken.
json changed_settings(json settings, const json& body) {
  // settings is a copy taken by value, so a key that throws leaves the store's settings untouched,
  // even when earlier keys in the same body were valid.
  for (const auto& [k, v] : body.items()) {
    if (k == "mode" || k == "deviceId" || k == "deviceFamily" || k == "firmwareVersion" ||
        k == "ip") {
      if (!v.is_string() && !v.is_null()) throw BadRequest(k + " must be a text or null");
    } else if (k == "apiVersion") {
      // any JSON value; null leaves it out of the record
    } else if (k == "configured") {
      if (!v.is_boolean() && !v.is_null() && v != "auto")
        throw BadRequest("configured must be true, false, \"auto\" or null");
    } else if (k == "storageTotal") {
      // is_number_integer is checked first, so get<int64_t> is never called on a value that is not
      // an integer.
      if (!v.is_number_integer() || v.get<int64_t>() < 0)
        throw BadRequest("storageTotal must be a non-negative integer");
    } else if (k == "storage") {
      if (!v.is_boolean()) throw BadRequest("storage must be true or false");
    } else {
      throw BadRequest("unknown device setting: " + k);
    }
    // A null is stored as null; device_record then leaves keys such as mode or ip out of the
    // record.
    settings[k] = v;
  }
  return settings;
}

json file_list(const std::vector<FileEntry>& files) {
  json list = json::array();
  for (const auto& f : files) list.push_back({{"path", f.path}, {"size", f.size}});
  return list;
}

}  // namespace

// One control route. handle_control tries the routes in vector order and stops at the first one
// whose path and method both match.
struct Simulator::ControlRoute {
  std::string path;
  std::string method;
  bool prefix = false;  // the path is a prefix: "/faults/" + an id
  std::function<void(const Request&, Response&)> handler;
};

// For a path with several methods, the first one is named when another method is used.
std::vector<Simulator::ControlRoute> Simulator::control_routes() {
  // Runs a handler with mu_ held. Only handlers that take no body use it; the others parse their
  // body before locking, so a malformed body is refused without holding mu_.
  auto locked = [this](auto&& f) {
    return [this, f](const Request& req, Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      f(req, res);
    };
  };
  // Shared by press, release and tap. Press sets held and latched, tap sets latched and clears
  // held, and release clears held but leaves latched. A release with {"all": true} clears held on
  // every pin already in the store.
  auto pins = [this](const Request& req, Response& res) {
    json body = parse_body(req);
    std::lock_guard<std::mutex> lock(mu_);
    const std::string& p = req.path;
    if (p == "/pins/release" && body.value("all", false)) {
      for (auto& [pin, s] : store_.pins) s.held = false;
    } else {
      // pin_of throws before operator[] runs, so a refused pin never creates an entry.
      PinState& s = store_.pins[pin_of(body)];
      if (p == "/pins/release") {
        s.held = false;
      } else {
        s.held = p == "/pins/press";
        s.latched = true;
      }
    }
    store_.save_pins();
    send_json(res, 200, {{"ok", true}});
  };
  return {
      {"/state", "GET", false, locked([this](const Request&, Response& res) {
         json pins = json::object();
         for (const auto& [pin, s] : store_.pins)
           pins[std::to_string(pin)] = {{"held", s.held}, {"latched", s.latched}};
         json faults = json::array();
         for (const auto& f : faults_) faults.push_back(f.to_json());
         send_json(res, 200,
                   {{"record", device_record(store_)},
                    {"settings", store_.device},
                    {"blinks", store_.device.value("blinks", 0)},
                    {"reboots", store_.device.value("reboots", 0)},
                    {"rebooting", rebooting_},
                    {"hardware", store_.hardware},
                    {"pins", pins},
                    {"generation", store_.generation()},
                    {"live", file_list(store_.live_files())},
                    {"staged", file_list(store_.staged_files())},
                    {"faults", faults}});
       })},
      {"/device", "POST", false,
       [this](const Request& req, Response& res) {
         json body = parse_body(req);
         std::lock_guard<std::mutex> lock(mu_);
         store_.device = changed_settings(store_.device, body);
         store_.save_device();
         send_json(res, 200, device_record(store_));
       }},
      {"/pins/press", "POST", false, pins},
      {"/pins/release", "POST", false, pins},
      {"/pins/tap", "POST", false, pins},
      {"/hardware", "POST", false,
       [this](const Request& req, Response& res) {
         json body = parse_body(req);
         std::lock_guard<std::mutex> lock(mu_);
         store_.hardware = body;  // as given: tests may store maps that the device would refuse
         store_.save_hardware();
         send_json(res, 200, store_.hardware);
       }},
      {"/faults", "POST", false,
       [this](const Request& req, Response& res) {
         // The fault is parsed outside the lock. The id is taken from next_fault_id_ under the
         // lock, so ids are unique and increase.
         Fault f = parse_fault(parse_body(req));
         std::lock_guard<std::mutex> lock(mu_);
         f.id = next_fault_id_++;
         faults_.push_back(f);
         send_json(res, 200, f.to_json());
       }},
      {"/faults", "GET", false, locked([this](const Request&, Response& res) {
         json list = json::array();
         for (const auto& f : faults_) list.push_back(f.to_json());
         send_json(res, 200, list);
       })},
      {"/faults", "DELETE", false,
       [this](const Request&, Response& res) {
         {
           std::lock_guard<std::mutex> lock(mu_);
           faults_.clear();
         }
         // cv_ is notified after the lock is released, so woken waiters can take mu_ at once and
         // find faults_ empty.
         cv_.notify_all();  // hanging requests answer now
         send_json(res, 200, {{"ok", true}});
       }},
      {"/faults/", "DELETE", true,
       [this](const Request& req, Response& res) {
         uint64_t id = 0;
         try {
           // substr(8) skips "/faults/". A rest that is not a number, such as "/faults/x", makes
           // stoull throw, and the request is answered 400.
           id = std::stoull(req.path.substr(8));
         } catch (...) {
           throw BadRequest("bad fault id");
         }
         size_t removed = 0;
         {
           std::lock_guard<std::mutex> lock(mu_);
           removed = std::erase_if(faults_, [&](const Fault& f) { return f.id == id; });
         }
         cv_.notify_all();
         // Waiters are woken even when nothing was removed, and a missing id gives a 404.
         if (!removed) return send_error(res, 404, "no_such_fault");
         send_json(res, 200, {{"ok", true}});
       }},
      {"/log", "GET", false,
       [this](const Request& req, Response& res) {
         // Without a since parameter, 0 is passed to log_.since.
         uint64_t since = 0;
         if (req.has_param("since")) {
           try {
             since = std::stoull(req.get_param_value("since"));
           } catch (...) {
             throw BadRequest("since must be a number");
           }
         }
         send_json(res, 200, log_.since(since));
       }},
      {"/log", "DELETE", false,
       [this](const Request&, Response& res) {
         log_.clear();
         send_json(res, 200, {{"ok", true}});
       }},
      {"/seed", "POST", false,
       [this](const Request& req, Response& res) {
         // A seeded card keeps its key order, as the uploaded one does.
         auto files = seed_files(parse_body<ordered_json>(req));
         std::lock_guard<std::mutex> lock(mu_);
         store_.replace_live(files);
         send_json(res, 200, {{"ok", true}, {"files", file_list(store_.live_files())}});
       }},
      {"/reset", "POST", false,
       [this](const Request&, Response& res) {
         {
           std::lock_guard<std::mutex> lock(mu_);
           store_.reset();
           faults_.clear();
           log_.clear();
         }
         cv_.notify_all();
         send_json(res, 200, {{"ok", true}});
       }},
      {"/reboot", "POST", false, locked([this](const Request&, Response& res) {
         // Both a reboot already in progress and a missing device server are answered 409
         // "already_rebooting".
         if (rebooting_ || !device_srv_) return send_error(res, 409, "already_rebooting");
         begin_reboot();
         send_json(res, 200, {{"ok", true}});
       })},
  };
}

void Simulator::setup_control(httplib::Server& srv) {
  // Request bodies over 64 MiB are refused with 413, which the error handler below names
  // payload_too_large.
  srv.set_payload_max_length(64 * 1024 * 1024);
  srv.set_keep_alive_timeout(1);
  srv.set_tcp_nodelay(true);
  // The routes are built once and shared through a shared_ptr by the handlers of all four methods.
  // Every request, whatever its path, goes through handle_control.
  auto h = [this, routes = std::make_shared<const std::vector<ControlRoute>>(control_routes())](
               const Request& req, Response& res) { handle_control(*routes, req, res); };
  srv.Get(".*", h);
  srv.Post(".*", h);
  srv.Delete(".*", h);
  srv.Put(".*", h);
  // Only error responses with an empty body get the generic JSON error; a body already written by
  // send_error is left as it is.
  srv.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    res.set_content(json{{"error", res.status == 413 ? "payload_too_large" : "bad_request"}}.dump(),
                    "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));
  answer_exceptions_as_errors(srv);
  // Every control answer gets a wildcard Access-Control-Allow-Origin unless a handler has already
  // set one.
  srv.set_post_routing_handler([](const Request&, Response& res) {
    if (!res.has_header("Access-Control-Allow-Origin")) {
      res.set_header("Access-Control-Allow-Origin", "*");
    }
  });
}

// The first route matching both path and method runs. When the path matches but the method does
// not, the reply is 400 naming the first listed method, for example a PUT to /faults gets "use
// POST for /faults". When no path matches, the reply is 404.
void Simulator::handle_control(const std::vector<ControlRoute>& routes, const Request& req,
                               Response& res) {
  const std::string& p = req.path;
  const ControlRoute* first = nullptr;
  try {
    for (const auto& route : routes) {
      // A prefix route matches by leading text, so "/faults/7" reaches the "/faults/" route even
      // though the exact "/faults" routes do not match it.
      if (route.prefix ? p.rfind(route.path, 0) != 0 : p != route.path) continue;
      if (route.method == req.method) return route.handler(req, res);
      if (!first) first = &route;
    }
    if (first) throw BadRequest("use " + first->method + " for " + p);
    send_error(res, 404, "not_found", "No such control endpoint: " + p);
  } catch (const BadRequest& e) {
    send_error(res, 400, "bad_request", e.what());
  } catch (const std::invalid_argument& e) {
    send_error(res, 400, "bad_request", e.what());
  }
}

}  // namespace sim
