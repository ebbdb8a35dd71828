// The simulator's persistent state, kept in the state folder:
//   device.json    device record settings (mode, apiVersion, storage total, ...)
//   hardware.json  the hardware pin map (kept apart from the card)
//   pins.json      the simulated pin states (held / pressed since the last reset)
//   live           symlink to live-<generation>/, the live card; swapped with rename(2)
//   live-<n>/      one generation of the live card (device path = path under the folder)
//   stage/         the staging area
// Files are never changed in place: every write makes a new inode, so generations share
// unchanged files through hard links. The Store is not thread-safe; the caller locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sim {

namespace fs = std::filesystem;
using nlohmann::json;

struct FileEntry {
  std::string path;  // device path, "/config.json"
  uint64_t size = 0;
};

struct PinState {
  bool held = false;     // physically pressed now
  bool latched = false;  // pressed at some point since the last diagnostics reset
};

// The production pins of the pin table, in table order.
extern const std::vector<int> kProductionPins;
json default_hardware_map();  // the "V2 PCB" preset
json default_device_settings();

class Store {
 public:
  explicit Store(fs::path root, bool prune = true) : root_(std::move(root)), prune_(prune) {}

  // Creates the folder, removes half-made generations and temporary files, reads the settings.
  void load();
  // Wipes the folder: a fresh device.
  void reset();

  std::vector<FileEntry> live_files() const;
  std::vector<FileEntry> staged_files() const;
  std::optional<std::string> read_live(const std::string& device_path) const;
  bool has_live_config() const;
  uint64_t used() const;
  uint64_t storage_total() const;
  // Size of the staged file at this path, 0 when there is none.
  uint64_t staged_size(const std::string& device_path) const;

  void stage(const std::string& device_path, const std::string& bytes);
  void clear_stage();
  // Checks stage/config.json; on success installs live+stage as the new live card. Gives "" on
  // success, else the reason.
  std::string commit();
  // What commit() would refuse, without installing anything: "" when it would go through.
  std::string commit_refusal() const;
  // Replaces the live card with these files and the built-in layouts (seeding); a given
  // "/templates/..." file wins over the built-in one.
  void replace_live(const std::map<std::string, std::string>& files);
  // Replaces /config.json of the live card, keeping the other files.
  void replace_live_config(const std::string& bytes);

  json device;    // settings of device.json
  json hardware;  // the five roles
  std::map<int, PinState> pins;
  void save_device();
  void save_hardware();
  void save_pins();

  const fs::path& root() const { return root_; }
  uint64_t generation() const { return generation_; }

 private:
  struct Source {
    std::optional<fs::path> link_from;  // an existing file to hard-link
    std::string bytes;                  // else these bytes
  };
  std::optional<fs::path> live_dir() const;
  void install(const std::map<std::string, Source>& files);
  static std::vector<FileEntry> list(const fs::path& dir);

  fs::path root_;
  bool prune_;
  uint64_t generation_ = 0;  // 0: no live card yet
};

}  // namespace sim
