#include "sim.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <set>

#include "request_log.hpp"
#include "util.hpp"

namespace sim {

using httplib::ContentReader;
using httplib::Request;
using httplib::Response;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

void send_json(Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_error(Response& res, int status, const std::string& error,
                const std::string& message = "") {
  json body{{"error", error}};
  if (!message.empty()) body["message"] = message;
  send_json(res, status, body);
}

// An exception in a handler becomes a 500 with a JSON error, on either port.
void answer_exceptions_as_errors(httplib::Server& srv) {
  srv.set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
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

std::string query_of(const Request& req) {
  auto q = req.target.find('?');
  return q == std::string::npos ? "" : req.target.substr(q + 1);
}

std::string peer_of(const sockaddr_storage& ss, int& port) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  }
  return buf;
}

// The socket of the connection that carries this request: httplib does not hand it to
// handlers, so look for the descriptor whose two ends match the request's addresses.
int find_socket(const Request& req) {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  int found = -1;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage peer{}, local{};
    socklen_t pl = sizeof peer, ll = sizeof local;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    int pport = -1, lport = -1;
    const std::string paddr = peer_of(peer, pport);
    peer_of(local, lport);
    if (pport == req.remote_port && lport == req.local_port && paddr == req.remote_addr) {
      found = fd;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// Sends a TCP reset and leaves the descriptor to httplib, which closes it.
void reset_socket(int fd) {
  if (fd < 0) return;
  linger lg{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  sockaddr sa{};
  sa.sa_family = AF_UNSPEC;
  ::connect(fd, &sa, sizeof sa);  // disconnecting an established TCP socket sends RST
}

// True when the client has closed its end (or the connection is gone).
bool client_gone(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
  char c;
  return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool is_decimal(const std::string& s) {
  if (s.empty() || s.size() > 3) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Studio knows "upload_rejected" as the answer to a media file that the device cannot take.
const char* body_error(const std::string& path, int status) {
  if (status != 413) return "malformed_body";
  return path == "/api/v1/stage" ? "upload_rejected" : "payload_too_large";
}

const char* const kRoles[] = {"pinBtnMain", "pinBtnColor", "pinBtnAux", "pinNeoPixel", "pinAuxLed"};

const std::set<std::string> kFaultKinds = {
    "delay-head",        "delay-body",     "status", "reset-before-head",
    "reset-before-body", "reset-mid-body", "hang"};

}  // namespace

json Fault::to_json() const {
  json j{{"id", id},         {"path", path},
         {"kind", kind},     {"ms", ms},
         {"status", status}, {"body", body},
         {"times", times},   {"apply", apply},
         {"method", method}, {"contentType", content_type}};
  return j;
}

bool Fault::holds_until_cleared() const {
  return kind == "hang" || (kind == "delay-head" && ms < 0);
}

Simulator::Simulator(Options options)
    : opt_(std::move(options)), store_(opt_.state_dir, opt_.prune) {}

Simulator::~Simulator() {
  stop();
  if (device_thread_.joinable()) device_thread_.join();
  if (control_thread_.joinable()) control_thread_.join();
  for (int fd : held_) ::close(fd);
}

void Simulator::start() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    store_.load();
  }
  first_device_ = std::make_unique<httplib::Server>();
  setup_device(*first_device_);
  if (opt_.listen_port == 0) {
    device_port_ = first_device_->bind_to_any_port(opt_.listen_host);
    if (device_port_ <= 0) throw std::runtime_error("cannot bind " + opt_.listen_host);
  } else {
    if (!first_device_->bind_to_port(opt_.listen_host, opt_.listen_port)) {
      throw std::runtime_error("cannot bind " + opt_.listen_host + ":" +
                               std::to_string(opt_.listen_port));
    }
    device_port_ = opt_.listen_port;
  }
  int control_port = 0;
  if (opt_.control_host) {
    control_ = std::make_unique<httplib::Server>();
    setup_control(*control_);
    if (opt_.control_port == 0) {
      control_port = control_->bind_to_any_port(*opt_.control_host);
      if (control_port <= 0) throw std::runtime_error("cannot bind " + *opt_.control_host);
    } else {
      if (!control_->bind_to_port(*opt_.control_host, opt_.control_port)) {
        throw std::runtime_error("cannot bind " + *opt_.control_host + ":" +
                                 std::to_string(opt_.control_port));
      }
      control_port = opt_.control_port;
    }
  }
  std::cout << "device http://" << opt_.listen_host << ":" << device_port_ << "\n";
  if (control_) std::cout << "control http://" << *opt_.control_host << ":" << control_port << "\n";
  std::cout << "ready" << std::endl;
}

void Simulator::run() {
  device_thread_ = std::thread([this] {
    device_loop(std::move(first_device_));
    device_done_ = true;
    cv_.notify_all();
  });
  if (control_) {
    control_thread_ = std::thread([this] {
      control_->listen_after_bind();
      control_done_ = true;
      cv_.notify_all();
    });
  } else {
    control_done_ = true;
  }
  std::unique_lock<std::mutex> lock(mu_);
  while (!quit_) {
    close_abandoned();
    auto wait = std::chrono::milliseconds(200);
    if (rebooting_) {
      const int64_t left = reboot_started_ms_ + opt_.reboot_ms - now_ms();
      if (left <= 0) {
        finish_reboot();
        continue;
      }
      wait = std::min(wait, std::chrono::milliseconds(left));
    }
    cv_.wait_for(lock, wait);
  }
  // A server that has not begun listening yet misses stop(): repeat until both threads end.
  while (!device_done_ || !control_done_) {
    if (device_srv_) device_srv_->stop();
    if (control_ && !control_done_) control_->stop();
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
  lock.unlock();
  device_thread_.join();
  if (control_thread_.joinable()) control_thread_.join();
}

void Simulator::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
}

void Simulator::device_loop(std::unique_ptr<httplib::Server> srv) {
  while (!quit_) {
    if (!srv) {
      srv = std::make_unique<httplib::Server>();
      setup_device(*srv);
      while (!quit_ && !srv->bind_to_port(opt_.listen_host, device_port_)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (quit_) break;
      device_srv_ = srv.get();
    }
    srv->listen_after_bind();
    {
      std::lock_guard<std::mutex> lock(mu_);
      device_srv_ = nullptr;
    }
    srv.reset();
    // Refusing while rebooting: the port stays closed until the reboot is over.
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return quit_ || !rebooting_; });
  }
  std::lock_guard<std::mutex> lock(mu_);
  device_srv_ = nullptr;
}

void Simulator::begin_reboot() {
  if (rebooting_ || !device_srv_) return;
  rebooting_ = true;
  reboot_started_ms_ = now_ms();
  // The answer being written still goes out. A refusing device closes its port; a silent one
  // keeps accepting and never answers (handle_device holds every request).
  if (opt_.reboot_refuses) device_srv_->stop();
  cv_.notify_all();
}

void Simulator::finish_reboot() {
  try {
    store_.load();  // a restart reads what the device stored
    if (!opt_.mode_after_reboot.empty()) store_.device["mode"] = opt_.mode_after_reboot;
    store_.device["reboots"] = store_.device.value("reboots", 0) + 1;
    store_.save_device();
  } catch (const std::exception& e) {
    std::cerr << "device-sim: reload after reboot failed: " << e.what() << std::endl;
  }
  rebooting_ = false;
  cv_.notify_all();
}

bool Simulator::rebooting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rebooting_;
}

bool Simulator::pause(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_for(lock, std::chrono::milliseconds(ms),
                       [this] { return rebooting_ || quit_.load(); });
}

std::optional<Fault> Simulator::take_fault(const Request& req) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->times == 0) continue;
    if (it->path != "*" && it->path != req.path) continue;
    if (it->method.empty() ? req.method == "OPTIONS" : it->method != req.method) continue;
    const bool holds = it->holds_until_cleared();
    if (holds) ++it->holding;
    const Fault f = *it;
    // A spent holding fault stays until its requests end: clearing it is what lets them answer.
    if (it->times > 0 && --it->times == 0 && !holds) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Device HTTP interface

void Simulator::setup_device(httplib::Server& srv) {
  srv.new_task_queue = [] { return new httplib::ThreadPool(48); };
  srv.set_payload_max_length(opt_.max_body);
  srv.set_keep_alive_timeout(1);
  // An answer's head and body are written apart: with Nagle's algorithm the body would wait for
  // the client's delayed ACK, about 40 ms per answer.
  srv.set_tcp_nodelay(true);
  srv.set_read_timeout(5);
  auto plain = [this](const Request& req, Response& res) { handle_device(req, res, nullptr); };
  auto reading = [this](const Request& req, Response& res, const ContentReader& reader) {
    handle_device(req, res, &reader);
  };
  srv.Get(".*", plain);
  srv.Options(".*", plain);
  srv.Post(".*", reading);
  srv.Post(".*", plain);
  srv.Delete(".*", reading);
  srv.Delete(".*", plain);
  srv.Put(".*", reading);
  srv.Put(".*", plain);
  srv.Patch(".*", reading);
  srv.Patch(".*", plain);
  srv.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
    // Only httplib's own refusals come without a type; every answer of ours has one, even an
    // empty or streamed one.
    if (res.has_header("Content-Type")) return httplib::Server::HandlerResponse::Unhandled;
    const char* code = res.status == 413   ? "payload_too_large"
                       : res.status == 404 ? "not_found"
                       : res.status == 414 ? "uri_too_long"
                       : res.status == 400 ? "bad_request"
                                           : "error";
    res.set_content(json{{"error", code}}.dump(), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));
  answer_exceptions_as_errors(srv);
  srv.set_post_routing_handler([](const Request& req, Response& res) {
    if (!res.has_header("Access-Control-Allow-Origin")) {
      res.set_header("Access-Control-Allow-Origin", "*");
    }
    if (req.has_header("Access-Control-Request-Private-Network") &&
        !res.has_header("Access-Control-Allow-Private-Network")) {
      res.set_header("Access-Control-Allow-Private-Network", "true");
    }
  });
}

void Simulator::handle_device(const Request& req, Response& res, const ContentReader* reader) {
  if (rebooting()) {
    // A device that reboots has dropped every connection; httplib also keeps serving idle
    // kept-alive ones after stop().
    return drop_connection(find_socket(req), res);
  }
  Body body;
  // A request without Content-Length or Transfer-Encoding has no body (curl -X POST).
  const bool has_body = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
  // httplib enforces the body limit only for bodies with a Content-Length. The rest of an
  // oversized body is read and dropped, so that the client gets the answer, not a reset.
  size_t received = 0;
  auto take = [&](size_t n) { return (received += n) <= opt_.max_body; };
  if (reader && has_body) {
    if (req.is_multipart_form_data()) {
      body.multipart = true;
      body.ok = (*reader)(
          [&](const httplib::MultipartFormData& f) {
            body.parts.push_back({f.name, f.filename, f.content_type, ""});
            return true;
          },
          [&](const char* data, size_t n) {
            if (body.parts.empty()) return false;
            if (take(n)) body.parts.back().content.append(data, n);
            return true;
          });
    } else {
      body.ok = (*reader)([&](const char* data, size_t n) {
        if (take(n)) body.raw.append(data, n);
        return true;
      });
    }
    const bool too_large = received > opt_.max_body;
    body.ok = body.ok && !too_large;
    if (!body.ok) body.error_status = too_large ? 413 : res.status >= 400 ? res.status : 400;
  } else if (!reader) {
    body.raw = req.body;
  }

  size_t body_size = body.raw.size();
  json parts = json::array();
  for (const auto& p : body.parts) {
    body_size += p.content.size();
    json part = describe_bytes(p.content);
    part.update({{"name", p.name}, {"filename", p.filename}, {"contentType", p.content_type}});
    parts.push_back(std::move(part));
  }
  json names = json::array();
  for (const auto& [k, v] : req.headers) {
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
      continue;  // added by httplib, not sent by the client
    names.push_back(k);
  }
  json entry{{"time", now_ms()},
             {"method", req.method},
             {"path", req.path},
             {"query", query_of(req)},
             {"headers", names},
             {"bodySize", body_size},
             {"contentType", req.get_header_value("Content-Type")}};
  if (body.multipart) {
    entry["parts"] = std::move(parts);
  } else if (has_body) {
    entry["body"] = describe_bytes(body.raw);
  }
  const uint64_t seq = log_.add(std::move(entry));
  auto note = [&](const std::string& key, const json& value) { log_.note(seq, key, value); };

  auto fault = take_fault(req);
  if (!fault) {
    route_device(req, body, res);
    note("status", res.status);
    return;
  }
  note("fault", fault->kind);
  const std::string& kind = fault->kind;
  if (kind == "status") {
    res.status = fault->status;
    std::string ct = fault->content_type;
    if (ct.empty()) ct = json::accept(fault->body) ? "application/json" : "text/plain";
    res.set_content(fault->body, ct);  // an empty body stays empty
    note("status", res.status);
    if (!fault->apply) return;
    Response ignored;
    route_device(req, body, ignored);
    return;
  }
  const int fd = find_socket(req);
  auto reset = [&] {
    note("status", "reset");
    reset_socket(fd);
    res.status = 500;  // never arrives
  };
  if (kind == "reset-before-head") {
    if (fault->apply) {
      Response ignored;
      route_device(req, body, ignored);
    }
    return reset();
  }
  if (kind == "hang") {
    if (fault->apply) route_device(req, body, res);
    if (!hang(*fault, fd)) {
      note("status", "no answer");
      res.status = 500;  // never arrives
      return;
    }
    if (!fault->apply) route_device(req, body, res, false);
    note("status", res.status);
    return;
  }
  const bool delayed = kind != "delay-head" ||
                       (fault->ms < 0 ? hold(*fault, -1) == Release::kCleared : pause(fault->ms));
  if (!delayed) {
    note("status", "no answer");
    return drop_connection(fd, res);
  }
  route_device(req, body, res, fault->apply);
  note("status", res.status);
  if (kind == "delay-head") return;

  // delay-body, reset-before-body, reset-mid-body: the endpoint's own answer, cut.
  auto content = std::make_shared<std::string>(std::move(res.body));
  std::string ct = res.get_header_value("Content-Type");
  if (ct.empty()) ct = "application/octet-stream";
  res.body.clear();
  auto it = res.headers.find("Content-Type");
  if (it != res.headers.end()) res.headers.erase(it);
  if (content->empty()) content->push_back(' ');
  const size_t half = kind == "reset-before-body" ? 0 : std::max<size_t>(1, content->size() / 2);
  const int ms = fault->ms;
  res.set_content_provider(
      content->size(), ct,
      [this, content, half, ms, kind, fd](size_t off, size_t, httplib::DataSink& sink) {
        if (off < half) return sink.write(content->data() + off, half - off);
        if (kind == "delay-body") {
          if (!pause(ms)) {
            Response ignored;
            drop_connection(fd, ignored);
            return false;
          }
          return sink.write(content->data() + off, content->size() - off);
        }
        pause(kind == "reset-mid-body" ? std::max(ms, 50) : std::max(ms, 20));
        reset_socket(fd);
        return false;
      });
}

Simulator::Release Simulator::hold(const Fault& fault, int watch_fd) {
  Release outcome = Release::kDown;
  auto find = [&] {
    return std::find_if(faults_.begin(), faults_.end(),
                        [&](const Fault& f) { return f.id == fault.id; });
  };
  std::unique_lock<std::mutex> lock(mu_);
  while (!quit_ && !rebooting_) {
    if (find() == faults_.end()) {
      outcome = Release::kCleared;
      break;
    }
    if (watch_fd >= 0) {
      lock.unlock();
      const bool gone = client_gone(watch_fd);
      lock.lock();
      if (gone) {
        outcome = Release::kClientGone;
        break;
      }
    }
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
  auto it = find();
  if (it != faults_.end() && --it->holding == 0 && it->times == 0) faults_.erase(it);
  return outcome;
}

bool Simulator::hang(const Fault& fault, int fd) {
  const Release outcome = hold(fault, fd);
  // A hanging request stays silent through a reboot, as on a device that went down.
  if (outcome == Release::kDown) hold_silently(fd);
  return outcome == Release::kCleared;
}

void Simulator::drop_connection(int fd, Response& res) {
  res.status = 500;  // never arrives
  if (opt_.reboot_refuses) {
    reset_socket(fd);
  } else {
    hold_silently(fd);
  }
}

void Simulator::hold_silently(int fd) {
  if (fd < 0) return;
  const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  int dead[2];
  if (kept < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, dead) != 0) {
    if (kept >= 0) ::close(kept);
    return;
  }
  ::close(dead[1]);
  ::dup3(dead[0], fd, O_CLOEXEC);
  ::close(dead[0]);
  std::lock_guard<std::mutex> lock(mu_);
  held_.push_back(kept);
  close_abandoned();
}

void Simulator::close_abandoned() {
  for (auto it = held_.begin(); it != held_.end();) {
    if (client_gone(*it)) {
      ::close(*it);
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
}

json Simulator::device_record() const {
  const json& d = store_.device;
  json r = json::object();
  for (const char* key :
       {"apiVersion", "deviceId", "deviceFamily", "firmwareVersion", "mode", "ip"}) {
    if (d.contains(key) && !d[key].is_null()) r[key] = d[key];
  }
  if (d.value("storage", true)) {
    r["storage"] = {{"used", store_.used()}, {"total", store_.storage_total()}};
  }
  const json& c = d.contains("configured") ? d["configured"] : json("auto");
  if (c.is_boolean()) {
    r["configured"] = c;
  } else if (c == "auto") {
    r["configured"] = store_.has_live_config();
  }
  return r;
}

void Simulator::route_device(const Request& req, const Body& body, Response& res, bool apply) {
  const std::string& m = req.method;
  const std::string& p = req.path;
  if (m == "OPTIONS") {
    res.status = 204;
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Content-Type");
    return;
  }
  struct Route {
    const char* path;
    std::vector<std::string> methods;
    bool setup_only;
  };
  static const std::vector<Route> routes = {
      {"/api/v1/device", {"GET"}, false},
      {"/api/blink", {"GET"}, false},
      {"/api/v1/config", {"GET"}, true},
      {"/api/v1/files", {"GET"}, true},
      {"/api/v1/file", {"GET"}, true},
      {"/api/v1/stage", {"POST", "DELETE"}, true},
      {"/api/v1/commit", {"POST"}, true},
      {"/api/v1/reboot", {"POST"}, true},
      {"/api/v1/node-mode", {"POST"}, true},
      {"/api/v1/hardware", {"GET", "POST"}, true},
      {"/api/v1/hardware/diagnostics", {"GET"}, true},
  };
  const Route* route = nullptr;
  for (const auto& r : routes)
    if (p == r.path) route = &r;
  if (!route) return send_error(res, 404, "not_found", "No such endpoint: " + p);
  const bool head = m == "HEAD" && route->methods[0] == "GET";
  if (!head && std::find(route->methods.begin(), route->methods.end(), m) == route->methods.end()) {
    std::string allow;
    for (const auto& x : route->methods) allow += (allow.empty() ? "" : ", ") + x;
    res.set_header("Allow", allow + ", OPTIONS");
    return send_error(res, 405, "method_not_allowed");
  }
  if (!body.ok) return send_error(res, body.error_status, body_error(p, body.error_status));

  std::unique_lock<std::mutex> lock(mu_);
  if (route->setup_only && store_.device.value("mode", json()) != "setup") {
    return send_error(res, 403, "setup_mode_required",
                      "Hold the main button for 3 seconds to enter setup mode");
  }

  if (p == "/api/v1/device") return send_json(res, 200, device_record());
  if (p == "/api/blink") {
    if (apply) {
      store_.device["blinks"] = store_.device.value("blinks", 0) + 1;
      store_.save_device();
    }
    return send_json(res, 200, {{"ok", true}});
  }
  if (p == "/api/v1/config") {
    auto text = store_.read_live("/config.json");
    if (!text) return send_error(res, 404, "no_config", "No card is stored");
    res.status = 200;
    res.set_content(*text, "application/json");
    return;
  }
  if (p == "/api/v1/files") {
    json list = json::array();
    for (const auto& f : store_.live_files()) list.push_back({{"path", f.path}, {"size", f.size}});
    return send_json(res, 200, list);
  }
  if (p == "/api/v1/file") {
    if (!req.has_param("path")) return send_error(res, 400, "missing_path");
    const std::string path = req.get_param_value("path");
    if (!valid_device_path(path)) return send_error(res, 400, "bad_path");
    auto bytes = store_.read_live(path);
    if (!bytes) return send_error(res, 404, "file_not_found", path);
    res.status = 200;
    res.set_content(*bytes, mime_for(path));
    res.set_header("Cache-Control", "no-store");
    return;
  }
  if (p == "/api/v1/stage" && m == "DELETE") {
    if (apply) store_.clear_stage();
    return send_json(res, 200, {{"ok", true}});
  }
  if (p == "/api/v1/stage") {
    if (!body.multipart) {
      return send_error(res, 415, "expected_multipart",
                        "Send multipart/form-data with one part named \"file\"");
    }
    if (body.parts.empty()) return send_error(res, 400, "missing_file_part");
    if (body.parts.size() > 1) return send_error(res, 400, "unexpected_part", "One part only");
    const auto& part = body.parts[0];
    if (part.name != "file") return send_error(res, 400, "missing_file_part", part.name);
    if (part.filename.empty()) return send_error(res, 400, "missing_filename");
    const std::string path = "/" + part.filename;
    if (part.filename[0] == '/' || !valid_device_path(path)) {
      return send_error(res, 400, "bad_path", part.filename);
    }
    const uint64_t used = store_.used() - store_.staged_size(path);
    if (used + part.content.size() > store_.storage_total()) {
      return send_error(res, 507, "upload_rejected");
    }
    try {
      if (apply) store_.stage(path, part.content);
    } catch (const std::exception& e) {
      return send_error(res, 409, "stage_failed", e.what());
    }
    return send_json(res, 200, {{"ok", true}, {"path", path}, {"size", part.content.size()}});
  }
  if (p == "/api/v1/commit") {
    const std::string error = apply ? store_.commit() : store_.commit_refusal();
    if (!error.empty()) return send_json(res, 200, {{"ok", false}, {"error", error}});
    return send_json(res, 200, {{"ok", true}});
  }
  if (p == "/api/v1/reboot") {
    send_json(res, 200, {{"ok", true}});
    if (apply) begin_reboot();
    return;
  }
  if (p == "/api/v1/node-mode" || (p == "/api/v1/hardware" && m == "POST")) {
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
      return send_error(res, 415, "expected_form", "Send application/x-www-form-urlencoded fields");
    }
    auto form = parse_form(body.raw);
    if (!form) return send_error(res, 400, "malformed_form");
    if (p == "/api/v1/node-mode") {
      if (form->count("enabled") != 1) return send_error(res, 400, "missing_enabled");
      const std::string v = form->find("enabled")->second;
      if (v != "true" && v != "false") return send_error(res, 400, "bad_enabled", v);
      auto text = store_.read_live("/config.json");
      if (!text) return send_error(res, 409, "no_config", "No card is stored");
      // Only the one setting changes: the card keeps its key order.
      ordered_json config = ordered_json::parse(*text, nullptr, false);
      if (!config.is_object()) return send_error(res, 409, "bad_config");
      if (!config["global"].is_object()) config["global"] = ordered_json::object();
      config["global"]["nodeModeEnabled"] = v == "true";
      if (apply) store_.replace_live_config(config.dump());
      return send_json(res, 200, {{"ok", true}, {"nodeModeEnabled", v == "true"}});
    }
    json map = json::object();
    std::set<int> used;
    for (const auto& [k, v] : *form) {
      if (std::find(std::begin(kRoles), std::end(kRoles), k) == std::end(kRoles)) {
        return send_error(res, 400, "unknown_field", k);
      }
    }
    for (const char* role : kRoles) {
      if (form->count(role) != 1) return send_error(res, 400, "missing_pin", role);
      const std::string v = form->find(role)->second;
      if (!is_decimal(v)) return send_error(res, 400, "bad_pin", std::string(role) + "=" + v);
      const int pin = std::stoi(v);
      if (pin > 48) return send_error(res, 400, "bad_pin", std::string(role) + "=" + v);
      if (!used.insert(pin).second) return send_error(res, 400, "duplicate_pin", role);
      map[role] = pin;
    }
    send_json(res, 200, {{"ok", true}});
    if (!apply) return;
    store_.hardware = map;
    store_.save_hardware();
    begin_reboot();
    return;
  }
  if (p == "/api/v1/hardware") return send_json(res, 200, store_.hardware);
  if (p == "/api/v1/hardware/diagnostics") {
    if (apply && req.has_param("reset") && req.get_param_value("reset") == "1") {
      for (auto& [pin, s] : store_.pins) s.latched = false;
      store_.save_pins();
    }
    std::set<int> outputs;
    for (const char* role : {"pinNeoPixel", "pinAuxLed"}) {
      if (store_.hardware.contains(role) && store_.hardware[role].is_number_integer())
        outputs.insert(store_.hardware[role].get<int>());
    }
    json pins = json::array();
    for (int pin : kProductionPins) {
      const PinState s = store_.pins[pin];
      pins.push_back({{"pin", pin},
                      {"available", outputs.count(pin) == 0},
                      {"state", s.held || s.latched ? "low" : "high"}});
    }
    return send_json(res, 200, {{"pins", pins}});
  }
  send_error(res, 404, "not_found");
}

// ---------------------------------------------------------------------------------------------
// Control interface

void Simulator::setup_control(httplib::Server& srv) {
  srv.set_payload_max_length(64 * 1024 * 1024);
  srv.set_keep_alive_timeout(1);
  srv.set_tcp_nodelay(true);
  auto h = [this](const Request& req, Response& res) { handle_control(req, res); };
  srv.Get(".*", h);
  srv.Post(".*", h);
  srv.Delete(".*", h);
  srv.Put(".*", h);
  srv.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    res.set_content(json{{"error", res.status == 413 ? "payload_too_large" : "bad_request"}}.dump(),
                    "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));
  answer_exceptions_as_errors(srv);
  srv.set_post_routing_handler([](const Request&, Response& res) {
    if (!res.has_header("Access-Control-Allow-Origin")) {
      res.set_header("Access-Control-Allow-Origin", "*");
    }
  });
}

namespace {

struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class Json = json>
Json parse_body(const Request& req) {
  if (req.body.empty()) return Json::object();
  Json j = Json::parse(req.body, nullptr, false);
  if (j.is_discarded()) throw BadRequest("body is not valid JSON");
  if (!j.is_object()) throw BadRequest("body must be a JSON object");
  return j;
}

int pin_of(const json& body) {
  if (!body.contains("pin") || !body["pin"].is_number_integer())
    throw BadRequest("\"pin\" must be an integer");
  const int pin = body["pin"].get<int>();
  if (std::find(kProductionPins.begin(), kProductionPins.end(), pin) == kProductionPins.end())
    throw BadRequest("pin " + std::to_string(pin) + " is not a production pin");
  return pin;
}

std::map<std::string, std::string> seed_files(const ordered_json& body) {
  std::map<std::string, std::string> files;
  if (body.contains("folder")) {
    if (!body["folder"].is_string()) throw BadRequest("\"folder\" must be a text");
    const fs::path dir = body["folder"].get<std::string>();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw BadRequest("no such folder: " + dir.string());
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
  files["/config.json"] = doc["config"].dump();
  return files;
}

}  // namespace

void Simulator::handle_control(const Request& req, Response& res) {
  const std::string& m = req.method;
  const std::string& p = req.path;
  auto need = [&](const char* method) {
    if (m != method) throw BadRequest("use " + std::string(method) + " for " + p);
  };
  try {
    if (p == "/state") {
      need("GET");
      std::lock_guard<std::mutex> lock(mu_);
      json pins = json::object();
      for (const auto& [pin, s] : store_.pins)
        pins[std::to_string(pin)] = {{"held", s.held}, {"latched", s.latched}};
      json live = json::array(), staged = json::array(), faults = json::array();
      for (const auto& f : store_.live_files())
        live.push_back({{"path", f.path}, {"size", f.size}});
      for (const auto& f : store_.staged_files())
        staged.push_back({{"path", f.path}, {"size", f.size}});
      for (const auto& f : faults_) faults.push_back(f.to_json());
      return send_json(res, 200,
                       {{"record", device_record()},
                        {"settings", store_.device},
                        {"blinks", store_.device.value("blinks", 0)},
                        {"reboots", store_.device.value("reboots", 0)},
                        {"rebooting", rebooting_},
                        {"hardware", store_.hardware},
                        {"pins", pins},
                        {"generation", store_.generation()},
                        {"live", live},
                        {"staged", staged},
                        {"faults", faults}});
    }
    if (p == "/device") {
      need("POST");
      json body = parse_body(req);
      std::lock_guard<std::mutex> lock(mu_);
      json next = store_.device;
      for (const auto& [k, v] : body.items()) {
        if (k == "mode" || k == "deviceId" || k == "deviceFamily" || k == "firmwareVersion" ||
            k == "ip") {
          if (!v.is_string() && !v.is_null()) throw BadRequest(k + " must be a text or null");
          next[k] = v;
        } else if (k == "apiVersion") {
          next[k] = v;  // any JSON value; null leaves it out of the record
        } else if (k == "configured") {
          if (!v.is_boolean() && !v.is_null() && v != "auto")
            throw BadRequest("configured must be true, false, \"auto\" or null");
          next[k] = v;
        } else if (k == "storageTotal") {
          if (!v.is_number_integer() || v.get<int64_t>() < 0)
            throw BadRequest("storageTotal must be a non-negative integer");
          next[k] = v;
        } else if (k == "storage") {
          if (!v.is_boolean()) throw BadRequest("storage must be true or false");
          next[k] = v;
        } else {
          throw BadRequest("unknown device setting: " + k);
        }
      }
      store_.device = next;
      store_.save_device();
      return send_json(res, 200, device_record());
    }
    if (p == "/pins/press" || p == "/pins/release" || p == "/pins/tap") {
      need("POST");
      json body = parse_body(req);
      std::lock_guard<std::mutex> lock(mu_);
      if (p == "/pins/release" && body.value("all", false)) {
        for (auto& [pin, s] : store_.pins) s.held = false;
      } else {
        PinState& s = store_.pins[pin_of(body)];
        if (p == "/pins/release") {
          s.held = false;
        } else {
          s.held = p == "/pins/press";
          s.latched = true;
        }
      }
      store_.save_pins();
      return send_json(res, 200, {{"ok", true}});
    }
    if (p == "/hardware") {
      need("POST");
      json body = parse_body(req);
      std::lock_guard<std::mutex> lock(mu_);
      store_.hardware = body;  // as given: tests may store maps that the device would refuse
      store_.save_hardware();
      return send_json(res, 200, store_.hardware);
    }
    if (p == "/faults") {
      if (m == "GET") {
        std::lock_guard<std::mutex> lock(mu_);
        json list = json::array();
        for (const auto& f : faults_) list.push_back(f.to_json());
        return send_json(res, 200, list);
      }
      if (m == "DELETE") {
        {
          std::lock_guard<std::mutex> lock(mu_);
          faults_.clear();
        }
        cv_.notify_all();
        return send_json(res, 200, {{"ok", true}});
      }
      need("POST");
      json body = parse_body(req);
      Fault f;
      for (const auto& [k, v] : body.items()) {
        if (k == "path" || k == "method" || k == "kind" || k == "body" || k == "contentType") {
          if (!v.is_string()) throw BadRequest(k + " must be a text");
        } else if (k == "ms" || k == "status" || k == "times") {
          if (!v.is_number_integer()) throw BadRequest(k + " must be an integer");
        } else if (k == "apply") {
          if (!v.is_boolean()) throw BadRequest("apply must be true or false");
        } else {
          throw BadRequest("unknown fault field: " + k);
        }
      }
      f.path = body.value("path", "");
      f.method = body.value("method", "");
      f.kind = body.value("kind", "");
      if (f.path.empty() || (f.path != "*" && f.path[0] != '/'))
        throw BadRequest("path must be a request path such as /api/v1/device, or *");
      if (!kFaultKinds.count(f.kind)) throw BadRequest("unknown fault kind: " + f.kind);
      f.ms = body.value("ms", 0);
      f.status = body.value("status", 500);
      f.body = body.value("body", "");
      f.content_type = body.value("contentType", "");
      f.times = body.value("times", -1);
      f.apply = body.value("apply", f.kind != "status");
      const bool until_cleared = f.kind == "delay-head" && f.ms == -1;
      if ((f.ms < 0 && !until_cleared) || f.ms > 600000)
        throw BadRequest("ms must be from 0 to 600000 (-1 for delay-head: until cleared)");
      if (f.status < 100 || f.status > 599) throw BadRequest("status must be from 100 to 599");
      if (f.times == 0 || f.times < -1) throw BadRequest("times must be positive or -1");
      std::lock_guard<std::mutex> lock(mu_);
      f.id = next_fault_id_++;
      faults_.push_back(f);
      return send_json(res, 200, f.to_json());
    }
    if (p.rfind("/faults/", 0) == 0) {
      need("DELETE");
      uint64_t id = 0;
      try {
        id = std::stoull(p.substr(8));
      } catch (...) {
        throw BadRequest("bad fault id");
      }
      bool found = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
          if (it->id == id) {
            faults_.erase(it);
            found = true;
            break;
          }
        }
      }
      cv_.notify_all();
      if (!found) return send_error(res, 404, "no_such_fault");
      return send_json(res, 200, {{"ok", true}});
    }
    if (p == "/log") {
      if (m == "DELETE") {
        log_.clear();
        return send_json(res, 200, {{"ok", true}});
      }
      need("GET");
      uint64_t since = 0;
      if (req.has_param("since")) {
        try {
          since = std::stoull(req.get_param_value("since"));
        } catch (...) {
          throw BadRequest("since must be a number");
        }
      }
      return send_json(res, 200, log_.since(since));
    }
    if (p == "/seed") {
      need("POST");
      // A seeded card keeps its key order, as the uploaded one does.
      auto files = seed_files(parse_body<ordered_json>(req));
      std::lock_guard<std::mutex> lock(mu_);
      store_.replace_live(files);
      json list = json::array();
      for (const auto& f : store_.live_files())
        list.push_back({{"path", f.path}, {"size", f.size}});
      return send_json(res, 200, {{"ok", true}, {"files", list}});
    }
    if (p == "/reset") {
      need("POST");
      {
        std::lock_guard<std::mutex> lock(mu_);
        store_.reset();
        faults_.clear();
        log_.clear();
      }
      cv_.notify_all();
      return send_json(res, 200, {{"ok", true}});
    }
    if (p == "/reboot") {
      need("POST");
      std::lock_guard<std::mutex> lock(mu_);
      if (rebooting_ || !device_srv_) return send_error(res, 409, "already_rebooting");
      begin_reboot();
      return send_json(res, 200, {{"ok", true}});
    }
    return send_error(res, 404, "not_found", "No such control endpoint: " + p);
  } catch (const BadRequest& e) {
    return send_error(res, 400, "bad_request", e.what());
  } catch (const std::invalid_argument& e) {
    return send_error(res, 400, "bad_request", e.what());
  }
}

}  // namespace sim
