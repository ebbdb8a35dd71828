// Small helpers of the device simulator: paths, files, encodings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

namespace fs = std::filesystem;

// A device path is "/" followed by one to four segments of [A-Za-z0-9._-], none of them empty,
// "." or "..", none beginning with "." (the simulator's own temporary files do). At most 200
// characters. Everything else (NUL, "\", "%", control characters, "//") is refused.
bool valid_device_path(const std::string& path);

// Content type of a device file by its extension (case-insensitive).
std::string mime_for(const std::string& path);

std::string base64_encode(const std::string& bytes);
std::optional<std::string> base64_decode(const std::string& text);

// Decodes application/x-www-form-urlencoded text; nullopt when an escape is malformed.
std::optional<std::multimap<std::string, std::string>> parse_form(const std::string& body);

std::optional<std::string> read_file(const fs::path& p);
// Writes the bytes to a temporary file next to p, fsyncs it and renames it over p.
void write_file_atomic(const fs::path& p, const std::string& bytes);
void fsync_dir(const fs::path& dir);

int64_t now_ms();

}  // namespace sim
