// The device simulator: the device HTTP interface of a Corvane and a control interface for tests.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_api.hpp"
#include "faults.hpp"
#include "request_log.hpp"
#include "store.hpp"

namespace sim {

struct Options {
  std::string listen_host = "127.0.0.1";
  int listen_port = 0;
  std::optional<std::string> control_host;
  int control_port = 0;
  fs::path state_dir;
  int reboot_ms = 3000;
  size_t max_body = 4 * 1024 * 1024;
  std::string mode_after_reboot;  // empty: keep the mode
  bool reboot_refuses = false;    // refuse connections while rebooting, rather than stay silent
  bool prune = true;
};

class Simulator {
 public:
  explicit Simulator(Options options);
  ~Simulator();
  // Binds the ports (throws on failure) and prints them.
  void start();
  // Serves until stop() is called.
  void run();
  void stop();

 private:
  struct ControlRoute;

  void setup_device(httplib::Server& srv);
  void setup_control(httplib::Server& srv);
  std::vector<ControlRoute> control_routes();
  void device_loop(std::unique_ptr<httplib::Server> first);

  void handle_device(const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader* reader);
  // Answers the request; the endpoint's effect (a commit, a reboot, ...) only when apply is set.
  void route_device(const httplib::Request& req, const Body& body, httplib::Response& res,
                    bool apply = true);
  // Answers as the fault says, noting what the request met in its log entry.
  void answer_with_fault(const httplib::Request& req, const Body& body, httplib::Response& res,
                         const Fault& fault, uint64_t seq);
  // Sends the endpoint's answer as the body kinds of fault cut, pace or stretch it.
  void shape_body(httplib::Response& res, const Fault& fault, int fd, uint64_t seq);
  enum class Release { kCleared, kClientGone, kDown };
  // Holds a request on `fault` until the fault is cleared, the device goes down or (with
  // watch_fd >= 0) the client closes that connection.
  Release hold(const Fault& fault, int watch_fd);
  // Holds the request without an answer; false when the answer is not to be sent.
  bool hang(const Fault& fault, int fd);
  void handle_control(const std::vector<ControlRoute>& routes, const httplib::Request& req,
                      httplib::Response& res);

  void begin_reboot();   // caller holds mu_
  void finish_reboot();  // caller holds mu_
  std::optional<Fault> take_fault(const httplib::Request& req);
  // Sleeps up to ms; false when the device goes down (a reboot, the end) meanwhile.
  bool pause(int ms);
  bool rebooting() const;
  // Keeps the connection open without another byte, until the client closes it: a device that
  // dropped off the network. httplib's descriptor is pointed elsewhere, so its answer goes
  // nowhere.
  void hold_silently(int fd);
  void close_abandoned();
  // What a rebooting device does to a connection that it was serving.
  void drop_connection(
      int fd,
      httplib::Response& res);  // closes held connections whose client has gone; caller holds mu_

  Options opt_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Store store_;
  std::vector<Fault> faults_;
  uint64_t next_fault_id_ = 1;
  RequestLog log_;

  std::atomic<bool> quit_{false};
  bool rebooting_ = false;  // guarded by mu_
  std::vector<int> held_;   // silent connections, guarded by mu_
  int64_t reboot_started_ms_ = 0;
  httplib::Server* device_srv_ = nullptr;  // guarded by mu_
  std::unique_ptr<httplib::Server> first_device_;
  std::unique_ptr<httplib::Server> control_;
  int device_port_ = 0;
  std::thread device_thread_;
  std::thread control_thread_;
  std::atomic<bool> device_done_{false};
  std::atomic<bool> control_done_{false};
};

}  // namespace sim
