// corvane-device-sim: a simulated Corvane device for tests of Corvane Studio.
//   corvane-device-sim --listen 192.168.4.1:80 --state <dir> [--control 127.0.0.1:0] ...
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "sim.hpp"

namespace {

// Printed for --help, and after an unknown argument, a missing value or a missing --state.
const char kUsage[] =
    "usage: corvane-device-sim --state DIR [--listen HOST:PORT] [--control HOST:PORT]\n"
    "                          [--reboot-ms MS] [--max-body BYTES] [--mode-after-reboot MODE]\n"
    "                          [--keep-unreferenced] [--reboot-refuses]\n"
    "  --listen HOST:PORT    device HTTP interface (default 127.0.0.1:0; port 0 picks a free one)\n"
    "  --control HOST:PORT   control interface for tests (none unless given)\n"
    "  --state DIR           state folder; a restarted simulator goes on with what it holds\n"
    "  --reboot-ms MS        how long a reboot stops answering (default 3000)\n"
    "  --reboot-refuses      a rebooting device refuses connections (default: it is silent,\n"
    "                        so requests time out)\n"
    "  --max-body BYTES      largest request body of the device interface (default 4194304)\n"
    "  --mode-after-reboot M mode the device comes back in after a reboot (default: unchanged)\n"
    "  --keep-unreferenced   a commit keeps live files that the new config.json does not name\n"
    "Prints \"device http://HOST:PORT\", \"control http://HOST:PORT\" and \"ready\" on stdout.\n";

// A bracketed form such as "[::1]:8080" gives host "::1" and port 8080. Otherwise the split is at
// the last colon, so "a:b:80" gives host "a:b". The port needs one to five digits and at most
// 65535. 0 is accepted, meaning any free port.
bool split_host_port(const std::string& text, std::string& host, int& port) {
  std::string h, p;
  if (!text.empty() && text[0] == '[') {
    auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    h = text.substr(1, close - 1);
    p = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
  }
  if (h.empty() || p.empty() || p.size() > 5) return false;
  for (char c : p)
    if (c < '0' || c > '9') return false;
  // stoi cannot overflow here because p holds at most five digits.
  port = std::stoi(p);
  host = h;
  return port <= 65535;
}

// The whole text must be a decimal number from 0 to max. errno catches values too large for long
// long, and a trailing character such as "10ms" fails the *end check.
bool parse_number(const char* text, long long max, long long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(text, &end, 10);
  return errno == 0 && end && *end == '\0' && out >= 0 && out <= max;
}

}  // namespace

// Reads the options and starts the servers. It then blocks in run until a signal or the simulator
// itself stops it. Usage errors exit with 2, a failed start with 1, and a normal end with 0.
int main(int argc, char** argv) {
  sim::Options opt;
  bool have_state = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the next argument as this option's value. If there is none, it ends the process
    // with status 2.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::cerr << "corvane-device-sim: " << a << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    long long n = 0;
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--listen") {
      if (!split_host_port(value(), opt.listen_host, opt.listen_port)) {
        std::cerr << "corvane-device-sim: --listen wants HOST:PORT\n";
        return 2;
      }
    } else if (a == "--control") {
      std::string host;
      if (!split_host_port(value(), host, opt.control_port)) {
        std::cerr << "corvane-device-sim: --control wants HOST:PORT\n";
        return 2;
      }
      opt.control_host = host;
    } else if (a == "--state") {
      opt.state_dir = value();
      have_state = true;
    } else if (a == "--reboot-ms") {
      if (!parse_number(value(), 600000, n)) {
        std::cerr << "corvane-device-sim: --reboot-ms wants 0 to 600000\n";
        return 2;
      }
      opt.reboot_ms = static_cast<int>(n);
    } else if (a == "--max-body") {
      // The lower bound of 1024 is checked here, since parse_number only checks 0 to max.
      if (!parse_number(value(), 1LL << 32, n) || n < 1024) {
        std::cerr << "corvane-device-sim: --max-body wants 1024 to 4294967296\n";
        return 2;
      }
      opt.max_body = static_cast<size_t>(n);
    } else if (a == "--mode-after-reboot") {
      opt.mode_after_reboot = value();
    } else if (a == "--reboot-refuses") {
      opt.reboot_refuses = true;
    } else if (a == "--keep-unreferenced") {
      // Without this flag the store is told to prune files the new config.json does not name.
      opt.prune = false;
    } else {
      std::cerr << "corvane-device-sim: unknown argument " << a << "\n" << kUsage;
      return 2;
    }
  }
  if (!have_state) {
    std::cerr << "corvane-device-sim: --state DIR is required\n" << kUsage;
    return 2;
  }

  // Signals go to one thread; a write to a reset connection must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  // The mask is set before the simulator starts any thread, so every thread it creates inherits
  // it. The three signals then reach only the sigwait below.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  sim::Simulator simulator(opt);
  try {
    simulator.start();
  } catch (const std::exception& e) {
    std::cerr << "corvane-device-sim: " << e.what() << "\n";
    return 1;
  }
  // The first of SIGTERM, SIGINT or SIGUSR1 stops the simulator, which makes run return.
  std::thread signals([&] {
    int sig = 0;
    sigwait(&set, &sig);
    simulator.stop();  // SIGUSR1 comes from main when the simulator stopped by itself
  });
  simulator.run();
  // run has returned. If no signal had come, this SIGUSR1 ends the sigwait so that join can
  // finish. The extra stop() call only sets quit_ again.
  pthread_kill(signals.native_handle(), SIGUSR1);
  signals.join();
  return 0;
}
