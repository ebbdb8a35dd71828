/*
 * Runs the simulated device. The device server runs on one thread and the optional control server
 * on another, while run loops on the calling thread ending reboots and closing abandoned sockets.
 * mu_ guards the store, the faults and the reboot state, and cv_ wakes every waiter on stop,
 * reboot start and end, and fault changes. Each device request goes through handle_device: read
 * the body, log it, take a matching fault, then answer through route_device under mu_. A reboot
 * starts from an endpoint through begin_reboot. run ends it after reboot_ms by reloading the
 * store, and device_loop rebinds the port if it was closed.
 */
#include "sim.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "answers.hpp"
#include "request_log.hpp"
#include "sockets.hpp"
#include "util.hpp"

namespace sim {

using httplib::ContentReader;
using httplib::Request;
using httplib::Response;
using nlohmann::json;

namespace {

// Gives the text after the first '?' of the raw target, or an empty string when there is none.
std::string query_of(const Request& req) {
  auto q = req.target.find('?');
  return q == std::string::npos ? "" : req.target.substr(q + 1);
}

}  // namespace

Simulator::Simulator(Options options)
    : opt_(std::move(options)), store_(opt_.state_dir, opt_.prune) {}

// Closes the duplicated sockets still held silently once both server threads have ended.
Simulator::~Simulator() {
  stop();
  if (device_thread_.joinable()) device_thread_.join();
  if (control_thread_.joinable()) control_thread_.join();
  for (int fd : held_) ::close(fd);
}

// Loads the store, then binds the device port and, if asked, the control port. Port 0 takes a free
// port, and the number bound is printed. A failed bind throws runtime_error. std::endl flushes all
// three lines, so a reader waiting for "ready" has both addresses.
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
  // Hands over the server bound in start. device_loop builds later ones itself after a refusing
  // reboot.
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
      // For example, a reboot started at 1000 ms with reboot_ms 3000, checked at 3900 ms, leaves
      // 100 ms, so the next wait is 100 ms instead of 200.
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

// Serves with the server bound in start until its listen ends, which happens on quit or on a
// refusing reboot. It then waits for the reboot to finish and binds a new server to the same port,
// retrying every 50 ms while the port is not yet free.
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
      // Published under mu_ so that begin_reboot and run can stop the server that is listening
      // now.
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

// Does nothing while already rebooting or when no server is listening. It reads and sets
// rebooting_ without taking mu_ itself.
void Simulator::begin_reboot() {
  if (rebooting_ || !device_srv_) return;
  rebooting_ = true;
  reboot_started_ms_ = now_ms();
  // The answer being written still goes out. A refusing device closes its port; a silent one
  // keeps accepting and never answers (handle_device holds every request).
  if (opt_.reboot_refuses) device_srv_->stop();
  cv_.notify_all();
}

// Called from run with mu_ held. "reboots" counts up from 0 when absent, so the first reboot
// stores 1. A failed reload is only reported, and the reboot still ends.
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

// Returns true when the full ms passed. It returns false as soon as a reboot starts or the
// simulator quits, at once if either is already so.
bool Simulator::pause(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_for(lock, std::chrono::milliseconds(ms),
                       [this] { return rebooting_ || quit_.load(); });
}

// ---------------------------------------------------------------------------------------------
// Device HTTP interface

void Simulator::setup_device(httplib::Server& srv) {
  // Each held, paused or slow request keeps one of these workers busy for as long as it lasts.
  srv.new_task_queue = [] { return new httplib::ThreadPool(48); };
  srv.set_payload_max_length(opt_.max_body);
  srv.set_keep_alive_timeout(1);
  // An answer's head and body are written apart: with Nagle's algorithm the body would wait for
  // the client's delayed ACK, about 40 ms per answer.
  srv.set_tcp_nodelay(true);
  srv.set_read_timeout(5);
  // The body methods register both forms. With a content reader, handle_device reads the body
  // itself, applying its own size limit and splitting multipart parts.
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
    // For example, an oversized body refused by httplib with 413 is answered as
    // {"error":"payload_too_large"}.
    const char* code = res.status == 413   ? "payload_too_large"
                       : res.status == 404 ? "not_found"
                       : res.status == 414 ? "uri_too_long"
                       : res.status == 400 ? "bad_request"
                                           : "error";
    res.set_content(json{{"error", code}}.dump(), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));
  answer_exceptions_as_errors(srv);
  // Runs after every answer and adds the CORS headers an answer did not set itself.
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

// Builds one log entry per request, before any fault is met, so requests that are held, reset or
// dropped still appear. The entry holds the header names, the query, the body size and a
// describe_bytes summary. The answer comes from route_device, or from answer_with_fault when a
// fault matches.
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
  // Counts every byte but keeps only those within the limit. With max_body 1024, chunks of 1000
  // and 100 keep the first, count 1100, and so end in 413.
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
            // Data arriving before any part header makes the reader fail.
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
    // 413 when too large. Otherwise the status httplib set when it is an error, else 400.
    if (!body.ok) body.error_status = too_large ? 413 : res.status >= 400 ? res.status : 400;
  } else if (!reader) {
    body.raw = req.body;
  }

  // Counts only the bytes kept, so an oversized body reports at most max_body.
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

  auto fault = take_fault(req);
  if (!fault) {
    route_device(req, body, res);
    log_.note(seq, "status", res.status);
    return;
  }
  answer_with_fault(req, body, res, *fault, seq);
}

// Follows --reboot-refuses: either a reset, or a connection left open that never answers.
void Simulator::drop_connection(int fd, Response& res) {
  res.status = 500;  // never arrives
  if (opt_.reboot_refuses) {
    reset_socket(fd);
  } else {
    hold_silently(fd);
  }
}

// Keeps a duplicate of the client socket, then puts one end of a socketpair whose other end is
// closed in place of fd. httplib's later writes and close then act on that dead pair, and the
// client's connection stays open and silent until the client closes it. If the duplicate or
// socketpair fails, fd is left as it is and nothing is held.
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

// Closes held duplicates whose client has gone. Its callers, run and hold_silently, hold mu_ while
// calling it.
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

// Holds mu_ for the whole answer, so the endpoint sees the store and the reboot state as one. The
// reboot callback routes to begin_reboot.
void Simulator::route_device(const Request& req, const Body& body, Response& res, bool apply) {
  std::lock_guard<std::mutex> lock(mu_);
  DeviceCall call{req, body, res, store_, apply, [this] { begin_reboot(); }};
  answer_device(call);
}

}  // namespace sim
