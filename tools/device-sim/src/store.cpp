/*
 * Keeps the simulated device's storage on disk: settings files, a staging folder and numbered
 * live-card generations behind a live symlink. commit, replace_live and replace_live_config each
 * build one new generation through install. install fills live-<n+1> from hard links or fresh
 * bytes, fsyncs it, swaps the symlink by rename and only then drops the old generation, so a crash
 * leaves either the old card or the new one. load must run first: it recovers generation_ from the
 * symlink, clears leftovers and fills device, hardware and pins.
 */
#include "store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "templates.hpp"
#include "util.hpp"

namespace sim {

const std::vector<int> kProductionPins = {2, 3, 4, 5, 6, 7, 21, 20, 8, 9, 10};

// Used by load when hardware.json is missing or not a JSON object; a valid file replaces it whole.
json default_hardware_map() {
  return json{{"pinBtnMain", 8},
              {"pinBtnColor", 20},
              {"pinBtnAux", 9},
              {"pinNeoPixel", 10},
              {"pinAuxLed", 3}};
}

// Baseline for device: load overlays each top-level key of device.json onto it, so keys the file
// lacks keep these values.
json default_device_settings() {
  return json{{"apiVersion", 1},
              {"deviceId", "CORVANE-3F2A"},
              {"deviceFamily", "Corvane-T Pro"},
              {"firmwareVersion", "5.2.2"},
              {"mode", "setup"},
              {"ip", "192.168.4.1"},
              {"configured", "auto"},
              {"storage", true},
              {"storageTotal", 1572864},
              {"blinks", 0},
              {"reboots", 0}};
}

namespace {

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Writes in place through O_TRUNC, unlike write_file_atomic, so it is used only for files in a
// generation folder that is not yet live; a failed write throws.
void write_plain(const fs::path& p, const std::string& bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + p.string());
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + p.string());
    }
    off += static_cast<size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
}

// Gathers every string value at any depth, object keys excluded, which commit treats as the set of
// device paths the configuration references.
void collect_strings(const json& j, std::set<std::string>& out) {
  if (j.is_string()) {
    out.insert(j.get<std::string>());
  } else if (j.is_object() || j.is_array()) {
    for (const auto& v : j) collect_strings(v, out);
  }
}

// Gives null for a missing or unreadable file and a discarded value for bad JSON; callers check
// is_object, so both fall back to defaults.
json read_json_file(const fs::path& p) {
  auto text = read_file(p);
  if (!text) return nullptr;
  return json::parse(*text, nullptr, false);  // discarded on error
}

}  // namespace

// Walks dir recursively, skipping hidden files and whole hidden folders (write_file_atomic's .tmp-
// files among them), and returns device paths sorted; an iterator error ends the walk early, and a
// missing folder gives an empty list.
std::vector<FileEntry> Store::list(const fs::path& dir) {
  std::vector<FileEntry> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    FileEntry e;
    // Example: dir/img/logo.png becomes /img/logo.png; generic_string keeps forward slashes on
    // every platform.
    e.path = "/" + fs::relative(it->path(), dir).generic_string();
    e.size = it->file_size();
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
  return out;
}

std::optional<fs::path> Store::live_dir() const {
  if (generation_ == 0) return std::nullopt;
  return root_ / ("live-" + std::to_string(generation_));
}

void Store::load() {
  fs::create_directories(root_);
  fs::create_directories(root_ / "stage");
  generation_ = 0;
  std::error_code ec;
  const fs::path link = root_ / "live";
  // The generation comes from the symlink's target text: live-7 gives 7; a target without that
  // prefix, an unparsable number or a missing folder leaves 0, meaning no live card.
  if (fs::is_symlink(link, ec)) {
    const std::string target = fs::read_symlink(link, ec).string();
    if (starts_with(target, "live-")) {
      try {
        generation_ = std::stoull(target.substr(5));
      } catch (...) {
        generation_ = 0;
      }
      if (generation_ && !fs::is_directory(root_ / target, ec)) generation_ = 0;
    }
  }
  // Half-made generations and temporary files of an interrupted run.
  const std::string keep = generation_ ? "live-" + std::to_string(generation_) : "";
  // Any live-* folder other than the current generation is left over from an install that stopped
  // before or after its swap; with generation 0 every one is removed.
  for (const auto& entry : fs::directory_iterator(root_)) {
    const std::string name = entry.path().filename().string();
    if ((starts_with(name, "live-") && name != keep) || name == "live.tmp" ||
        starts_with(name, ".tmp-")) {
      fs::remove_all(entry.path(), ec);
    }
  }
  std::vector<fs::path> stale;
  // Hidden entries in stage are temporaries of an interrupted stage(); they are gathered first so
  // that removing them does not disturb the iterator.
  for (auto it = fs::recursive_directory_iterator(root_ / "stage", ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (starts_with(it->path().filename().string(), ".")) stale.push_back(it->path());
  }
  for (const auto& p : stale) fs::remove_all(p, ec);

  // A device never seen before holds the built-in layouts, and no card.
  if (generation_ == 0) replace_live({});

  device = default_device_settings();
  json d = read_json_file(root_ / "device.json");
  if (d.is_object()) {
    for (auto& [k, v] : d.items()) device[k] = v;
  }
  hardware = default_hardware_map();
  json h = read_json_file(root_ / "hardware.json");
  if (h.is_object()) hardware = h;
  pins.clear();
  // Pins default to released and unlatched; pins.json entries with a non-numeric key or a
  // non-object value are skipped by the catch, while other numeric keys are added even when they
  // are not production pins.
  for (int pin : kProductionPins) pins[pin] = PinState{};
  json p = read_json_file(root_ / "pins.json");
  if (p.is_object()) {
    for (auto& [k, v] : p.items()) {
      try {
        PinState s;
        s.held = v.value("held", false);
        s.latched = v.value("latched", false);
        pins[std::stoi(k)] = s;
      } catch (...) {
      }
    }
  }
}

// Deletes everything under root, settings and stage included; load then rebuilds it as a fresh
// device whose generation 1 holds only the built-in layouts.
void Store::reset() {
  std::error_code ec;
  if (fs::exists(root_, ec)) {
    for (const auto& entry : fs::directory_iterator(root_)) fs::remove_all(entry.path(), ec);
  }
  fsync_dir(root_);
  load();
}

std::vector<FileEntry> Store::live_files() const {
  auto dir = live_dir();
  return dir ? list(*dir) : std::vector<FileEntry>{};
}

std::vector<FileEntry> Store::staged_files() const { return list(root_ / "stage"); }

std::optional<std::string> Store::read_live(const std::string& device_path) const {
  auto dir = live_dir();
  // The path is validated before use, because its leading slash is stripped and the rest is joined
  // under the live folder; an invalid path, no live card or a non-file gives nullopt.
  if (!dir || !valid_device_path(device_path)) return std::nullopt;
  std::error_code ec;
  const fs::path p = *dir / device_path.substr(1);
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return read_file(p);
}

bool Store::has_live_config() const {
  auto dir = live_dir();
  std::error_code ec;
  return dir && fs::is_regular_file(*dir / "config.json", ec);
}

// Live and staged bytes are summed separately, so a staged file with the same path as a live one
// counts twice until commit.
uint64_t Store::used() const {
  uint64_t total = 0;
  for (const auto& f : live_files()) total += f.size;
  for (const auto& f : staged_files()) total += f.size;
  return total;
}

uint64_t Store::storage_total() const {
  const auto& t = device["storageTotal"];
  // The parser may hold storageTotal as signed or unsigned; a negative, zero or non-integer value
  // yields 0.
  return t.is_number_unsigned() ? t.get<uint64_t>()
                                : (t.is_number_integer() && t.get<int64_t>() > 0
                                       ? static_cast<uint64_t>(t.get<int64_t>())
                                       : 0);
}

uint64_t Store::staged_size(const std::string& device_path) const {
  std::error_code ec;
  const fs::path p = root_ / "stage" / device_path.substr(1);
  // A missing or non-regular file counts as 0, as does a failed size query.
  if (!fs::is_regular_file(p, ec)) return 0;
  return fs::file_size(p, ec);
}

void Store::stage(const std::string& device_path, const std::string& bytes) {
  // A bad path throws before the disk is touched; the atomic write means an interruption leaves at
  // most a hidden temporary, which load removes.
  if (!valid_device_path(device_path)) throw std::invalid_argument("bad device path");
  const fs::path p = root_ / "stage" / device_path.substr(1);
  fs::create_directories(p.parent_path());
  write_file_atomic(p, bytes);
}

void Store::clear_stage() {
  std::error_code ec;
  const fs::path stage = root_ / "stage";
  for (const auto& entry : fs::directory_iterator(stage, ec)) fs::remove_all(entry.path(), ec);
  fsync_dir(stage);
}

std::string Store::commit_refusal() const {
  // Only stage/config.json is checked; the other staged files are not examined.
  auto config_text = read_file(root_ / "stage" / "config.json");
  if (!config_text) return "No staged config.json";
  json config = json::parse(*config_text, nullptr, false);
  if (config.is_discarded()) return "Staged config.json is not valid JSON";
  if (!config.is_object()) return "Staged config.json is not a JSON object";
  return "";
}

std::string Store::commit() {
  if (auto refusal = commit_refusal(); !refusal.empty()) return refusal;
  const fs::path stage = root_ / "stage";
  // Parsed with the throwing form because commit_refusal has just accepted the same file.
  const json config = json::parse(*read_file(stage / "config.json"));

  // Live entries go in first and staged ones second, so a staged file replaces the live file at
  // the same path; live entries become hard-link sources, not copies.
  std::map<std::string, Source> files;
  if (auto dir = live_dir()) {
    for (const auto& f : list(*dir)) files[f.path] = Source{*dir / f.path.substr(1), {}};
  }
  for (const auto& f : list(stage)) files[f.path] = Source{stage / f.path.substr(1), {}};
  // Example: a config holding "/img/a.png" keeps /img/a.png but drops /img/b.png, even if b.png
  // was just staged; /config.json and /templates/ files are always kept.
  if (prune_) {
    // A file stays only when the new configuration names it (or it is a built-in template).
    std::set<std::string> referenced;
    collect_strings(config, referenced);
    for (auto it = files.begin(); it != files.end();) {
      const bool keep = it->first == "/config.json" || starts_with(it->first, "/templates/") ||
                        referenced.count(it->first);
      it = keep ? std::next(it) : files.erase(it);
    }
  }
  install(files);
  // The stage is cleared only after install returns, so an install that throws leaves the staged
  // files for another try.
  clear_stage();
  return "";
}

void Store::replace_live(const std::map<std::string, std::string>& files) {
  std::map<std::string, Source> sources;
  // Built-in layouts go in first so that a same-path entry in files overwrites them; every entry
  // is written as fresh bytes, never linked.
  for (const auto& [path, html] : layout_templates()) sources[path] = Source{std::nullopt, html};
  for (const auto& [path, bytes] : files) {
    // A bad path throws before install runs, leaving the current card untouched.
    if (!valid_device_path(path)) throw std::invalid_argument("bad device path " + path);
    sources[path] = Source{std::nullopt, bytes};
  }
  install(sources);
}

void Store::replace_live_config(const std::string& bytes) {
  std::map<std::string, Source> files;
  // Every live file carries over as a hard link and only /config.json is written anew, with no
  // pruning and no JSON check.
  if (auto dir = live_dir()) {
    for (const auto& f : list(*dir)) files[f.path] = Source{*dir / f.path.substr(1), {}};
  }
  files["/config.json"] = Source{std::nullopt, bytes};
  install(files);
}

void Store::install(const std::map<std::string, Source>& files) {
  // The number comes from generation_, which changes only after the swap, so a live-<gen> folder
  // left by an earlier failed attempt is wiped and reused.
  const uint64_t gen = generation_ + 1;
  const std::string name = "live-" + std::to_string(gen);
  const fs::path dir = root_ / name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directory(dir);
  std::set<fs::path> dirs{dir};
  for (const auto& [path, src] : files) {
    const fs::path dst = dir / path.substr(1);
    for (fs::path d = dst.parent_path(); d != dir; d = d.parent_path()) dirs.insert(d);
    fs::create_directories(dst.parent_path());
    if (src.link_from) {
      // Sharing the inode is enough because files are never rewritten in place; when linking
      // fails, the file is copied and rewritten through write_plain so the copy gets fsynced.
      if (::link(src.link_from->c_str(), dst.c_str()) != 0) {
        fs::copy_file(*src.link_from, dst, fs::copy_options::overwrite_existing);
        auto bytes = read_file(dst);
        write_plain(dst, bytes ? *bytes : std::string());  // fsync the copy
      }
    } else {
      write_plain(dst, src.bytes);
    }
  }
  // Deepest folders first, so that every entry is durable before the pointer moves.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) fsync_dir(*it);
  // The symlink is made under a temporary name and renamed over live, which replaces it
  // atomically, so readers see either the old target or the new one.
  const fs::path tmp = root_ / "live.tmp";
  fs::remove(tmp, ec);
  if (::symlink(name.c_str(), tmp.c_str()) != 0) throw std::runtime_error("cannot create symlink");
  if (::rename(tmp.c_str(), (root_ / "live").c_str()) != 0) {
    throw std::runtime_error("cannot swap the live pointer");
  }
  fsync_dir(root_);
  const uint64_t old = generation_;
  generation_ = gen;
  // The old generation is removed only after root is fsynced, so the durable pointer never names a
  // deleted folder; files hard-linked into the new generation survive.
  if (old) fs::remove_all(root_ / ("live-" + std::to_string(old)), ec);
}

void Store::save_device() { write_file_atomic(root_ / "device.json", device.dump(2)); }
void Store::save_hardware() { write_file_atomic(root_ / "hardware.json", hardware.dump(2)); }
// Keys are pin numbers as strings, which load turns back into ints with stoi.
void Store::save_pins() {
  json p = json::object();
  for (const auto& [pin, s] : pins)
    p[std::to_string(pin)] = {{"held", s.held}, {"latched", s.latched}};
  write_file_atomic(root_ / "pins.json", p.dump(2));
}

}  // namespace sim
