/*
 * Answers the simulated device's HTTP interface. answer_device matches the method and path against
 * a fixed route table, then refuses unknown paths, wrong methods, bodies marked not ok, and
 * setup-only routes outside setup mode, before calling the route's handler with the DeviceCall.
 * Handlers read and change the shared Store and write JSON replies; when the call's apply flag is
 * false they answer as usual but leave the store unchanged. device_record builds the device's
 * description of itself from the stored settings and storage figures.
 */
#include "device_api.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>

#include "answers.hpp"
#include "util.hpp"

namespace sim {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The five hardware roles: store_hardware requires each of them exactly once and accepts no other
// field.
const char* const kRoles[] = {"pinBtnMain", "pinBtnColor", "pinBtnAux", "pinNeoPixel", "pinAuxLed"};

// Allows at most three ASCII digits, so stoi cannot overflow and signs or spaces are refused;
// "048" passes and is read as 48.
bool is_decimal(const std::string& s) {
  if (s.empty() || s.size() > 3) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Studio knows "upload_rejected" as the answer to a media file that the device cannot take.
const char* body_error(const std::string& path, int status) {
  // A 413 becomes upload_rejected on the stage path and payload_too_large elsewhere; every other
  // failed status becomes malformed_body.
  if (status != 413) return "malformed_body";
  return path == "/api/v1/stage" ? "upload_rejected" : "payload_too_large";
}

void answer_record(DeviceCall& c) { send_json(c.res, 200, device_record(c.store)); }

void blink(DeviceCall& c) {
  if (c.apply) {
    // A missing counter counts as 0, so the first blink stores 1.
    c.store.device["blinks"] = c.store.device.value("blinks", 0) + 1;
    c.store.save_device();
  }
  send_json(c.res, 200, {{"ok", true}});
}

void read_config(DeviceCall& c) {
  auto text = c.store.read_live("/config.json");
  if (!text) return send_error(c.res, 404, "no_config", "No card is stored");
  c.res.status = 200;
  c.res.set_content(*text, "application/json");
}

void list_files(DeviceCall& c) {
  json list = json::array();
  for (const auto& f : c.store.live_files()) list.push_back({{"path", f.path}, {"size", f.size}});
  send_json(c.res, 200, list);
}

void read_device_file(DeviceCall& c) {
  if (!c.req.has_param("path")) return send_error(c.res, 400, "missing_path");
  const std::string path = c.req.get_param_value("path");
  if (!valid_device_path(path)) return send_error(c.res, 400, "bad_path");
  auto bytes = c.store.read_live(path);
  if (!bytes) return send_error(c.res, 404, "file_not_found", path);
  c.res.status = 200;
  c.res.set_content(*bytes, mime_for(path));
  // no-store keeps clients from reusing an earlier copy after the live files change.
  c.res.set_header("Cache-Control", "no-store");
}

void clear_stage(DeviceCall& c) {
  if (c.apply) c.store.clear_stage();
  send_json(c.res, 200, {{"ok", true}});
}

void stage(DeviceCall& c) {
  if (!c.body.multipart) {
    return send_error(c.res, 415, "expected_multipart",
                      "Send multipart/form-data with one part named \"file\"");
  }
  if (c.body.parts.empty()) return send_error(c.res, 400, "missing_file_part");
  if (c.body.parts.size() > 1) return send_error(c.res, 400, "unexpected_part", "One part only");
  const auto& part = c.body.parts[0];
  if (part.name != "file") return send_error(c.res, 400, "missing_file_part", part.name);
  if (part.filename.empty()) return send_error(c.res, 400, "missing_filename");
  // The device path is the filename with "/" in front. A filename that already starts with "/" is
  // refused, so a path such as "//x" cannot result.
  const std::string path = "/" + part.filename;
  if (part.filename[0] == '/' || !valid_device_path(path)) {
    return send_error(c.res, 400, "bad_path", part.filename);
  }
  // Space is counted as if the staged file at this path were already gone. For example, with 900
  // used, a 100-byte staged copy of the same path and a total of 1000, a new 150-byte part gives
  // 800 + 150 = 950, so it fits.
  const uint64_t used = c.store.used() - c.store.staged_size(path);
  if (used + part.content.size() > c.store.storage_total()) {
    return send_error(c.res, 507, "upload_rejected");
  }
  try {
    if (c.apply) c.store.stage(path, part.content);
  } catch (const std::exception& e) {
    return send_error(c.res, 409, "stage_failed", e.what());
  }
  send_json(c.res, 200, {{"ok", true}, {"path", path}, {"size", part.content.size()}});
}

void commit(DeviceCall& c) {
  // A refusal is answered 200 with ok false, not with an error status. With apply false, only
  // commit_refusal's text is used and the store is left unchanged.
  const std::string error = c.apply ? c.store.commit() : c.store.commit_refusal();
  if (!error.empty()) return send_json(c.res, 200, {{"ok", false}, {"error", error}});
  send_json(c.res, 200, {{"ok", true}});
}

void reboot(DeviceCall& c) {
  // The reply is filled in before c.reboot() runs.
  send_json(c.res, 200, {{"ok", true}});
  if (c.apply) c.reboot();
}

// The fields of a URL-encoded body; nullopt once the refusal is answered.
std::optional<std::multimap<std::string, std::string>> form_of(DeviceCall& c) {
  // The header only has to start with the form type, so a suffix such as "; charset=utf-8" is
  // accepted.
  if (c.req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
    send_error(c.res, 415, "expected_form", "Send application/x-www-form-urlencoded fields");
    return std::nullopt;
  }
  auto form = parse_form(c.body.raw);
  if (!form) send_error(c.res, 400, "malformed_form");
  return form;
}

void node_mode(DeviceCall& c) {
  auto form = form_of(c);
  if (!form) return;
  // A missing "enabled" field and a repeated one are both refused.
  if (form->count("enabled") != 1) return send_error(c.res, 400, "missing_enabled");
  const std::string v = form->find("enabled")->second;
  if (v != "true" && v != "false") return send_error(c.res, 400, "bad_enabled", v);
  auto text = c.store.read_live("/config.json");
  if (!text) return send_error(c.res, 409, "no_config", "No card is stored");
  // Only the one setting changes: the card keeps its key order.
  ordered_json config = ordered_json::parse(*text, nullptr, false);
  // A card that does not parse yields a discarded value, which is not an object, so it gets a 409.
  if (!config.is_object()) return send_error(c.res, 409, "bad_config");
  // A missing or non-object "global" is replaced by an empty object before the flag is set, and
  // any non-object value there is lost.
  if (!config["global"].is_object()) config["global"] = ordered_json::object();
  config["global"]["nodeModeEnabled"] = v == "true";
  if (c.apply) c.store.replace_live_config(config.dump());
  send_json(c.res, 200, {{"ok", true}, {"nodeModeEnabled", v == "true"}});
}

void read_hardware(DeviceCall& c) { send_json(c.res, 200, c.store.hardware); }

void store_hardware(DeviceCall& c) {
  auto form = form_of(c);
  if (!form) return;
  // Unknown fields are checked before any role, so a form that has both kinds of problem reports
  // unknown_field.
  for (const auto& [k, v] : *form) {
    if (std::find(std::begin(kRoles), std::end(kRoles), k) == std::end(kRoles)) {
      return send_error(c.res, 400, "unknown_field", k);
    }
  }
  json map = json::object();
  std::set<int> used;
  for (const char* role : kRoles) {
    if (form->count(role) != 1) return send_error(c.res, 400, "missing_pin", role);
    const std::string v = form->find(role)->second;
    if (!is_decimal(v)) return send_error(c.res, 400, "bad_pin", std::string(role) + "=" + v);
    const int pin = std::stoi(v);
    // Together with is_decimal, this limits each pin to the range 0 to 48.
    if (pin > 48) return send_error(c.res, 400, "bad_pin", std::string(role) + "=" + v);
    // If two roles share a pin, for example pinBtnMain=4 and pinBtnColor=4, the error names the
    // later role in kRoles order.
    if (!used.insert(pin).second) return send_error(c.res, 400, "duplicate_pin", role);
    map[role] = pin;
  }
  // The reply is written before the map is saved and the device reboots.
  send_json(c.res, 200, {{"ok", true}});
  if (!c.apply) return;
  c.store.hardware = map;
  c.store.save_hardware();
  c.reboot();
}

void diagnostics(DeviceCall& c) {
  // With reset=1 the latches on every stored pin are cleared before the states are read, so a pin
  // that is not held reads "high" again.
  if (c.apply && c.req.has_param("reset") && c.req.get_param_value("reset") == "1") {
    for (auto& [pin, s] : c.store.pins) s.latched = false;
    c.store.save_pins();
  }
  std::set<int> outputs;
  // Pins assigned to the two output roles are reported as not available.
  for (const char* role : {"pinNeoPixel", "pinAuxLed"}) {
    if (c.store.hardware.contains(role) && c.store.hardware[role].is_number_integer())
      outputs.insert(c.store.hardware[role].get<int>());
  }
  json pins = json::array();
  for (int pin : kProductionPins) {
    // operator[] adds a default entry for a production pin not yet in the store.
    const PinState s = c.store.pins[pin];
    pins.push_back({{"pin", pin},
                    {"available", outputs.count(pin) == 0},
                    {"state", s.held || s.latched ? "low" : "high"}});
  }
  send_json(c.res, 200, {{"pins", pins}});
}

struct Route {
  std::string_view path;
  std::string_view method;
  bool setup_only;  // answered 403 outside setup mode
  void (*handler)(DeviceCall&);
};

// For a path with several methods, the order here is the order of its Allow header.
constexpr Route kRoutes[] = {
    {"/api/v1/device", "GET", false, answer_record},
    {"/api/blink", "GET", false, blink},
    {"/api/v1/config", "GET", true, read_config},
    {"/api/v1/files", "GET", true, list_files},
    {"/api/v1/file", "GET", true, read_device_file},
    {"/api/v1/stage", "POST", true, stage},
    {"/api/v1/stage", "DELETE", true, clear_stage},
    {"/api/v1/commit", "POST", true, commit},
    {"/api/v1/reboot", "POST", true, reboot},
    {"/api/v1/node-mode", "POST", true, node_mode},
    {"/api/v1/hardware", "GET", true, read_hardware},
    {"/api/v1/hardware", "POST", true, store_hardware},
    {"/api/v1/hardware/diagnostics", "GET", true, diagnostics},
};

// A preflight is answered for any path, even an unknown one, with 204 and fixed CORS headers.
void answer_options(httplib::Response& res) {
  res.status = 204;
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Content-Type");
}

}  // namespace

// Copies only the identity keys whose values are not null. Storage figures appear unless "storage"
// is false. A boolean "configured" is reported as set; "auto" or a missing key reports whether a
// live config exists; any other value, null included, leaves the key out.
json device_record(const Store& store) {
  const json& d = store.device;
  json r = json::object();
  for (const char* key :
       {"apiVersion", "deviceId", "deviceFamily", "firmwareVersion", "mode", "ip"}) {
    if (d.contains(key) && !d[key].is_null()) r[key] = d[key];
  }
  if (d.value("storage", true)) {
    r["storage"] = {{"used", store.used()}, {"total", store.storage_total()}};
  }
  const json& c = d.contains("configured") ? d["configured"] : json("auto");
  if (c.is_boolean()) {
    r["configured"] = c;
  } else if (c == "auto") {
    r["configured"] = store.has_live_config();
  }
  return r;
}

void answer_device(DeviceCall& call) {
  const std::string& m = call.req.method;
  const std::string& p = call.req.path;
  if (m == "OPTIONS") return answer_options(call.res);
  // A HEAD is answered as the path's GET.
  const std::string_view wanted = m == "HEAD" ? "GET" : std::string_view(m);
  const Route* route = nullptr;
  std::string allow;
  // Collects every method listed for the path, in table order, into the Allow header. For example,
  // a PUT to /api/v1/hardware gets 405 with "GET, POST, OPTIONS".
  for (const auto& r : kRoutes) {
    if (r.path != p) continue;
    allow += (allow.empty() ? "" : ", ") + std::string(r.method);
    if (r.method == wanted) route = &r;
  }
  if (allow.empty()) return send_error(call.res, 404, "not_found", "No such endpoint: " + p);
  if (!route) {
    call.res.set_header("Allow", allow + ", OPTIONS");
    return send_error(call.res, 405, "method_not_allowed");
  }
  // Body errors are checked only after a route matches, so a bad body sent to an unknown path
  // still gets 404.
  if (!call.body.ok) {
    return send_error(call.res, call.body.error_status, body_error(p, call.body.error_status));
  }
  // A device with no "mode" setting compares as null, so it counts as outside setup mode.
  if (route->setup_only && call.store.device.value("mode", json()) != "setup") {
    return send_error(call.res, 403, "setup_mode_required",
                      "Hold the main button for 3 seconds to enter setup mode");
  }
  route->handler(call);
}

}  // namespace sim
