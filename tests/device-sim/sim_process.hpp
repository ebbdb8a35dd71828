// Runs corvane-device-sim as a child process on loopback ports it picks itself.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace simtest {

using nlohmann::json;

class SimProcess {
 public:
  // Starts the simulator on a fresh state folder (or the given one).
  explicit SimProcess(std::vector<std::string> extra_args = {"--reboot-ms", "300"},
                      std::string state_dir = "");
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  void start();
  void kill9();     // SIGKILL and reap
  int terminate();  // SIGTERM; gives the exit status (-1 when it did not exit by itself)
  void restart() { start(); }
  bool running() const { return pid_ > 0; }

  int device_port() const { return device_port_; }
  int control_port() const { return control_port_; }
  const std::string& state_dir() const { return state_dir_; }

  httplib::Client device() const;
  httplib::Client control() const;

  // Control interface helpers; fail the test on a transport error.
  json ctl(const std::string& method, const std::string& path, const json& body = nullptr) const;
  int ctl_status(const std::string& method, const std::string& path, const std::string& body,
                 json* answer = nullptr) const;

 private:
  std::vector<std::string> args_;
  std::string state_dir_;
  bool own_state_ = false;
  pid_t pid_ = -1;
  int device_port_ = 0;
  int control_port_ = 0;
};

// POST /api/v1/stage with one part named "file".
httplib::Result stage(httplib::Client& cli, const std::string& filename, const std::string& bytes,
                      const std::string& content_type = "application/octet-stream");

// GET path, polled with short time-outs until the device answers again (after a reboot).
httplib::Result get_once_back(const SimProcess& sim, const std::string& path);

// Polls `done` until it holds; false after a minute (a test's wait for an event it names).
bool wait_until(const std::function<bool()>& done);

// Waits until the device holds a request for `path` on a fault: logged, with no answer yet.
bool wait_held(const SimProcess& sim, const std::string& path);

// Waits until the device is rebooting.
bool wait_rebooting(const SimProcess& sim);

std::string make_temp_dir();
void remove_tree(const std::string& dir);

}  // namespace simtest
