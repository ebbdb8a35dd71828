/*
 * Launches the device simulator as a child process, reads the device and control ports it prints
 * on its standard output, and gives tests HTTP clients and control-interface helpers bound to
 * those ports. The constructor starts the child at once. kill9 and terminate reap it and reset the
 * pid, which lets start run again on the same state folder and arguments. The free functions poll
 * the running simulator until a condition holds or a deadline passes.
 */
#include "sim_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace simtest {

std::string make_temp_dir() {
  // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer receives the name of
  // the directory it creates.
  std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-sim-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

void remove_tree(const std::string& dir) {
  std::error_code ec;
  // The error_code overload keeps removal failures from throwing, which matters because the
  // destructor calls this.
  std::filesystem::remove_all(dir, ec);
}

SimProcess::SimProcess(std::vector<std::string> extra_args, std::string state_dir)
    : args_(std::move(extra_args)), state_dir_(std::move(state_dir)) {
  // An empty state_dir means this object creates a temp folder and uses "state" inside it; only
  // then does the destructor delete anything, and it deletes the parent, the whole temp folder.
  if (state_dir_.empty()) {
    state_dir_ = make_temp_dir() + "/state";
    own_state_ = true;
  }
  start();
}

SimProcess::~SimProcess() {
  if (pid_ > 0) kill9();
  if (own_state_) remove_tree(std::filesystem::path(state_dir_).parent_path().string());
}

void SimProcess::start() {
  // pid_ is -1 again only after kill9 or terminate has reaped the child, so restart works only on
  // a stopped simulator.
  if (pid_ > 0) throw std::logic_error("already running");
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv_s = {CORVANE_DEVICE_SIM, "--listen", "127.0.0.1:0", "--control",
                                     "127.0.0.1:0",      "--state",  state_dir_};
  argv_s.insert(argv_s.end(), args_.begin(), args_.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  // fork + exec rather than posix_spawn: the child must die with the test (PR_SET_PDEATHSIG),
  // or a crashed test leaves a simulator holding ctest's output pipe.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error("cannot start the simulator");
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, the death signal would never arrive, so the child
    // exits with 127 instead of running orphaned.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out[1], 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  pid_ = pid;
  // Read "device http://...:PORT", "control http://...:PORT", "ready".
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Output is collected until a "ready" line, EOF, a read or poll failure, or the deadline; the
  // remaining time is recomputed each round so the whole wait stays within 10 seconds.
  while (text.find("ready\n") == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[256];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  auto port_after = [&](const std::string& key) {
    auto at = text.find(key);
    if (at == std::string::npos) return 0;
    auto colon = text.find(':', text.find("//", at) + 2);
    return std::atoi(text.c_str() + colon + 1);
  };
  device_port_ = port_after("device http://");
  control_port_ = port_after("control http://");
  // A line that never appeared gives 0, so a missing port kills the child before throwing with
  // whatever text was read.
  if (device_port_ <= 0 || control_port_ <= 0) {
    kill9();
    throw std::runtime_error("the simulator did not report its ports: " + text);
  }
}

void SimProcess::kill9() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

int SimProcess::terminate() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // 500 checks 10 ms apart give the process about five seconds to exit after SIGTERM before it is
  // killed.
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A process ended by a signal reports -1, the same as one that had to be killed.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::usleep(10000);
  }
  kill9();
  return -1;
}

httplib::Client SimProcess::device() const {
  httplib::Client cli("127.0.0.1", device_port_);
  cli.set_connection_timeout(2);
  cli.set_read_timeout(5);
  return cli;
}

httplib::Client SimProcess::control() const {
  httplib::Client cli("127.0.0.1", control_port_);
  cli.set_connection_timeout(2);
  cli.set_read_timeout(10);
  return cli;
}

int SimProcess::ctl_status(const std::string& method, const std::string& path,
                           const std::string& body, json* answer) const {
  auto cli = control();
  // Any method other than GET, DELETE or PUT is sent as POST.
  httplib::Result r = method == "GET"      ? cli.Get(path)
                      : method == "DELETE" ? cli.Delete(path)
                      : method == "PUT"    ? cli.Put(path, body, "application/json")
                                           : cli.Post(path, body, "application/json");
  if (!r) {
    ADD_FAILURE() << "control " << method << " " << path << ": " << httplib::to_string(r.error());
    return -1;
  }
  // Parsing with exceptions off turns a non-JSON body into a discarded value instead of throwing.
  if (answer) *answer = json::parse(r->body, nullptr, false);
  return r->status;
}

json SimProcess::ctl(const std::string& method, const std::string& path, const json& body) const {
  json answer;
  // A null body is sent as an empty string rather than the text "null".
  const int status = ctl_status(method, path, body.is_null() ? "" : body.dump(), &answer);
  EXPECT_EQ(status, 200) << method << " " << path << ": " << answer.dump();
  return answer;
}

httplib::Result stage(httplib::Client& cli, const std::string& filename, const std::string& bytes,
                      const std::string& content_type) {
  httplib::MultipartFormDataItems items = {{"file", bytes, filename, content_type}};
  return cli.Post("/api/v1/stage", items);
}

httplib::Result get_once_back(const SimProcess& sim, const std::string& path) {
  httplib::Result r{nullptr, httplib::Error::Unknown};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!r && std::chrono::steady_clock::now() < deadline) {
    auto cli = sim.device();
    // Each attempt gives up after 100 ms, so the loop keeps retrying until the device answers or
    // 10 seconds pass.
    cli.set_read_timeout(0, 100000);  // a rebooting device is silent
    r = cli.Get(path);
    if (!r) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return r;
}

bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool wait_held(const SimProcess& sim, const std::string& path) {
  return wait_until([&] {
    for (const auto& entry : sim.ctl("GET", "/log")) {
      // A held request is one logged with a fault but without a status yet.
      if (entry["path"] == path && entry.contains("fault") && !entry.contains("status"))
        return true;
    }
    return false;
  });
}

bool wait_rebooting(const SimProcess& sim) {
  return wait_until([&] { return sim.ctl("GET", "/state")["rebooting"] == true; });
}

}  // namespace simtest
