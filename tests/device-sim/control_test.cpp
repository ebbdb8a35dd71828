// The control interface of the simulator: settings, faults, the request log, seeding, reset.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "sim_process.hpp"

using namespace simtest;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Returns whole milliseconds elapsed since t, as a long, so tests can compare it with plain
// thresholds such as 290 for a 300 ms delay.
long ms_since(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Seeds the device from a folder next to the state directory. The folder holds a config whose one
// profile's logoPath names path, and that file filled with size bytes of a repeating a-to-z run.
void seed_file(const SimProcess& sim, const std::string& path, size_t size) {
  std::string bytes(size, 'q');
  // Uses the same fill as expected_bytes so that reads can be checked byte for byte; 28 bytes give
  // "abc…z" followed by "ab".
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  const std::string dir = std::filesystem::path(sim.state_dir()).parent_path() / "seed";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/config.json")
      << R"({"global":{},"profiles":[{"logoPath":")" << path << R"("}]})";
  // path starts with '/', so appending it to dir puts the file inside the seed folder.
  std::ofstream(dir + path, std::ios::binary) << bytes;
  sim.ctl("POST", "/seed", {{"folder", dir}});
}

// Rebuilds seed_file's content for comparison; the initial 'q' fill is overwritten byte by byte.
std::string expected_bytes(size_t size) {
  std::string bytes(size, 'q');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

}  // namespace

// Settings posted to /device show up in the /api/v1/device record. storageTotal appears as
// storage.total, and values keep their JSON type.
TEST(Control, DeviceSettingsChangeTheRecord) {
  SimProcess sim;
  sim.ctl("POST", "/device",
          {{"mode", "normal"}, {"apiVersion", 2}, {"configured", true}, {"storageTotal", 4096}});
  json d = json::parse(sim.device().Get("/api/v1/device")->body);
  EXPECT_EQ(d["mode"], "normal");
  EXPECT_EQ(d["apiVersion"], 2);
  EXPECT_EQ(d["configured"], true);
  EXPECT_EQ(d["storage"]["total"], 4096);
  // A string apiVersion stays a string, storage false drops the storage object, and a null
  // deviceId drops that key.
  sim.ctl("POST", "/device", {{"apiVersion", "1"}, {"storage", false}, {"deviceId", nullptr}});
  d = json::parse(sim.device().Get("/api/v1/device")->body);
  EXPECT_EQ(d["apiVersion"], "1");
  EXPECT_FALSE(d.contains("storage"));
  EXPECT_FALSE(d.contains("deviceId"));
}

TEST(Control, SeedFromAFolderAndFromACvnDocument) {
  SimProcess sim;
  seed_file(sim, "/logo0-0123456789abcdef.png", 1000);
  auto cli = sim.device();
  // The file's path travels percent-encoded in the query, and the logo comes back exactly as
  // seed_file wrote it.
  auto r = cli.Get("/api/v1/file?path=%2Flogo0-0123456789abcdef.png");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, expected_bytes(1000));
  EXPECT_EQ(json::parse(cli.Get("/api/v1/config")->body)["profiles"][0]["logoPath"],
            "/logo0-0123456789abcdef.png");
  // A CVN document replaces the whole live card.
  sim.ctl("POST", "/seed",
          {{"config", {{"global", json::object()}, {"profiles", json::array()}}},
           {"files", {{"/qr1-aa.gif", "R0lGODlh"}}}});
  auto list = json::parse(cli.Get("/api/v1/files")->body);
  // The list holds the two seeded entries plus five layout files, with config.json first and then
  // the seeded file.
  ASSERT_EQ(list.size(), 2u + 5);  // and the device's five layouts
  EXPECT_EQ(list[0]["path"], "/config.json");
  EXPECT_EQ(list[1]["path"], "/qr1-aa.gif");
  EXPECT_EQ(cli.Get("/api/v1/file?path=%2Fqr1-aa.gif")->body, "GIF89a");
}

// After seeding, a mode change and a fault, reset gives setup mode, an unconfigured device, only
// the five layouts, storage used equal to their summed sizes, and no faults.
TEST(Control, ResetGivesAFreshDevice) {
  SimProcess sim;
  seed_file(sim, "/logo0-aa.png", 10);
  sim.ctl("POST", "/device", {{"mode", "normal"}});
  sim.ctl("POST", "/faults", {{"path", "/api/v1/device"}, {"kind", "status"}, {"status", 500}});
  sim.ctl("POST", "/reset");
  auto d = json::parse(sim.device().Get("/api/v1/device")->body);
  EXPECT_EQ(d["mode"], "setup");
  EXPECT_EQ(d["configured"], false);
  const json live = sim.ctl("GET", "/state")["live"];
  EXPECT_EQ(live.size(), 5u);  // the layouts only
  size_t used = 0;
  for (const auto& f : live) used += f["size"].get<size_t>();
  EXPECT_EQ(d["storage"]["used"], used);
  EXPECT_TRUE(sim.ctl("GET", "/faults").empty());
}

TEST(Control, RequestLogRecordsMethodPathQueryHeaderNamesAndBodySize) {
  SimProcess sim;
  auto cli = sim.device();
  // No file was seeded, so this GET is logged with status 404, and its X-Probe header is listed by
  // name.
  cli.Get("/api/v1/file?path=%2Fx.png&v=17-0", {{"X-Probe", "1"}});
  stage(cli, "logo0-ab.png", "12345", "image/png");
  cli.Post("/api/v1/node-mode", "enabled=false", "application/x-www-form-urlencoded;charset=UTF-8");
  json log = sim.ctl("GET", "/log");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/api/v1/file");
  EXPECT_EQ(log[0]["query"], "path=%2Fx.png&v=17-0");
  EXPECT_EQ(log[0]["status"], 404);
  bool probe = false;
  for (const auto& h : log[0]["headers"]) probe = probe || h == "X-Probe";
  EXPECT_TRUE(probe);
  EXPECT_EQ(log[1]["method"], "POST");
  EXPECT_EQ(log[1]["bodySize"], 5);
  EXPECT_EQ(log[1]["parts"][0]["name"], "file");
  EXPECT_EQ(log[1]["parts"][0]["filename"], "logo0-ab.png");
  EXPECT_EQ(log[1]["parts"][0]["contentType"], "image/png");
  // 13 is the length of "enabled=false".
  EXPECT_EQ(log[2]["bodySize"], 13);
  // ?since= gives only later entries; DELETE clears.
  EXPECT_EQ(sim.ctl("GET", "/log?since=" + log[1]["seq"].dump()).size(), 1u);
  sim.ctl("DELETE", "/log");
  EXPECT_TRUE(sim.ctl("GET", "/log").empty());
}

// Three stages and one form post give four log entries in order. The config carries non-ASCII text
// and must still be logged whole.
TEST(Control, RequestLogHoldsWhatAnUploadOrAFormSent) {
  SimProcess sim;
  auto cli = sim.device();
  const std::string config = R"({"global":{"nodeSsid":"Café"},"profiles":[]})";
  stage(cli, "config.json", config, "application/json");
  std::string png = "\x89PNG";
  // Appends 3000 bytes of fixed filler after the four-byte start, so the size, hash and head are
  // the same on every run.
  for (int i = 0; i < 3000; ++i) png += static_cast<char>((i * 37 + 11) & 0xFF);
  stage(cli, "logo0-ab.png", png, "image/png");
  stage(cli, "document0-ab.txt", "12345", "text/plain");
  cli.Post("/api/v1/node-mode", "enabled=false", "application/x-www-form-urlencoded");
  json log = sim.ctl("GET", "/log");
  ASSERT_EQ(log.size(), 4u);
  // Text whole (a configuration as sent), binary as its size, SHA-256 and first 64 bytes.
  EXPECT_EQ(log[0]["parts"][0]["text"], config);
  EXPECT_EQ(log[0]["parts"][0]["size"], config.size());
  const json& image = log[1]["parts"][0];
  EXPECT_EQ(image["size"], png.size());
  EXPECT_EQ(image["sha256"], "18ad41dfacfa1274b59ecc13d7f607e5b189f53024e5180d73315cd25fc7cdf4");
  EXPECT_EQ(
      image["head"],
      "iVBORwswVXqfxOkOM1h9osfsETZbgKXK7xQ5XoOozfIXPGGGq9D1Gj9kia7T+B1CZ4yx1vsgRWqPtNn+I0htkg==");
  EXPECT_FALSE(image.contains("text"));
  EXPECT_EQ(log[2]["parts"][0]["sha256"],
            "5994471abb01112afcc18159f6cc74b4f511b99806da59b3caf5a9c173cacfc5");
  // The text document carries both a hash and its whole text.
  EXPECT_EQ(log[2]["parts"][0]["text"], "12345");
  EXPECT_EQ(log[3]["body"]["text"], "enabled=false");
  EXPECT_EQ(log[3]["body"]["size"], 13);
  // A form post is logged under body, never under parts.
  EXPECT_FALSE(log[3].contains("parts"));
}

// Each table row is one malformed control request. Every one must get a 4xx answer that is a JSON
// object whose error is a string.
TEST(Control, BadControlRequestsGetAClearError) {
  SimProcess sim;
  struct Case {
    std::string method, path, body;
  };
  // The rows cover bad JSON, non-object bodies, unknown keys, wrong types or ranges, unknown fault
  // kinds, missing or relative paths, fault ids that are absent or not numeric, seeds that cannot
  // be used, and unknown routes or methods. A delay-head ms of -5 is refused, while -1 is accepted
  // further down, where it holds the head until the fault is cleared.
  const std::vector<Case> table = {
      {"POST", "/device", "{not json"},
      {"POST", "/device", "[1]"},
      {"POST", "/device", R"({"colour":"red"})"},
      {"POST", "/device", R"({"storageTotal":-1})"},
      {"POST", "/device", R"({"storageTotal":"big"})"},
      {"POST", "/device", R"({"configured":"yes"})"},
      {"POST", "/device", R"({"mode":3})"},
      {"POST", "/pins/press", R"({"pin":11})"},
      {"POST", "/pins/press", R"({"pin":"5"})"},
      {"POST", "/pins/release", R"({})"},
      {"POST", "/faults", R"({"path":"/api/v1/device","kind":"explode"})"},
      {"POST", "/faults", R"({"kind":"hang"})"},
      {"POST", "/faults", R"({"path":"api/v1/device","kind":"hang"})"},
      {"POST", "/faults", R"({"path":"/api/v1/device","kind":"status","status":42})"},
      {"POST", "/faults", R"({"path":"/api/v1/device","kind":"delay-head","ms":-5})"},
      {"POST", "/faults", R"({"path":"/api/v1/device","kind":"delay-body","ms":-1})"},
      {"POST", "/faults", R"({"path":"/api/v1/device","kind":"delay-head","when":1})"},
      {"DELETE", "/faults/999", ""},
      {"DELETE", "/faults/abc", ""},
      {"POST", "/seed", R"({"folder":"/nonexistent/folder"})"},
      {"POST", "/seed", R"({"config":{},"files":{"/../x":"AA=="}})"},
      {"POST", "/seed", R"({"config":{},"files":{"/a.png":"***"}})"},
      {"POST", "/seed", R"({"config":[],"files":{}})"},
      {"POST", "/seed", R"({"files":{}})"},
      {"GET", "/log?since=x", ""},
      {"GET", "/nothing", ""},
      {"GET", "/reset", ""},
  };
  for (const auto& c : table) {
    json answer;
    const int status = sim.ctl_status(c.method, c.path, c.body, &answer);
    EXPECT_GE(status, 400) << c.method << " " << c.path << " " << c.body;
    EXPECT_LT(status, 500) << c.method << " " << c.path << " " << c.body;
    EXPECT_TRUE(answer.is_object() && answer["error"].is_string()) << c.path << " " << c.body;
  }
  // None of the refused requests changed the device: it is still in setup mode.
  EXPECT_EQ(json::parse(sim.device().Get("/api/v1/device")->body)["mode"], "setup");
}

TEST(Faults, DelayBeforeTheHead) {
  SimProcess sim;
  sim.ctl("POST", "/faults", {{"path", "/api/v1/device"}, {"kind", "delay-head"}, {"ms", 300}});
  auto t = Clock::now();
  auto r = sim.device().Get("/api/v1/device");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // 290 leaves 10 ms of slack under the 300 ms delay.
  EXPECT_GE(ms_since(t), 290);
  // A client with a shorter time-out gives up, as the program's probe does.
  auto cli = sim.device();
  // 0 s plus 100000 µs is 100 ms, shorter than the 300 ms delay, so the read fails.
  cli.set_read_timeout(0, 100000);
  EXPECT_FALSE(cli.Get("/api/v1/device"));
  // Other paths are not affected.
  sim.ctl("DELETE", "/log");
  EXPECT_TRUE(sim.device().Get("/api/blink"));
  const json log = sim.ctl("GET", "/log");
  ASSERT_EQ(log.size(), 1u);
  // The log was cleared first, so its single entry is the /api/blink request, and that entry has
  // no fault marker.
  EXPECT_FALSE(log[0].contains("fault"));
}

TEST(Faults, DelayInsideTheBody) {
  SimProcess sim;
  seed_file(sim, "/logo0-aa.png", 4000);
  sim.ctl("POST", "/faults", {{"path", "/api/v1/file"}, {"kind", "delay-body"}, {"ms", 300}});
  auto t = Clock::now();
  long head_ms = -1;
  std::string body;
  auto r = sim.device().Get(
      "/api/v1/file?path=%2Flogo0-aa.png",
      [&](const httplib::Response&) {
        head_ms = ms_since(t);
        return true;
      },
      [&](const char* d, size_t n) {
        body.append(d, n);
        return true;
      });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_GE(head_ms, 0);
  // The head callback ran before the pause, so at least 290 ms passed between the head and the end
  // of the body, and the body still arrives whole.
  EXPECT_GE(ms_since(t) - head_ms, 290);  // the wait comes after the head
  EXPECT_EQ(body, expected_bytes(4000));
}

TEST(Faults, GivenStatusAndBodyWithoutTheEffect) {
  SimProcess sim;
  auto cli = sim.device();
  stage(cli, "config.json", R"({"global":{},"profiles":[]})");
  sim.ctl("POST", "/faults",
          {{"path", "/api/v1/commit"},
           {"kind", "status"},
           {"status", 500},
           {"body", R"({"error":"flash write failed"})"},
           {"times", 1}});
  // The fault answers with status 500, the configured body and the CORS header, while the commit
  // itself never runs.
  auto r = cli.Post("/api/v1/commit");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(json::parse(r->body)["error"], "flash write failed");
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(cli.Get("/api/v1/config")->status, 404);  // no commit happened
  // times: 1 — the next commit goes through.
  EXPECT_EQ(json::parse(cli.Post("/api/v1/commit")->body)["ok"], true);
  // A bare-text body, as some firmware sends.
  sim.ctl("POST", "/faults",
          {{"path", "/api/v1/stage"},
           {"method", "POST"},
           {"kind", "status"},
           {"status", 507},
           {"body", "upload_rejected"}});
  auto s = stage(cli, "logo0-aa.png", "x");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, 507);
  EXPECT_EQ(s->body, "upload_rejected");
  // A body that is not JSON is served as text/plain.
  EXPECT_EQ(s->get_header_value("Content-Type"), "text/plain");
  // The method filter: DELETE of the stage is not hit.
  EXPECT_EQ(cli.Delete("/api/v1/stage")->status, 200);
}

// reset-before-head drops the connection with no answer. The log records the status as the text
// "reset", and clearing the faults brings normal answers back.
TEST(Faults, ConnectionResetBeforeTheHead) {
  SimProcess sim;
  sim.ctl("POST", "/faults", {{"path", "/api/v1/device"}, {"kind", "reset-before-head"}});
  auto r = sim.device().Get("/api/v1/device");
  EXPECT_FALSE(r);
  EXPECT_EQ(sim.ctl("GET", "/log")[0]["status"], "reset");
  sim.ctl("DELETE", "/faults");
  EXPECT_TRUE(sim.device().Get("/api/v1/device"));
}

TEST(Faults, ConnectionResetAfterTheHeadAndInTheMiddleOfTheBody) {
  SimProcess sim;
  seed_file(sim, "/logo0-aa.png", 20000);
  // Both kinds run against the same 20000-byte file. Faults are cleared each round, so only one
  // kind is set at a time.
  for (const char* kind : {"reset-before-body", "reset-mid-body"}) {
    sim.ctl("DELETE", "/faults");
    sim.ctl("POST", "/faults", {{"path", "/api/v1/file"}, {"kind", kind}});
    int status = 0;
    std::string body;
    auto r = sim.device().Get(
        "/api/v1/file?path=%2Flogo0-aa.png",
        [&](const httplib::Response& res) {
          status = res.status;
          return true;
        },
        [&](const char* d, size_t n) {
          body.append(d, n);
          return true;
        });
    EXPECT_FALSE(r) << kind;
    EXPECT_LT(body.size(), 20000u) << kind;
    // Only the mid-body reset is checked for the 200 head and a non-empty true prefix of the file.
    if (std::string(kind) == "reset-mid-body") {
      EXPECT_EQ(status, 200);
      EXPECT_GT(body.size(), 0u);
      EXPECT_EQ(body, expected_bytes(20000).substr(0, body.size()));
    }
  }
}

TEST(Faults, NoAnswerUntilTheClientGivesUpOrTheFaultIsCleared) {
  SimProcess sim;
  json fault = sim.ctl("POST", "/faults", {{"path", "/api/v1/device"}, {"kind", "hang"}});
  auto cli = sim.device();
  // 300000 µs is a 300 ms read timeout, which the hang outlasts.
  cli.set_read_timeout(0, 300000);
  auto t = Clock::now();
  EXPECT_FALSE(cli.Get("/api/v1/device"));
  // The failed read took at least the 300 ms timeout, less 10 ms of slack.
  EXPECT_GE(ms_since(t), 290);
  // Cleared while a request hangs: that request is answered.
  sim.ctl("DELETE", "/log");
  auto pending = std::async(std::launch::async, [&] { return sim.device().Get("/api/v1/device"); });
  // The DELETE waits until the request is reported held, so it acts on a request that is already
  // hanging.
  ASSERT_TRUE(wait_held(sim, "/api/v1/device"));
  // Clears only this fault, by the id its POST returned.
  sim.ctl("DELETE", "/faults/" + fault["id"].dump());
  auto r = pending.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // A hanging request does not keep other requests from being answered.
  sim.ctl("POST", "/faults", {{"path", "/api/v1/files"}, {"kind", "hang"}});
  auto hung = std::async(std::launch::async, [&] {
    auto c = sim.device();
    // The 1 s timeout ends the hung request, so hung.get() returns false instead of blocking the
    // test.
    c.set_read_timeout(1, 0);
    return static_cast<bool>(c.Get("/api/v1/files"));
  });
  ASSERT_TRUE(wait_held(sim, "/api/v1/files"));
  EXPECT_TRUE(sim.device().Get("/api/v1/device"));
  EXPECT_FALSE(hung.get());
}

// The spent fault stays listed while its request is held, and the config goes live only after the
// DELETE.
TEST(Faults, AHeldHeadDoesTheStepOnlyOnceClearedEvenAfterTheClientGaveUp) {
  SimProcess sim;
  auto cli = sim.device();
  ASSERT_EQ(stage(cli, "config.json", R"({"global":{},"profiles":[]})")->status, 200);
  sim.ctl("POST", "/faults",
          {{"path", "/api/v1/commit"}, {"kind", "delay-head"}, {"ms", -1}, {"times", 1}});
  sim.ctl("DELETE", "/log");
  auto impatient = sim.device();
  impatient.set_read_timeout(0, 300000);
  EXPECT_FALSE(impatient.Post("/api/v1/commit"));
  ASSERT_TRUE(wait_held(sim, "/api/v1/commit"));
  EXPECT_EQ(cli.Get("/api/v1/config")->status, 404);
  EXPECT_EQ(sim.ctl("GET", "/faults").size(), 1u);  // spent, listed while it holds
  sim.ctl("DELETE", "/faults");
  // The held request's log entry gets a status only once that request finishes, so the test polls
  // for it.
  ASSERT_TRUE(wait_until([&] { return sim.ctl("GET", "/log")[0].contains("status"); }));
  EXPECT_EQ(sim.ctl("GET", "/log")[0]["status"], 200);
  EXPECT_EQ(cli.Get("/api/v1/config")->status, 200);
}

TEST(Faults, RebootThatNeverAnswersStillReboots) {
  // Studio takes a reboot request that ends in its time-out for a reboot under way: the
  // request must stay silent until the client gives up, never end in a reset.
  struct Case {
    const char* path;
    std::string body, type;
  };
  const std::vector<Case> table = {
      {"/api/v1/reboot", "", "text/plain"},
      {"/api/v1/hardware", "pinBtnMain=9&pinBtnColor=7&pinBtnAux=5&pinNeoPixel=10&pinAuxLed=3",
       "application/x-www-form-urlencoded;charset=UTF-8"},
  };
  for (const auto& c : table) {
    // Each case starts a fresh simulator with --reboot-ms 200, so the reboot count starts from
    // zero.
    SimProcess sim({"--reboot-ms", "200"});
    sim.ctl("POST", "/faults", {{"path", c.path}, {"method", "POST"}, {"kind", "hang"}});
    auto cli = sim.device();
    // 700000 µs means the client waits 700 ms. The silent request must last at least 680 ms of
    // that and end in the client's time-out, not in a reset.
    cli.set_read_timeout(0, 700000);
    const auto t = Clock::now();
    auto r = cli.Post(c.path, c.body, c.type.c_str());
    EXPECT_FALSE(r) << c.path;
    EXPECT_GE(ms_since(t), 680) << c.path << ": " << httplib::to_string(r.error());
    // After the hang, the device still answers /api/v1/device and has counted exactly one reboot.
    EXPECT_TRUE(get_once_back(sim, "/api/v1/device")) << c.path;
    EXPECT_EQ(sim.ctl("GET", "/state")["reboots"], 1) << c.path;
  }
}

TEST(Faults, HangOnceThenNormalAnswers) {
  SimProcess sim;
  sim.ctl("POST", "/faults", {{"path", "/api/v1/device"}, {"kind", "hang"}, {"times", 1}});
  auto cli = sim.device();
  cli.set_read_timeout(0, 300000);
  auto t = Clock::now();
  EXPECT_FALSE(cli.Get("/api/v1/device"));
  EXPECT_GE(ms_since(t), 290);
  cli.set_read_timeout(3, 0);  // a second hang would outlast it
  auto r = cli.Get("/api/v1/device");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The spent fault is gone once its request ended.
  EXPECT_TRUE(wait_until([&] { return sim.ctl("GET", "/faults").empty(); }));
  // Cleared while its one request hangs: that request is answered, later ones were never hit.
  sim.ctl("POST", "/faults", {{"path", "/api/v1/device"}, {"kind", "hang"}, {"times", 1}});
  sim.ctl("DELETE", "/log");
  auto pending = std::async(std::launch::async, [&] { return sim.device().Get("/api/v1/device"); });
  ASSERT_TRUE(wait_held(sim, "/api/v1/device"));
  // While the single allowed hang holds one request, another request to the same path gets 200 at
  // once.
  EXPECT_EQ(sim.device().Get("/api/v1/device")->status, 200);
  sim.ctl("DELETE", "/faults");
  auto released = pending.get();
  ASSERT_TRUE(released);
  EXPECT_EQ(released->status, 200);
}

// A missing file gets the device's own 404 JSON error. Each body fault must keep that status, type
// and body, either delaying the body whole or cutting it to a prefix.
TEST(Faults, BodyFaultsOnARefusalKeepTheDevicesOwnErrorBody) {
  SimProcess sim;
  const std::string missing = "/api/v1/file?path=%2Fnone.png";
  const std::string own = sim.device().Get(missing)->body;
  ASSERT_EQ(json::parse(own)["error"], "file_not_found");
  struct Case {
    const char* kind;
    bool completes;
    long min_ms;
  };
  for (const Case& c : {Case{"delay-body", true, 290}, Case{"reset-before-body", false, 0},
                        Case{"reset-mid-body", false, 0}}) {
    sim.ctl("DELETE", "/faults");
    // ms 300 is given to all three kinds, but only delay-body's 290 ms minimum is checked.
    sim.ctl("POST", "/faults", {{"path", "/api/v1/file"}, {"kind", c.kind}, {"ms", 300}});
    int status = 0;
    std::string type, body;
    const auto t = Clock::now();
    auto r = sim.device().Get(
        missing,
        [&](const httplib::Response& res) {
          status = res.status;
          type = res.get_header_value("Content-Type");
          return true;
        },
        [&](const char* d, size_t n) {
          body.append(d, n);
          return true;
        });
    EXPECT_EQ(static_cast<bool>(r), c.completes) << c.kind;
    EXPECT_EQ(status, 404) << c.kind;
    EXPECT_EQ(type, "application/json") << c.kind;
    EXPECT_GE(ms_since(t), c.min_ms) << c.kind;
    if (c.completes) {
      EXPECT_EQ(body, own) << c.kind;
    } else {
      EXPECT_LT(body.size(), own.size()) << c.kind;
      EXPECT_EQ(body, own.substr(0, body.size())) << c.kind;
      // Only reset-before-body leaves the body empty; the mid-body reset delivers part of it.
      EXPECT_EQ(body.empty(), std::string(c.kind) == "reset-before-body") << c.kind;
    }
  }
}

TEST(Faults, StatusWithAnEmptyBodySendsNoBody) {
  SimProcess sim;
  sim.ctl("POST", "/faults", {{"path", "/api/v1/config"}, {"kind", "status"}, {"status", 404}});
  auto r = sim.device().Get("/api/v1/config");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "");
  // An empty fault body means no body at all, with Content-Length given as 0.
  EXPECT_EQ(r->get_header_value("Content-Length"), "0");
}

// Runs all six kinds with apply false and then true, twelve rounds, resetting and staging a config
// each time. The commit goes live and clears the stage only when apply is true.
TEST(Faults, ApplyFalseKeepsTheCommitFromGoingLive) {
  const std::vector<std::string> kinds = {"delay-head",        "delay-body",
                                          "reset-before-head", "reset-before-body",
                                          "reset-mid-body",    "hang"};
  SimProcess sim;
  auto cli = sim.device();
  for (const auto& kind : kinds) {
    for (bool apply : {false, true}) {
      sim.ctl("POST", "/reset");
      ASSERT_EQ(stage(cli, "config.json", R"({"global":{},"profiles":[]})")->status, 200);
      // An ms of 50 keeps the delay kinds short.
      sim.ctl("POST", "/faults",
              {{"path", "/api/v1/commit"}, {"kind", kind}, {"ms", 50}, {"apply", apply}});
      // Every kind has answered or failed once the call returns; a hang answers once cleared.
      auto pending =
          std::async(std::launch::async, [&] { return sim.device().Post("/api/v1/commit"); });
      // A hang returns only once cleared, so it is released after it is seen held.
      if (kind == "hang") {
        ASSERT_TRUE(wait_held(sim, "/api/v1/commit"));
        sim.ctl("DELETE", "/faults");
      }
      auto r = pending.get();
      // The reset kinds leave r empty; any answer that does arrive must report ok.
      if (r) {
        EXPECT_EQ(json::parse(r->body)["ok"], true) << kind;
      }
      // Faults without times stay set, so they are cleared before the state and config are read.
      sim.ctl("DELETE", "/faults");
      const json st = sim.ctl("GET", "/state");
      // With apply true the config is live (200) and nothing is left staged; with apply false it
      // is 404 and the one staged file is kept.
      EXPECT_EQ(cli.Get("/api/v1/config")->status, apply ? 200 : 404) << kind << " " << apply;
      EXPECT_EQ(st["staged"].size(), apply ? 0u : 1u) << kind << " " << apply;
    }
  }
}

// A "*" path hits every path, yet an OPTIONS preflight still gets 204 until a fault names the
// OPTIONS method.
TEST(Faults, AnyPathAndPreflightsOnlyWhenAsked) {
  SimProcess sim;
  sim.ctl("POST", "/faults", {{"path", "*"}, {"kind", "status"}, {"status", 503}});
  auto cli = sim.device();
  EXPECT_EQ(cli.Get("/api/v1/device")->status, 503);
  EXPECT_EQ(cli.Get("/api/blink")->status, 503);
  httplib::Request req;
  req.method = "OPTIONS";
  req.path = "/api/v1/stage";
  EXPECT_EQ(cli.send(req)->status, 204);
  sim.ctl("POST", "/faults",
          {{"path", "*"}, {"method", "OPTIONS"}, {"kind", "status"}, {"status", 500}});
  EXPECT_EQ(cli.send(req)->status, 500);
  sim.ctl("DELETE", "/faults");
  EXPECT_EQ(cli.Get("/api/v1/device")->status, 200);
}
