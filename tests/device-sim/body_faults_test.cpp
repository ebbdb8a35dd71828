// Faults inside an answer's body: a body that stalls after its head, one that keeps coming in
// small pieces, and one that never ends.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "sim_process.hpp"

using namespace simtest;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// A card whose configuration is a few kilobytes of text.
std::string seed_config(const SimProcess& sim) {
  const json config = {
      {"global", json::object()}, {"profiles", json::array()}, {"notes", std::string(4000, 'n')}};
  sim.ctl("POST", "/seed", {{"config", config}});
  return config.dump();
}

// The log entry of the request to path, once its key holds the value.
bool logged(const SimProcess& sim, const std::string& path, const std::string& key,
            const json& value) {
  for (const auto& entry : sim.ctl("GET", "/log"))
    if (entry["path"] == path && entry.value(key, json()) == value) return true;
  return false;
}

}  // namespace

TEST(BodyFaults, ADelayedBodyIsNotedAsHeldOnceItsHeadAndHalfAreOut) {
  SimProcess sim;
  const std::string config = seed_config(sim);
  sim.ctl("POST", "/faults", {{"path", "/api/v1/config"}, {"kind", "delay-body"}, {"ms", 60000}});
  std::promise<void> head;
  auto reading = std::async(std::launch::async, [&] {
    std::string body;
    bool first = true;
    auto cli = sim.device();
    cli.set_read_timeout(1, 0);  // a rebooting device answers no more
    cli.Get(
        "/api/v1/config", [&](const httplib::Response&) { return true; },
        [&](const char* d, size_t n) {
          body.append(d, n);
          if (first) head.set_value();
          first = false;
          return true;
        });
    return body;
  });
  head.get_future().wait();
  while (!logged(sim, "/api/v1/config", "held", true)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(reading.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  sim.ctl("POST", "/reboot");  // ends the delay
  const std::string body = reading.get();
  EXPECT_LT(body.size(), config.size());
  EXPECT_EQ(body, config.substr(0, body.size()));
}

TEST(BodyFaults, ASlowBodyComesInTenPiecesApartAndWhole) {
  SimProcess sim;
  const std::string config = seed_config(sim);
  sim.ctl("POST", "/faults", {{"path", "/api/v1/config"}, {"kind", "slow-body"}, {"ms", 50}});
  std::string body;
  Clock::time_point head, end;
  auto r = sim.device().Get(
      "/api/v1/config",
      [&](const httplib::Response&) {
        head = Clock::now();
        return true;
      },
      [&](const char* d, size_t n) {
        body.append(d, n);
        end = Clock::now();
        return true;
      });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(body, config);
  // Nine pauses between the ten pieces, all after the head.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(end - head).count(), 9 * 50);
  EXPECT_TRUE(logged(sim, "/api/v1/config", "fault", "slow-body"));
}

TEST(BodyFaults, AnEndlessBodyStartsWithTheAnswerAndGoesOnUntilTheClientCloses) {
  SimProcess sim;
  sim.ctl("POST", "/faults", {{"path", "/api/v1/device"}, {"kind", "endless-body"}});
  constexpr size_t kEnough = 9 * 1024 * 1024;
  std::string body;
  auto r = sim.device().Get(
      "/api/v1/device", [&](const httplib::Response& res) { return res.status == 200; },
      [&](const char* d, size_t n) {
        body.append(d, n);
        return body.size() < kEnough;
      });
  EXPECT_FALSE(r);  // the client ended it
  ASSERT_GE(body.size(), kEnough);
  const std::string record = sim.ctl("GET", "/state")["record"].dump();
  EXPECT_EQ(body.substr(0, record.size()), record);
  EXPECT_EQ(body.find_first_not_of(' ', record.size()), std::string::npos);
  // The device goes on answering.
  sim.ctl("DELETE", "/faults");
  auto again = sim.device().Get("/api/v1/device");
  ASSERT_TRUE(again);
  EXPECT_EQ(json::parse(again->body), json::parse(record));
}
