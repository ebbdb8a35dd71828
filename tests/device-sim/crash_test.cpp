// SIGKILL at random points of stage/commit runs: the live card is always the old or the new one,
// whole, never a mix.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "sim_process.hpp"

using namespace simtest;
using nlohmann::json;

namespace {

using Card = std::map<std::string, std::string>;

Card make_card(int run) {
  const std::string n = std::to_string(run);
  auto bytes = [&](size_t size, char salt) {
    std::string s(size, ' ');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + run * 7 + salt) & 0xFF);
    return s;
  };
  json config = {{"run", run},
                 {"global", {{"nodeModeEnabled", false}}},
                 {"profiles", json::array({{{"logoPath", "/logo0-" + n + ".png"},
                                            {"qrCodePath", "/qr0-" + n + ".png"},
                                            {"textFilePath", "/document0-" + n + ".txt"}},
                                           json::object(),
                                           json::object(),
                                           json::object()})}};
  return {{"/config.json", config.dump()},
          {"/logo0-" + n + ".png", bytes(30000, 'l')},
          {"/qr0-" + n + ".png", bytes(10000, 'q')},
          {"/document0-" + n + ".txt", bytes(2000, 'd')}};
}

// Studio's deploy sequence: clear the stage, media first, config last, commit.
bool deploy(int port, const Card& card) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_connection_timeout(1);
  cli.set_read_timeout(2);
  auto del = cli.Delete("/api/v1/stage");
  if (!del || del->status != 200) return false;
  for (const auto& [path, bytes] : card) {
    if (path == "/config.json") continue;
    auto r = stage(cli, path.substr(1), bytes, "image/png");
    if (!r || r->status != 200) return false;
  }
  auto r = stage(cli, "config.json", card.at("/config.json"), "application/json");
  if (!r || r->status != 200) return false;
  auto c = cli.Post("/api/v1/commit");
  return c && c->status == 200 && json::parse(c->body)["ok"] == true;
}

Card read_live(const SimProcess& sim) {
  auto cli = sim.device();
  Card out;
  auto list = cli.Get("/api/v1/files");
  if (!list || list->status != 200) {
    ADD_FAILURE() << "no file list after restart";
    return out;
  }
  for (const auto& e : json::parse(list->body)) {
    const std::string path = e["path"];
    auto r = cli.Get("/api/v1/file?path=" + httplib::detail::encode_query_param(path));
    if (!r || r->status != 200) {
      ADD_FAILURE() << "listed file cannot be read: " << path;
      continue;
    }
    out[path] = r->body;
  }
  return out;
}

std::string describe(const Card& c) {
  std::string s;
  for (const auto& [p, b] : c) s += p + "(" + std::to_string(b.size()) + ") ";
  return s;
}

}  // namespace

TEST(Crash, KilledDuringStageAndCommitTheLiveCardIsOldOrNewNeverAMix) {
  SimProcess sim;
  // The device's own layouts belong to every card it holds.
  const Card layouts = read_live(sim);
  auto card = [&](int run) {
    Card c = make_card(run);
    c.insert(layouts.begin(), layouts.end());
    return c;
  };
  Card current = card(0);
  ASSERT_TRUE(deploy(sim.device_port(), make_card(0)));
  // How long one deploy takes, to spread the kills over all of it; kept up to date by the runs
  // that let the deploy finish, as the machine's load changes.
  auto timed_deploy = [&](const Card& card) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = deploy(sim.device_port(), card);
    return ok ? std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - t0)
                    .count()
              : -1L;
  };
  long run_us = timed_deploy(make_card(1));
  current = card(1);
  ASSERT_GT(run_us, 0);
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  int kept_old = 0, got_new = 0;
  for (int run = 2; run < 52; ++run) {
    Card next = card(run);
    // Every fifth run is killed only once the commit has answered: that card must be the one
    // that survives. The others are killed anywhere from the start to half a run past the end.
    const bool after_answer = run % 5 == 0;
    const long wait_us =
        std::uniform_int_distribution<long>(0, std::max(1000L, run_us * 3 / 2))(rng);
    std::atomic<long> took{-2};
    std::thread worker([&] { took = timed_deploy(make_card(run)); });
    if (after_answer) {
      worker.join();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
    }
    sim.kill9();
    if (!after_answer) worker.join();
    if (after_answer) {
      ASSERT_GT(took.load(), 0) << "run " << run << ": the deploy failed without a kill";
      run_us = took;
    }
    sim.restart();
    const Card live = read_live(sim);
    if (live == next) {
      got_new += after_answer ? 0 : 1;
      current = next;
    } else if (live == current) {
      EXPECT_FALSE(after_answer) << "run " << run << ": a committed card was lost";
      ++kept_old;
    } else {
      FAIL() << "run " << run << " (seed " << seed << "): live card is a mix: " << describe(live)
             << "\nold: " << describe(current) << "\nnew: " << describe(next);
    }
    // The restart removed every half-made generation.
    int generations = 0;
    for (const auto& e : std::filesystem::directory_iterator(sim.state_dir())) {
      const auto name = e.path().filename().string();
      if (name.rfind("live-", 0) == 0) ++generations;
      EXPECT_NE(name, "live.tmp");
    }
    EXPECT_LE(generations, 1);
  }
  std::cout << "[ crash    ] seed " << seed << ", run " << run_us
            << " us: kills at a random time kept the old card " << kept_old
            << " times, gave the new card " << got_new << " times\n";
  // Both outcomes must show among the random kills, or they missed the window that matters.
  EXPECT_GT(kept_old, 0);
  EXPECT_GT(got_new, 0);
  // The simulator still works after all this.
  EXPECT_TRUE(deploy(sim.device_port(), make_card(99)));
  EXPECT_EQ(read_live(sim), card(99));
}
