// Fault injection: the faults themselves, and how a request that meets one is answered.
#include "faults.hpp"

#include <algorithm>
#include <memory>
#include <set>

#include "answers.hpp"
#include "sim.hpp"
#include "sockets.hpp"

namespace sim {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

namespace {

// The kinds parse_fault accepts. answer_with_fault handles status, reset-before-head and hang
// itself. The rest go through route_device, and every kind but delay-head then goes through
// shape_body.
const std::set<std::string> kFaultKinds = {
    "delay-head",        "delay-body",        "slow-body",      "endless-body", "status",
    "reset-before-head", "reset-before-body", "reset-mid-body", "hang"};

// A slow body comes in this many pieces.
constexpr size_t kSlowPieces = 10;

// Rejects any key not listed here, and any listed key with the wrong JSON type. The value() reads
// in parse_fault therefore only ever meet the expected types, and a bad field becomes a BadRequest
// with its name.
void check_fields(const json& body) {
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
}

}  // namespace

// Lists every field except holding. A listed fault therefore shows ms, status and body even for
// kinds that never use them.
json Fault::to_json() const {
  json j{{"id", id},         {"path", path},
         {"kind", kind},     {"ms", ms},
         {"status", status}, {"body", body},
         {"times", times},   {"apply", apply},
         {"method", method}, {"contentType", content_type}};
  return j;
}

// True for the kinds that hold() keeps waiting until the fault is removed. parse_fault lets ms be
// negative only as -1 with delay-head, so ms < 0 here means that case.
bool Fault::holds_until_cleared() const {
  return kind == "hang" || (kind == "delay-head" && ms < 0);
}

// A spent fault (times 0) can still be listed while requests are held on it, and must not catch
// new ones. The path is compared with req.path, which has no query. With no method given, OPTIONS
// preflights pass through untouched.
bool Fault::matches(const Request& req) const {
  if (times == 0) return false;
  if (path != "*" && path != req.path) return false;
  return method.empty() ? req.method != "OPTIONS" : method == req.method;
}

// Fills every unset field with its default. For example, {"path":"/x","kind":"status"} gives ms 0,
// status 500, times -1, apply false and an empty body. The id stays 0 for the caller to set.
Fault parse_fault(const json& body) {
  check_fields(body);
  Fault f;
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
  // A status fault replaces the answer, so by default the endpoint's effect is skipped. Every
  // other kind lets it happen.
  f.apply = body.value("apply", f.kind != "status");
  // Only delay-head may use -1, so -1 on slow-body or -2 on delay-head is rejected.
  const bool until_cleared = f.kind == "delay-head" && f.ms == -1;
  if ((f.ms < 0 && !until_cleared) || f.ms > 600000)
    throw BadRequest("ms must be from 0 to 600000 (-1 for delay-head: until cleared)");
  if (f.status < 100 || f.status > 599) throw BadRequest("status must be from 100 to 599");
  // 0 would make a fault that is spent from the start, so only -1 (until cleared) or a positive
  // count is allowed.
  if (f.times == 0 || f.times < -1) throw BadRequest("times must be positive or -1");
  return f;
}

// The first matching fault in list order wins. Under mu_ it raises holding for a holding kind and
// counts down times. The copy keeps the fields the caller needs after the listed fault may have
// been erased. Example: with times 2, the first request leaves 1 and the second leaves 0 and
// erases it.
std::optional<Fault> Simulator::take_fault(const Request& req) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->matches(req)) continue;
    const bool holds = it->holds_until_cleared();
    if (holds) ++it->holding;
    const Fault f = *it;
    // A spent holding fault stays until its requests end: clearing it is what lets them answer.
    if (it->times > 0 && --it->times == 0 && !holds) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

// Notes the fault kind on the request's log entry and then answers according to the kind. Every
// path except status and reset-before-head ends in route_device writing into res. In some branches
// the status set is never seen by the client.
void Simulator::answer_with_fault(const Request& req, const Body& body, Response& res,
                                  const Fault& fault, uint64_t seq) {
  auto note = [&](const std::string& key, const json& value) { log_.note(seq, key, value); };
  note("fault", fault.kind);
  const std::string& kind = fault.kind;
  if (kind == "status") {
    res.status = fault.status;
    std::string ct = fault.content_type;
    // With no content type given, a body that parses as JSON is sent as application/json and
    // anything else as text/plain.
    if (ct.empty()) ct = json::accept(fault.body) ? "application/json" : "text/plain";
    res.set_content(fault.body, ct);  // an empty body stays empty
    note("status", res.status);
    if (!fault.apply) return;
    // The endpoint runs only for its effect. Its own answer is thrown away and the client sees the
    // fault's status and body.
    Response ignored;
    route_device(req, body, ignored);
    return;
  }
  const int fd = find_socket(req);
  // With apply, the effect happens before the reset, so the client sees a broken connection even
  // though the device did change.
  if (kind == "reset-before-head") {
    if (fault.apply) {
      Response ignored;
      route_device(req, body, ignored);
    }
    note("status", "reset");
    reset_socket(fd);
    res.status = 500;  // never arrives
    return;
  }
  if (kind == "hang") {
    // With apply, the real answer is computed before the hold and sent if the fault is cleared.
    // Without apply, it is computed only after release, with the effect turned off.
    if (fault.apply) route_device(req, body, res);
    if (!hang(fault, fd)) {
      note("status", "no answer");
      res.status = 500;  // never arrives
      return;
    }
    if (!fault.apply) route_device(req, body, res, false);
    note("status", res.status);
    return;
  }
  // Other kinds go on at once. delay-head with -1 waits for the fault to be cleared, without
  // watching the client. A timed delay-head uses pause, which gives false on reboot or quit.
  const bool delayed = kind != "delay-head" ||
                       (fault.ms < 0 ? hold(fault, -1) == Release::kCleared : pause(fault.ms));
  if (!delayed) {
    note("status", "no answer");
    return drop_connection(fd, res);
  }
  route_device(req, body, res, fault.apply);
  note("status", res.status);
  if (kind != "delay-head") shape_body(res, fault, fd, seq);
}

// Moves the endpoint's answer into a shared string owned by the content providers, because they
// run later while httplib writes. The Content-Type header is removed because the provider call
// sets it again from ct.
void Simulator::shape_body(Response& res, const Fault& fault, int fd, uint64_t seq) {
  auto content = std::make_shared<std::string>(std::move(res.body));
  std::string ct = res.get_header_value("Content-Type");
  if (ct.empty()) ct = "application/octet-stream";
  res.body.clear();
  auto it = res.headers.find("Content-Type");
  if (it != res.headers.end()) res.headers.erase(it);
  const std::string kind = fault.kind;
  const int ms = fault.ms;
  // A device that goes down meanwhile leaves the connection silent (or reset).
  auto down = [this, fd] {
    Response ignored;
    drop_connection(fd, ignored);
    return false;
  };
  if (kind == "endless-body") {
    res.set_chunked_content_provider(
        ct, [this, content, down](size_t off, httplib::DataSink& sink) {
          // The first call sends the real answer. After that every call sends 64 KiB of spaces
          // until the write fails, a reboot starts or the simulator quits.
          if (off == 0 && !content->empty()) return sink.write(content->data(), content->size());
          if (rebooting() || quit_) return down();
          static const std::string kSpaces(64 * 1024, ' ');
          return sink.write(kSpaces.data(), kSpaces.size());  // false once the client has gone
        });
    return;
  }
  // An empty answer becomes one space, so the providers below always have at least one byte to
  // split or hold back.
  if (content->empty()) content->push_back(' ');
  if (kind == "slow-body") {
    // Rounds up so that at most kSlowPieces writes cover the body. For example, 100 bytes gives
    // pieces of 10: ten writes, with ms between them.
    const size_t piece = (content->size() + kSlowPieces - 1) / kSlowPieces;
    res.set_content_provider(
        content->size(), ct,
        [this, content, piece, ms, down](size_t off, size_t, httplib::DataSink& sink) {
          // Pauses before every piece but the first. A reboot or quit during the pause drops the
          // connection instead.
          if (off > 0 && !pause(ms)) return down();
          return sink.write(content->data() + off, std::min(piece, content->size() - off));
        });
    return;
  }
  // delay-body, reset-before-body, reset-mid-body: the endpoint's own answer, cut.
  const size_t half = kind == "reset-before-body" ? 0 : std::max<size_t>(1, content->size() / 2);
  res.set_content_provider(
      content->size(), ct,
      [this, content, half, ms, kind, fd, seq, down](size_t off, size_t, httplib::DataSink& sink) {
        if (off < half) return sink.write(content->data() + off, half - off);
        if (kind == "delay-body") {
          log_.note(seq, "held", true);  // the head and half the body are out
          if (!pause(ms)) return down();
          return sink.write(content->data() + off, content->size() - off);
        }
        // Waits ms, but at least 50 ms for reset-mid-body and 20 ms otherwise, then resets. The
        // pause's result is ignored, so a reboot only shortens the wait.
        pause(kind == "reset-mid-body" ? std::max(ms, 50) : std::max(ms, 20));
        reset_socket(fd);
        return false;
      });
}

// Waits under mu_, woken by cv_ or every 20 ms. The result is kCleared once the fault's id is no
// longer listed and kClientGone when the watched socket shows the client left. It stays kDown if
// quit or a reboot ends the wait. Afterwards it gives up its holding count, and the last holder
// erases a spent fault.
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
      // client_gone runs without mu_, so other requests and control calls are not blocked
      // meanwhile.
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

// Returns true only when the fault was cleared. A client that left just ends the hang. A reboot or
// quit also keeps the socket silent afterwards.
bool Simulator::hang(const Fault& fault, int fd) {
  const Release outcome = hold(fault, fd);
  // A hanging request stays silent through a reboot, as on a device that went down.
  if (outcome == Release::kDown) hold_silently(fd);
  return outcome == Release::kCleared;
}

}  // namespace sim
