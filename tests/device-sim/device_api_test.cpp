// The device HTTP interface of the simulator, as Corvane Studio uses it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "sim_process.hpp"

using namespace simtest;
using nlohmann::json;

namespace {

// Parses without exceptions (no callback, allow_exceptions false), so a malformed body gives a
// discarded value and fails the expectation that reads it instead of aborting the test. The result
// must hold a response, because r-> is used unchecked.
json body_json(const httplib::Result& r) { return json::parse(r->body, nullptr, false); }

// Standard base64 with '=' padding. The seed control call carries file contents inside JSON
// strings, which cannot hold arbitrary bytes such as the NUL and 0xff used further down. For
// example, 4 input bytes give one full group of 4 characters, then 1 leftover byte gives 2
// characters plus "==", 8 characters in all.
std::string b64(const std::string& s) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, so inputs of 0 or 1 bytes do not wrap the
  // unsigned subtraction around. Only whole 3-byte groups are taken here.
  for (; i + 2 < s.size(); i += 3) {
    // The uint8_t casts matter where char is signed: a byte like 0xff would otherwise sign-extend
    // and set the high bits of v.
    unsigned v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8) | uint8_t(s[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  // After the loop 0, 1 or 2 bytes remain. Zero leftovers add nothing. One leftover keeps 2
  // characters and two '=', and two leftovers keep 3 characters and one '='.
  if (i + 1 == s.size()) {
    unsigned v = uint8_t(s[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == s.size()) {
    unsigned v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// One filled profile and three empty ones. The unknown top-level "extraKey" lets later tests check
// that the device keeps keys it does not interpret. With no doc given, textFilePath is the empty
// string.
json card_config(const std::string& logo, const std::string& doc = "") {
  json profile = {{"templateFile", "/templates/standard.html"},
                  {"logoPath", logo},
                  {"textFilePath", doc},
                  {"title", "Card"}};
  return {{"global", {{"nodeModeEnabled", false}, {"nodeSsid", "lab"}}},
          {"profiles", json::array({profile, json::object(), json::object(), json::object()})},
          {"extraKey", "kept"}};
}

// Seeds the live card: /config.json plus the given files.
void seed(const SimProcess& sim, const json& config,
          const std::map<std::string, std::string>& files) {
  // Keys are the absolute device paths, and each value is the base64 of the raw bytes.
  json f = json::object();
  for (const auto& [p, bytes] : files) f[p] = b64(bytes);
  // Writes the live card through the control side, without stage or commit. The control reply is
  // not checked here.
  sim.ctl("POST", "/seed",
          {{"type", "Corvane-T Clone"}, {"schemaVersion", 1}, {"config", config}, {"files", f}});
}

// Sends the body with chunked transfer encoding, in pieces of 1000 bytes.
httplib::Result post_chunked(httplib::Client& cli, const std::string& path, const std::string& body,
                             const std::string& type) {
  // A content provider with no length makes httplib send the body with chunked transfer encoding.
  // The server then cannot refuse from a Content-Length header and has to count the bytes as they
  // arrive.
  return cli.Post(
      path,
      [&](size_t, httplib::DataSink& sink) {
        // Each piece is 1000 bytes except the last one, which holds the remainder. For example,
        // 20017 bytes go out as 20 full pieces and one of 17.
        for (size_t off = 0; off < body.size(); off += 1000)
          sink.write(body.data() + off, std::min<size_t>(1000, body.size() - off));
        // Ends the chunked stream. Without it the server would keep waiting for more chunks.
        sink.done();
        return true;
      },
      type);
}

// Downloads every listed file and checks that the listed size matches the bytes received. A failed
// listing returns an empty map, so comparisons against it fail instead of crashing. A file that
// cannot be read is left out, and its size is compared against 0.
std::map<std::string, std::string> live_card(const SimProcess& sim) {
  auto cli = sim.device();
  auto list = cli.Get("/api/v1/files");
  EXPECT_TRUE(list);
  std::map<std::string, std::string> out;
  if (!list || list->status != 200) return out;
  for (const auto& e : json::parse(list->body)) {
    const std::string path = e["path"];
    auto r = cli.Get("/api/v1/file?path=" + httplib::detail::encode_query_param(path));
    EXPECT_TRUE(r && r->status == 200) << path;
    if (r) out[path] = r->body;
    EXPECT_EQ(e["size"].get<size_t>(), r ? r->body.size() : 0) << path;
  }
  return out;
}

// These paths are in sorted order. The 404 test compares the file list of a fresh device against
// this vector exactly, so the device must list them in this order.
const std::vector<std::string> kLayouts = {"/templates/event.html", "/templates/linktree.html",
                                           "/templates/menu.html", "/templates/retro.html",
                                           "/templates/standard.html"};

// The built-in layouts that the device holds besides the card.
std::map<std::string, std::string> layouts_of(const SimProcess& sim) {
  // rfind with position 0 is a prefix test: only entries under /templates/ are kept.
  auto card = live_card(sim);
  std::erase_if(card, [](const auto& f) { return f.first.rfind("/templates/", 0) != 0; });
  return card;
}

// The sum of content lengths, used to predict the device's storage.used figure.
size_t bytes_of(const std::map<std::string, std::string>& files) {
  size_t n = 0;
  for (const auto& [path, bytes] : files) n += bytes.size();
  return n;
}

}  // namespace

TEST(DeviceApi, DeviceRecordHasTheFieldsOfAFreshDevice) {
  SimProcess sim;
  auto cli = sim.device();
  auto r = cli.Get("/api/v1/device");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  json d = body_json(r);
  EXPECT_EQ(d["apiVersion"], 1);
  EXPECT_EQ(d["deviceId"], "CORVANE-3F2A");
  EXPECT_EQ(d["deviceFamily"], "Corvane-T Pro");
  EXPECT_EQ(d["firmwareVersion"], "5.2.2");
  EXPECT_EQ(d["mode"], "setup");
  // Even with no card configured, the built-in layouts take up storage, so used equals their total
  // bytes.
  EXPECT_EQ(d["storage"]["used"], bytes_of(layouts_of(sim)));  // the layouts only
  EXPECT_GT(d["storage"]["total"].get<uint64_t>(), 0u);
  EXPECT_TRUE(d["ip"].is_string());
  EXPECT_EQ(d["configured"], false);
}

TEST(DeviceApi, ConfigIs404WithJsonErrorWhenNoneIsStored) {
  SimProcess sim;
  auto cli = sim.device();
  auto r = cli.Get("/api/v1/config");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(body_json(r)["error"].is_string());
  auto files = cli.Get("/api/v1/files");
  ASSERT_TRUE(files);
  std::vector<std::string> paths;
  for (const auto& e : body_json(files)) paths.push_back(e["path"]);
  // With no card there is no /config.json, and only the five layouts are listed, in kLayouts
  // order.
  EXPECT_EQ(paths, kLayouts);
}

TEST(DeviceApi, EveryDeviceHoldsTheFiveLayoutsAndEveryCommitKeepsThem) {
  SimProcess sim;
  auto cli = sim.device();
  const auto layouts = layouts_of(sim);
  ASSERT_EQ(layouts.size(), kLayouts.size());
  for (const auto& [path, html] : layouts) {
    // rfind at position 0 returns 0 only when the content starts with the doctype, so each layout
    // must be a complete HTML document.
    EXPECT_EQ(html.rfind("<!doctype html>", 0), 0u) << path;
    auto r = cli.Get("/api/v1/file?path=" + httplib::detail::encode_query_param(path));
    // The file endpoint picks text/html from the .html extension, as the extension table test
    // checks for other types.
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html") << path;
  }
  // A commit whose configuration names none of them, a seeded card, a reset: all keep them.
  ASSERT_EQ(stage(cli, "config.json", R"({"global":{},"profiles":[]})")->status, 200);
  // The staged configuration has empty profiles, so it names no layout. The layouts must survive
  // anyway.
  ASSERT_EQ(body_json(cli.Post("/api/v1/commit"))["ok"], true);
  EXPECT_EQ(layouts_of(sim), layouts);
  // The seeded configuration has an empty logoPath, so the logo file is named by nothing.
  seed(sim, card_config(""), {{"/logo0-aa.png", "logo"}});
  EXPECT_EQ(layouts_of(sim), layouts);
  // Two beyond the layouts: /config.json and the unnamed logo. Seeding stores every given file,
  // whereas a commit drops live files that the new configuration does not name.
  EXPECT_EQ(live_card(sim).size(), kLayouts.size() + 2);
  // Whatever the reset clears, the five layouts stay.
  sim.ctl("POST", "/reset");
  EXPECT_EQ(layouts_of(sim), layouts);
}

TEST(DeviceApi, StagingThenCommitReplacesTheLiveCardAndTheFileList) {
  SimProcess sim;
  const auto layouts = layouts_of(sim);
  seed(sim, card_config("/logo0-aaaa.png"), {{"/logo0-aaaa.png", "old logo"}});
  auto cli = sim.device();
  EXPECT_EQ(body_json(cli.Get("/api/v1/device"))["configured"], true);

  const json next = card_config("/logo0-bbbb.png", "/document0-cccc.txt");
  ASSERT_EQ(cli.Delete("/api/v1/stage")->status, 200);
  ASSERT_EQ(stage(cli, "logo0-bbbb.png", "new logo", "image/png")->status, 200);
  ASSERT_EQ(stage(cli, "document0-cccc.txt", "hello", "text/plain")->status, 200);
  // Until the commit the old card stays live, and storage counts the staged files too.
  EXPECT_EQ(live_card(sim).count("/logo0-aaaa.png"), 1u);
  auto dev = body_json(cli.Get("/api/v1/device"));
  ASSERT_EQ(stage(cli, "config.json", next.dump(), "application/json")->status, 200);
  auto commit = cli.Post("/api/v1/commit");
  ASSERT_TRUE(commit);
  EXPECT_EQ(commit->status, 200);
  EXPECT_EQ(body_json(commit), json({{"ok", true}}));

  auto card = live_card(sim);
  std::map<std::string, std::string> expected = {{"/config.json", next.dump()},
                                                 {"/logo0-bbbb.png", "new logo"},
                                                 {"/document0-cccc.txt", "hello"}};
  expected.insert(layouts.begin(), layouts.end());
  EXPECT_EQ(card, expected);  // the old logo, named by no one, is gone
  EXPECT_EQ(json::parse(cli.Get("/api/v1/config")->body), next);
  auto after = body_json(cli.Get("/api/v1/device"));
  // After the commit, used counts the config, "new logo" (8 bytes), "hello" (5 bytes) and the
  // layouts. The dropped old logo and the emptied stage add nothing.
  EXPECT_EQ(after["storage"]["used"], next.dump().size() + 8 + 5 + bytes_of(layouts));
  EXPECT_GT(dev["storage"]["used"].get<int>(), 8);
  // A successful commit empties the stage.
  EXPECT_TRUE(sim.ctl("GET", "/state")["staged"].empty());
}

TEST(DeviceApi, CommitKeepsLiveFilesThatTheNewConfigurationStillNames) {
  // A deploy uploads only what the device does not list yet.
  SimProcess sim;
  seed(sim, card_config("/logo0-aaaa.png"), {{"/logo0-aaaa.png", "kept logo"}});
  auto cli = sim.device();
  // The new configuration still names the seeded logo, so that logo is not staged again.
  const json next = card_config("/logo0-aaaa.png", "/document0-dddd.txt");
  // The stage is not cleared first. Only the new document and the config are staged on top of a
  // live card.
  ASSERT_EQ(stage(cli, "document0-dddd.txt", "doc")->status, 200);
  ASSERT_EQ(stage(cli, "config.json", next.dump(), "application/json")->status, 200);
  EXPECT_EQ(body_json(cli.Post("/api/v1/commit"))["ok"], true);
  auto card = live_card(sim);
  EXPECT_EQ(card["/logo0-aaaa.png"], "kept logo");
  EXPECT_EQ(card["/document0-dddd.txt"], "doc");
  // 3 counts /config.json, the kept logo and the new document.
  EXPECT_EQ(card.size(), 3u + kLayouts.size());
}

TEST(DeviceApi, DeleteOfTheStageDiscardsIt) {
  SimProcess sim;
  // An empty card is seeded first, so a live config exists to compare against after the failed
  // commit.
  seed(sim, card_config(""), {});
  auto cli = sim.device();
  ASSERT_EQ(stage(cli, "logo0-eeee.png", "x")->status, 200);
  ASSERT_EQ(stage(cli, "config.json", card_config("/logo0-eeee.png").dump())->status, 200);
  // The logo and the config are both staged, so the stage holds 2 entries.
  EXPECT_EQ(sim.ctl("GET", "/state")["staged"].size(), 2u);
  auto del = cli.Delete("/api/v1/stage");
  ASSERT_TRUE(del);
  EXPECT_EQ(del->status, 200);
  EXPECT_TRUE(sim.ctl("GET", "/state")["staged"].empty());
  auto commit = body_json(cli.Post("/api/v1/commit"));
  // With the stage discarded there is no staged config, so the commit fails.
  EXPECT_EQ(commit["ok"], false);
  // The failed commit left the seeded config live.
  EXPECT_EQ(json::parse(cli.Get("/api/v1/config")->body), card_config(""));
}

TEST(DeviceApi, UploadRejectedWhenStagingWouldExceedTheFreeSpace) {
  SimProcess sim;
  seed(sim, card_config(""), {});
  // The bytes of the live card, meaning its config plus the layouts. A total of config_size + 100
  // therefore leaves exactly 100 bytes free for staging.
  const size_t config_size = card_config("").dump().size() + bytes_of(layouts_of(sim));
  sim.ctl("POST", "/device", {{"storageTotal", config_size + 100}});
  auto cli = sim.device();
  // 60 of the 100 free bytes.
  ASSERT_EQ(stage(cli, "logo0-ffff.png", std::string(60, 'a'))->status, 200);
  // Re-staging the same path counts only the new size.
  ASSERT_EQ(stage(cli, "logo0-ffff.png", std::string(100, 'b'))->status, 200);
  // The 100-byte re-stage replaced the 60 bytes rather than adding to them, so 100 of 100 are used
  // and one more byte makes 101 > 100. The answer is 507 Insufficient Storage.
  auto r = stage(cli, "logo1-ffff.png", std::string(1, 'c'));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 507);
  EXPECT_EQ(body_json(r), json({{"error", "upload_rejected"}}));
  auto staged = sim.ctl("GET", "/state")["staged"];
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(staged[0]["path"], "/logo0-ffff.png");
  auto dev = body_json(cli.Get("/api/v1/device"));
  // Storage used counts the staged bytes, so the device now reports itself full: used equals
  // total.
  EXPECT_EQ(dev["storage"]["used"], config_size + 100);
  EXPECT_EQ(dev["storage"]["total"], config_size + 100);
}

TEST(DeviceApi, CommitWithoutAValidStagedConfigFailsWithOkFalse) {
  SimProcess sim;
  auto cli = sim.device();
  // The list before any staging, to show at the end that failed commits changed nothing.
  const std::string files = cli.Get("/api/v1/files")->body;
  // Only a media file is staged, with no config.json at all.
  ASSERT_EQ(stage(cli, "logo0-1111.png", "x")->status, 200);
  auto r = cli.Post("/api/v1/commit");
  ASSERT_TRUE(r);
  json j = body_json(r);
  EXPECT_EQ(j["ok"], false);
  EXPECT_TRUE(j["error"].is_string() && !j["error"].get<std::string>().empty());
  // A malformed text, a JSON array instead of an object, and an empty body. Each is staged under
  // the same path, replacing the previous one, and each commit must fail.
  for (const char* bad : {"{not json", "[1,2]", ""}) {
    ASSERT_EQ(stage(cli, "config.json", bad)->status, 200);
    j = body_json(cli.Post("/api/v1/commit"));
    EXPECT_EQ(j["ok"], false) << bad;
    EXPECT_TRUE(j["error"].is_string()) << bad;
  }
  EXPECT_EQ(cli.Get("/api/v1/config")->status, 404);
  // The staged logo never reaches the list, because no commit succeeded.
  EXPECT_EQ(cli.Get("/api/v1/files")->body, files);
}

TEST(DeviceApi, FileAnswersTheBytesWithAContentTypeByExtension) {
  SimProcess sim;
  const std::vector<std::pair<std::string, std::string>> table = {
      {"/logo0-a.png", "image/png"},
      {"/logo0-b.JPG", "image/jpeg"},
      {"/logo0-c.jpeg", "image/jpeg"},
      {"/qr0-d.webp", "image/webp"},
      {"/qr0-e.gif", "image/gif"},
      {"/logo0-f.heic", "image/heic"},
      {"/logo0-g.heif", "image/heif"},
      {"/document0-h.pdf", "application/pdf"},
      {"/document0-i.txt", "text/plain"},
      {"/templates/standard.html", "text/html"},
      {"/blob.bin", "application/octet-stream"}};
  std::map<std::string, std::string> files;
  // Each body ends in a NUL and a 0xff byte. The explicit length 2 keeps the NUL in the string, so
  // binary bytes must survive the base64 seed and the HTTP answer unchanged.
  for (const auto& [p, t] : table) files[p] = "bytes of " + p + std::string("\0\xff", 2);
  seed(sim, card_config(""), files);
  auto cli = sim.device();
  for (const auto& [p, type] : table) {
    // The extra v query parameter must not affect which file is found. Note the mixed-case ".JPG"
    // entry in the table, which still maps to image/jpeg.
    auto r = cli.Get("/api/v1/file?path=" + httplib::detail::encode_query_param(p) +
                     "&v=1712345678901-3");
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->status, 200) << p;
    EXPECT_EQ(r->get_header_value("Content-Type"), type) << p;
    EXPECT_EQ(r->body, files[p]) << p;
  }
  // The live configuration is also a file, served as application/json.
  auto config = cli.Get("/api/v1/file?path=%2Fconfig.json&v=5");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(json::parse(config->body), card_config(""));
  auto missing = cli.Get("/api/v1/file?path=%2Fnope.png&v=1");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_TRUE(body_json(missing)["error"].is_string());
  // The list names every file, /config.json and the layouts included (one given here).
  auto list = body_json(cli.Get("/api/v1/files"));
  // 11 table entries plus /config.json plus 5 layouts, minus 1 because /templates/standard.html is
  // both in the table and a layout: 16. Seeding that path replaces the built-in layout rather than
  // adding a second entry.
  EXPECT_EQ(list.size(), table.size() + 1 + kLayouts.size() - 1);
}

TEST(DeviceApi, NodeModeSetsTheLiveCardsGlobalSetting) {
  SimProcess sim;
  seed(sim, card_config("/logo0-aaaa.png"), {{"/logo0-aaaa.png", "logo"}});
  auto cli = sim.device();
  // True is sent first and then false, so each value is set from the other one.
  for (const char* value : {"true", "false"}) {
    auto r = cli.Post("/api/v1/node-mode", std::string("enabled=") + value,
                      "application/x-www-form-urlencoded;charset=UTF-8");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    json config = json::parse(cli.Get("/api/v1/config")->body);
    // Only nodeModeEnabled changes. The other global key, the unknown top-level key and the live
    // files stay as seeded.
    EXPECT_EQ(config["global"]["nodeModeEnabled"], std::string(value) == "true");
    EXPECT_EQ(config["global"]["nodeSsid"], "lab");
    EXPECT_EQ(config["extraKey"], "kept");
    EXPECT_EQ(live_card(sim)["/logo0-aaaa.png"], "logo");
  }
}

TEST(DeviceApi, TheCardKeepsItsKeyOrderThroughSeedAndNodeMode) {
  // A real device stores the bytes that Studio uploaded; key order is part of them.
  SimProcess sim;
  // ordered_json keeps insertion order (profiles before global, zeta before alpha). A plain json
  // would sort the keys and hide any reordering by the device.
  nlohmann::ordered_json config = {
      {"profiles", {{{"title", "A"}, {"logoPath", ""}}, json::object(), json::object()}},
      {"global", {{"nodeSsid", "lab"}, {"nodeModeEnabled", true}, {"nodePassword", "pw"}}},
      {"zeta", 1},
      {"alpha", 2}};
  // Sent as a raw dump through ctl_status, because seed() takes a plain json and would sort the
  // keys. This body has no files and no schemaVersion.
  nlohmann::ordered_json cvn = {{"type", "Corvane-T Clone"}, {"config", config}};
  ASSERT_EQ(sim.ctl_status("POST", "/seed", cvn.dump()), 200);
  auto cli = sim.device();
  // Compared as text, not as parsed JSON, so key order counts.
  EXPECT_EQ(cli.Get("/api/v1/config")->body, config.dump());
  ASSERT_EQ(cli.Post("/api/v1/node-mode", "enabled=false",
                     "application/x-www-form-urlencoded;charset=UTF-8")
                ->status,
            200);
  // The expected result keeps every key in place, with only the value flipped. nodeModeEnabled
  // stays between nodeSsid and nodePassword.
  config["global"]["nodeModeEnabled"] = false;
  EXPECT_EQ(cli.Get("/api/v1/config")->body, config.dump());
}

TEST(DeviceApi, BlinkAnswersAndIsCounted) {
  SimProcess sim;
  auto cli = sim.device();
  for (int i = 0; i < 3; ++i) {
    auto r = cli.Get("/api/blink");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  // Each blink request is counted in the control state.
  EXPECT_EQ(sim.ctl("GET", "/state")["blinks"], 3);
}

TEST(DeviceApi, RebootAnswersThenStopsAnsweringForTheRebootTime) {
  // A rebooting device drops off the network: requests time out. --reboot-refuses makes the
  // port refuse connections instead.
  struct Case {
    // Extra command-line arguments for the simulator.
    std::vector<std::string> args;
    // The client error expected for a request sent during the reboot.
    httplib::Error during;
  };
  for (const Case& c :
       {Case{{"--reboot-ms", "2000"}, httplib::Error::Read},
        Case{{"--reboot-ms", "2000", "--reboot-refuses"}, httplib::Error::Connection}}) {
    SimProcess sim(c.args);
    // Used only as a label in messages: either "2000" or "--reboot-refuses".
    const std::string mode = c.args.back();
    // Seeding a card makes configured true, which the check after the reboot relies on.
    seed(sim, card_config(""), {});
    auto cli = sim.device();
    auto r = cli.Post("/api/v1/reboot");
    ASSERT_TRUE(r) << mode;
    EXPECT_EQ(r->status, 200);
    const auto t0 = std::chrono::steady_clock::now();
    // Long enough that the request below falls inside it on a busy machine too.
    ASSERT_TRUE(wait_rebooting(sim)) << mode;
    auto quick = sim.device();
    // 0 s plus 300000 µs is a 300 ms read timeout, so a silent device ends the request with a Read
    // error after about 300 ms.
    quick.set_read_timeout(0, 300000);
    const auto t1 = std::chrono::steady_clock::now();
    auto during = quick.Get("/api/v1/device");
    EXPECT_FALSE(during) << mode << ": answered while rebooting";
    EXPECT_EQ(during.error(), c.during) << mode << ": " << httplib::to_string(during.error());
    if (c.during == httplib::Error::Read) {
      // A Read error must come from the timeout running out, not from a quickly closed connection.
      // 290 ms sits just under the 300 ms timeout.
      EXPECT_GE(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(290));
    }
    auto back = get_once_back(sim, "/api/v1/device");
    ASSERT_TRUE(back) << mode;
    // The reboot lasts 2000 ms from the reboot request. 1900 leaves a margin for time spent before
    // t0 was taken.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900)) << mode;
    EXPECT_EQ(body_json(back)["configured"], true);
    // Exactly one reboot was recorded for this simulator instance.
    EXPECT_EQ(sim.ctl("GET", "/state")["reboots"], 1);
  }
}

TEST(DeviceApi, EveryRebootDropsKeptAliveConnections) {
  // Browsers keep idle connections open; a rebooting device must not answer on them.
  struct Case {
    std::string name;
    // Triggers a reboot in one of the ways under test.
    std::function<void(const SimProcess&)> reboot;
  };
  const std::string form = "application/x-www-form-urlencoded;charset=UTF-8";
  // Three ways to reboot: the reboot endpoint, a hardware save (which reboots, as the hardware
  // test shows), and the control endpoint.
  const std::vector<Case> table = {
      {"reboot endpoint",
       [](const SimProcess& sim) { EXPECT_EQ(sim.device().Post("/api/v1/reboot")->status, 200); }},
      {"hardware save",
       [&](const SimProcess& sim) {
         auto r = sim.device().Post(
             "/api/v1/hardware",
             "pinBtnMain=9&pinBtnColor=7&pinBtnAux=5&pinNeoPixel=10&pinAuxLed=3", form);
         EXPECT_EQ(r->status, 200);
       }},
      {"control reboot", [](const SimProcess& sim) { sim.ctl("POST", "/reboot"); }},
  };
  for (const auto& c : table) {
    // A 5000 ms reboot keeps the device down through the checks that follow.
    SimProcess sim({"--reboot-ms", "5000"});
    auto kept = sim.device();
    // With keep-alive on, the second Get can reuse the connection that the first one opened.
    kept.set_keep_alive(true);
    auto first = kept.Get("/api/v1/device");
    ASSERT_TRUE(first) << c.name;
    ASSERT_EQ(first->status, 200) << c.name;
    c.reboot(sim);
    kept.set_read_timeout(0, 300000);  // a rebooting device is silent
    // The reused connection must not be answered either, so the reboot has to cover connections
    // already open, not only new ones.
    EXPECT_FALSE(kept.Get("/api/v1/device")) << c.name << ": answered while rebooting";
    // The failure above must come from the reboot, which the control state confirms.
    EXPECT_EQ(sim.ctl("GET", "/state")["rebooting"], true) << c.name;
  }
}

TEST(DeviceApi, HardwareMapDefaultsToTheV2PcbPreset) {
  SimProcess sim;
  auto r = sim.device().Get("/api/v1/hardware");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The map a fresh simulator reports before any hardware save.
  EXPECT_EQ(body_json(r), json({{"pinBtnMain", 8},
                                {"pinBtnColor", 20},
                                {"pinBtnAux", 9},
                                {"pinNeoPixel", 10},
                                {"pinAuxLed", 3}}));
}

TEST(DeviceApi, HardwarePostStoresTheMapAndReboots) {
  SimProcess sim({"--reboot-ms", "2000"});
  auto cli = sim.device();
  // Exactly the body that Studio sends, here for the V1 Original preset.
  auto r = cli.Post("/api/v1/hardware",
                    "pinBtnMain=9&pinBtnColor=7&pinBtnAux=5&pinNeoPixel=10&pinAuxLed=3",
                    "application/x-www-form-urlencoded;charset=UTF-8");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // A stored hardware map is followed by a reboot.
  ASSERT_TRUE(wait_rebooting(sim));
  auto quick = sim.device();
  // 100 ms is enough to see that the device is silent.
  quick.set_read_timeout(0, 100000);
  EXPECT_FALSE(quick.Get("/api/v1/device"));
  // The map is read once the device answers again, so the saved values outlasted the reboot.
  auto map = get_once_back(sim, "/api/v1/hardware");
  ASSERT_TRUE(map);
  EXPECT_EQ(body_json(map), json({{"pinBtnMain", 9},
                                  {"pinBtnColor", 7},
                                  {"pinBtnAux", 5},
                                  {"pinNeoPixel", 10},
                                  {"pinAuxLed", 3}}));
  // The card is not touched by the hardware map.
  EXPECT_EQ(sim.device().Get("/api/v1/config")->status, 404);
}

TEST(DeviceApi, DiagnosticsReportEveryProductionPinAndLatchesPresses) {
  SimProcess sim;
  auto cli = sim.device();
  // Returns only the pins array. An optional query such as "?reset=1" is appended to the path.
  auto read = [&](const std::string& q = "") {
    auto r = cli.Get("/api/v1/hardware/diagnostics" + q);
    EXPECT_TRUE(r && r->status == 200);
    return json::parse(r->body)["pins"];
  };
  // Reports "absent" for a pin not in the list, so a missing pin fails the comparison instead of
  // throwing.
  auto state_of = [](const json& pins, int pin) {
    for (const auto& e : pins)
      if (e["pin"] == pin) return e["state"].get<std::string>();
    return std::string("absent");
  };
  json pins = read();
  // The order of the report, which is not numeric: 21 and 20 come before 8.
  const std::vector<int> order = {2, 3, 4, 5, 6, 7, 21, 20, 8, 9, 10};
  ASSERT_EQ(pins.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(pins[i]["pin"], order[i]);
    EXPECT_EQ(pins[i]["state"], "high");
    EXPECT_EQ(pins[i].size(), 3u);  // pin, available, state
    // Outputs of the V2 map (light on 10, accessory on 3) cannot be learned.
    EXPECT_EQ(pins[i]["available"], order[i] != 10 && order[i] != 3) << order[i];
  }
  sim.ctl("POST", "/pins/press", {{"pin", 5}});
  // A held pin reads low.
  EXPECT_EQ(state_of(read(), 5), "low");
  sim.ctl("POST", "/pins/release", {{"pin", 5}});
  // Reads without reset do not clear the latch. Only the reset read on the next line returns pin 5
  // to high.
  EXPECT_EQ(state_of(read(), 5), "low");  // a press between two polls is still reported
  EXPECT_EQ(state_of(read("?reset=1"), 5), "high");
  // A pin held while learning starts stays low (the baseline); a tap shows up once pressed.
  sim.ctl("POST", "/pins/press", {{"pin", 21}});
  json after_reset = read("?reset=1");
  // A pin held while the reset is taken reports low right away, since its pressed state is the
  // baseline.
  EXPECT_EQ(state_of(after_reset, 21), "low");
  // A press and release between two polls must still be reported.
  sim.ctl("POST", "/pins/tap", {{"pin", 7}});
  EXPECT_EQ(state_of(read(), 7), "low");
}

TEST(DeviceApi, LockedModeRefusesOwnerEndpoints) {
  SimProcess sim;
  seed(sim, card_config(""), {});
  // Mode "normal" is the locked state that this test checks.
  sim.ctl("POST", "/device", {{"mode", "normal"}});
  struct Case {
    std::string method, path, body, type;
  };
  const std::vector<Case> table = {
      {"GET", "/api/v1/config", "", ""},
      {"GET", "/api/v1/files", "", ""},
      {"GET", "/api/v1/file?path=%2Fconfig.json&v=1", "", ""},
      {"POST", "/api/v1/stage",
       "--b\r\nContent-Disposition: form-data; name=\"file\"; "
       "filename=\"config.json\"\r\n\r\n{}\r\n--b--\r\n",
       "multipart/form-data; boundary=b"},
      {"DELETE", "/api/v1/stage", "", ""},
      {"POST", "/api/v1/commit", "", ""},
      {"POST", "/api/v1/reboot", "", ""},
      {"POST", "/api/v1/node-mode", "enabled=false",
       "application/x-www-form-urlencoded;charset=UTF-8"},
      {"GET", "/api/v1/hardware", "", ""},
      {"POST", "/api/v1/hardware",
       "pinBtnMain=9&pinBtnColor=7&pinBtnAux=5&pinNeoPixel=10&pinAuxLed=3",
       "application/x-www-form-urlencoded;charset=UTF-8"},
      {"GET", "/api/v1/hardware/diagnostics", "", ""},
      {"GET", "/api/v1/hardware/diagnostics?reset=1", "", ""},
  };
  auto cli = sim.device();
  for (const auto& c : table) {
    // Dispatch by method: GET, DELETE, and POST for everything else.
    httplib::Result r = c.method == "GET"      ? cli.Get(c.path)
                        : c.method == "DELETE" ? cli.Delete(c.path)
                                               : cli.Post(c.path, c.body, c.type);
    ASSERT_TRUE(r) << c.method << " " << c.path;
    EXPECT_EQ(r->status, 403) << c.method << " " << c.path;
    EXPECT_TRUE(body_json(r)["error"].is_string()) << c.path;
    // The CORS header is sent even on refusals, so a browser client can read the 403 body.
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*") << c.path;
  }
  // The device record and blink stay open in this mode.
  auto dev = cli.Get("/api/v1/device");
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->status, 200);
  EXPECT_EQ(body_json(dev)["mode"], "normal");
  EXPECT_EQ(cli.Get("/api/blink")->status, 200);
  // Nothing changed: the card and the map are as they were, no reboot happened.
  auto st = sim.ctl("GET", "/state");
  EXPECT_EQ(st["reboots"], 0);
  EXPECT_EQ(st["rebooting"], false);
  // Pin 8 is the default map, so the refused hardware POST was not applied.
  EXPECT_EQ(st["hardware"]["pinBtnMain"], 8);
  // Setup mode reopens the config endpoint so the card can be compared.
  sim.ctl("POST", "/device", {{"mode", "setup"}});
  EXPECT_EQ(json::parse(cli.Get("/api/v1/config")->body), card_config(""));
}

TEST(DeviceApi, CorsHeadersOnEveryAnswerAndOptionsPreflight) {
  // A 4096-byte body limit makes the 8192-byte body below answer 413.
  SimProcess sim({"--max-body", "4096"});
  auto cli = sim.device();
  std::vector<httplib::Result> answers;
  answers.push_back(cli.Get("/api/v1/device"));                                        // 200
  answers.push_back(cli.Get("/api/v1/config"));                                        // 404
  answers.push_back(cli.Get("/api/v1/nothing"));                                       // 404
  // PUT is not an allowed method on commit.
  answers.push_back(cli.Put("/api/v1/commit", "", "text/plain"));                      // 405
  // Stage accepts only multipart bodies, so text/plain gets 415.
  answers.push_back(cli.Post("/api/v1/stage", "x", "text/plain"));                     // 415
  answers.push_back(cli.Post("/api/v1/stage", std::string(8192, 'x'), "text/plain"));  // 413
  for (auto& r : answers) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*") << r->status;
  }
  // The other statuses are in the trailing comments above. Only these two are asserted, together
  // with the CORS header on all six.
  EXPECT_EQ(answers[3]->status, 405);
  EXPECT_EQ(answers[5]->status, 413);
  for (const char* path : {"/api/v1/stage", "/api/v1/node-mode", "/api/v1/device"}) {
    httplib::Headers h = {{"Origin", "http://127.0.0.1:5173"},
                          {"Access-Control-Request-Method", "DELETE"},
                          {"Access-Control-Request-Headers", "content-type"}};
    // The preflight request is built by hand so it carries the Origin and Access-Control-Request
    // headers.
    httplib::Request req;
    req.method = "OPTIONS";
    req.path = path;
    req.headers = h;
    auto r = cli.send(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204);
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
    // The request asked for lowercase "content-type", but the answer must name the header exactly
    // as "Content-Type".
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"), "Content-Type");
    // Methods are found by substring, so their order and separators in the header do not matter.
    const std::string methods = r->get_header_value("Access-Control-Allow-Methods");
    for (const char* m : {"GET", "POST", "DELETE", "OPTIONS"})
      EXPECT_NE(methods.find(m), std::string::npos) << m;
  }
}

TEST(DeviceApi, BadInputGets4xxJsonErrorAndNeverTouchesTheCard) {
  // A 64 KiB body limit. The 200000-byte upload and the 100000-byte form both go over it.
  SimProcess sim({"--max-body", "65536"});
  seed(sim, card_config("/logo0-aaaa.png"), {{"/logo0-aaaa.png", "logo"}});
  const auto before = live_card(sim);
  const std::string form = "application/x-www-form-urlencoded;charset=UTF-8";
  // Builds one multipart part without the closing boundary, so cases can join several parts and
  // then add "--XyZ--".
  auto part = [](const std::string& disposition, const std::string& content) {
    return "--XyZ\r\nContent-Disposition: form-data; " + disposition +
           "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
  };
  const std::string mp = "multipart/form-data; boundary=XyZ";
  // The filename holds an embedded NUL. Building the string with sizeof - 1 drops only the
  // terminating NUL; building it from the pointer alone would stop at the embedded one.
  static const char kNulName[] = "name=\"file\"; filename=\"a\0.png\"";
  struct Case {
    std::string name, method, path, body, type;
  };
  const std::vector<Case> table = {
      {"stage without multipart", "POST", "/api/v1/stage", "config.json", "application/json"},
      {"multipart without boundary", "POST", "/api/v1/stage", "abc", "multipart/form-data"},
      {"multipart garbage", "POST", "/api/v1/stage", "this is not multipart", mp},
      {"multipart cut short", "POST", "/api/v1/stage",
       "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"config.json\"\r\n\r\n{}",
       mp},
      {"no part at all", "POST", "/api/v1/stage", "--XyZ--\r\n", mp},
      {"part not named file", "POST", "/api/v1/stage",
       part("name=\"upload\"; filename=\"config.json\"", "{}") + "--XyZ--\r\n", mp},
      {"two parts", "POST", "/api/v1/stage",
       part("name=\"file\"; filename=\"a.png\"", "a") +
           part("name=\"file\"; filename=\"b.png\"", "b") + "--XyZ--\r\n",
       mp},
      {"no file name", "POST", "/api/v1/stage", part("name=\"file\"", "x") + "--XyZ--\r\n", mp},
      {"leading slash", "POST", "/api/v1/stage",
       part("name=\"file\"; filename=\"/config.json\"", "{}") + "--XyZ--\r\n", mp},
      {"dot dot", "POST", "/api/v1/stage",
       part("name=\"file\"; filename=\"../../escape.png\"", "x") + "--XyZ--\r\n", mp},
      {"dot dot inside", "POST", "/api/v1/stage",
       part("name=\"file\"; filename=\"templates/../../escape.png\"", "x") + "--XyZ--\r\n", mp},
      {"absolute trick", "POST", "/api/v1/stage",
       part("name=\"file\"; filename=\"//etc/passwd\"", "x") + "--XyZ--\r\n", mp},
      {"backslash", "POST", "/api/v1/stage",
       part("name=\"file\"; filename=\"..\\\\escape.png\"", "x") + "--XyZ--\r\n", mp},
      {"NUL in name", "POST", "/api/v1/stage",
       part(std::string(kNulName, sizeof kNulName - 1), "x") + "--XyZ--\r\n", mp},
      {"hidden name", "POST", "/api/v1/stage",
       part("name=\"file\"; filename=\".tmp-1\"", "x") + "--XyZ--\r\n", mp},
      {"huge body", "POST", "/api/v1/stage",
       part("name=\"file\"; filename=\"big.png\"", std::string(200000, 'z')) + "--XyZ--\r\n", mp},
      {"file path missing", "GET", "/api/v1/file?v=1", "", ""},
      {"file path dot dot", "GET", "/api/v1/file?path=..%2F..%2Fdevice.json", "", ""},
      {"file path relative", "GET", "/api/v1/file?path=config.json", "", ""},
      {"file path NUL", "GET", "/api/v1/file?path=%2Fconfig.json%00.png", "", ""},
      {"file path state escape", "GET", "/api/v1/file?path=%2F..%2Fdevice.json", "", ""},
      {"file unknown", "GET", "/api/v1/file?path=%2Fnone.png", "", ""},
      {"node mode missing field", "POST", "/api/v1/node-mode", "", form},
      {"node mode not boolean", "POST", "/api/v1/node-mode", "enabled=maybe", form},
      {"node mode bad escape", "POST", "/api/v1/node-mode", "enabled=%zz", form},
      {"node mode as JSON", "POST", "/api/v1/node-mode", "{\"enabled\":false}", "application/json"},
      {"hardware non-numeric", "POST", "/api/v1/hardware",
       "pinBtnMain=nine&pinBtnColor=7&pinBtnAux=5&pinNeoPixel=10&pinAuxLed=3", form},
      {"hardware negative", "POST", "/api/v1/hardware",
       "pinBtnMain=-9&pinBtnColor=7&pinBtnAux=5&pinNeoPixel=10&pinAuxLed=3", form},
      {"hardware out of range", "POST", "/api/v1/hardware",
       "pinBtnMain=99&pinBtnColor=7&pinBtnAux=5&pinNeoPixel=10&pinAuxLed=3", form},
      {"hardware missing role", "POST", "/api/v1/hardware",
       "pinBtnMain=9&pinBtnColor=7&pinBtnAux=5&pinNeoPixel=10", form},
      {"hardware duplicate", "POST", "/api/v1/hardware",
       "pinBtnMain=9&pinBtnColor=9&pinBtnAux=5&pinNeoPixel=10&pinAuxLed=3", form},
      {"hardware unknown field", "POST", "/api/v1/hardware",
       "pinBtnMain=9&pinBtnColor=7&pinBtnAux=5&pinNeoPixel=10&pinAuxLed=3&pinX=4", form},
      {"hardware as JSON", "POST", "/api/v1/hardware", "{\"pinBtnMain\":9}", "application/json"},
      {"unknown path", "GET", "/api/v1/unknown", "", ""},
      {"unknown path outside api", "GET", "/config.json", "", ""},
      {"wrong method", "GET", "/api/v1/commit", "", ""},
      {"wrong method stage", "PUT", "/api/v1/stage", "x", "text/plain"},
      {"huge form", "POST", "/api/v1/node-mode", "enabled=" + std::string(100000, 't'), form},
  };
  auto cli = sim.device();
  for (const auto& c : table) {
    // GET, PUT, and POST for everything else. The table has no DELETE cases.
    httplib::Result r = c.method == "GET"   ? cli.Get(c.path)
                        : c.method == "PUT" ? cli.Put(c.path, c.body, c.type)
                                            : cli.Post(c.path, c.body, c.type);
    ASSERT_TRUE(r) << c.name << ": " << httplib::to_string(r.error());
    // Every bad input must get a client error, never a 5xx. The oversized bodies count here too,
    // with their 413.
    EXPECT_GE(r->status, 400) << c.name;
    EXPECT_LT(r->status, 500) << c.name;
    json j = body_json(r);
    // is_object is tested first: operator[] on a JSON array would throw, while the && skips it.
    EXPECT_TRUE(j.is_object() && j["error"].is_string()) << c.name << ": " << r->body;
  }
  // None of the rejected requests changed the card, the stage or the hardware map.
  EXPECT_EQ(live_card(sim), before);
  EXPECT_TRUE(sim.ctl("GET", "/state")["staged"].empty());
  EXPECT_EQ(sim.ctl("GET", "/state")["hardware"]["pinBtnMain"], 8);
  // Nothing was written outside the state folder.
  const auto parent = std::filesystem::path(sim.state_dir()).parent_path();
  for (const auto& e : std::filesystem::recursive_directory_iterator(parent)) {
    const auto rel = std::filesystem::relative(e.path(), sim.state_dir()).string();
    EXPECT_NE(rel.rfind("..", 0), 0u) << "outside the state folder: " << e.path();
  }
  // No file was created at this path.
  EXPECT_FALSE(std::filesystem::exists("/etc/passwd.png"));
}

TEST(DeviceApi, OversizedBodiesAreRefusedWithOrWithoutALength) {
  // Studio turns "upload_rejected" into its message about a refused media file.
  SimProcess sim({"--max-body", "4096"});
  const std::string big(20000, 'z');
  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"logo0-big.png\"\r\n"
      "Content-Type: image/png\r\n\r\n" +
      big + "\r\n--XyZ--\r\n";
  struct Case {
    std::string path, body, type, error;
  };
  // Both bodies get status 413. The stage names its refusal "upload_rejected", while the form
  // gives "payload_too_large". The same upload_rejected comes with 507 when storage is full.
  const std::vector<Case> table = {
      {"/api/v1/stage", multipart, "multipart/form-data; boundary=XyZ", "upload_rejected"},
      {"/api/v1/node-mode", "enabled=" + big, "application/x-www-form-urlencoded",
       "payload_too_large"},
  };
  auto cli = sim.device();
  for (const auto& c : table) {
    // Each body is sent once with a Content-Length and once chunked. The chunked one can only be
    // refused while it is being read.
    for (const bool chunked : {false, true}) {
      const std::string name = c.path + (chunked ? " chunked" : "");
      auto r =
          chunked ? post_chunked(cli, c.path, c.body, c.type) : cli.Post(c.path, c.body, c.type);
      ASSERT_TRUE(r) << name;
      EXPECT_EQ(r->status, 413) << name;
      EXPECT_EQ(body_json(r)["error"], c.error) << name;
    }
  }
  // A refused upload leaves nothing staged.
  EXPECT_TRUE(sim.ctl("GET", "/state")["staged"].empty());
}

TEST(DeviceApi, StateSurvivesAKilledSimulator) {
  SimProcess sim;
  seed(sim, card_config("/logo0-aaaa.png"), {{"/logo0-aaaa.png", "logo"}});
  auto cli = sim.device();
  // A staged file that is never committed, to see whether the stage outlasts the kill.
  ASSERT_EQ(stage(cli, "logo0-9999.png", "staged")->status, 200);
  const auto card = live_card(sim);
  // Mode and storage total are set through the control side. Neither is part of the card.
  sim.ctl("POST", "/device", {{"mode", "locked"}, {"storageTotal", 123456}});
  sim.ctl("POST", "/hardware",
          {{"pinBtnMain", 9},
           {"pinBtnColor", 7},
           {"pinBtnAux", 5},
           {"pinNeoPixel", 10},
           {"pinAuxLed", 3}});
  // Pin 6 stays held, and the held state must also come back after the restart.
  sim.ctl("POST", "/pins/press", {{"pin", 6}});
  // The process ends without a chance to save anything, so only state already written to disk can
  // survive.
  sim.kill9();
  sim.restart();
  auto st = sim.ctl("GET", "/state");
  EXPECT_EQ(st["record"]["mode"], "locked");
  EXPECT_EQ(st["record"]["storage"]["total"], 123456);
  EXPECT_EQ(st["hardware"]["pinBtnMain"], 9);
  // The control state keys pins by their number as a string.
  EXPECT_EQ(st["pins"]["6"]["held"], true);
  ASSERT_EQ(st["staged"].size(), 1u);
  // The card is read through the files endpoints, so the mode goes back to setup before the
  // comparison.
  sim.ctl("POST", "/device", {{"mode", "setup"}});
  EXPECT_EQ(live_card(sim), card);
}

TEST(DeviceApi, SigtermEndsTheSimulatorCleanly) {
  SimProcess sim;
  ASSERT_TRUE(sim.device().Get("/api/v1/device"));
  // Exit status 0 after termination.
  EXPECT_EQ(sim.terminate(), 0);
}
