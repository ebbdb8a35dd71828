/*
 * Gives the simulator's small shared helpers: device-path checks, content types by extension,
 * Base64 through OpenSSL's EVP encode routines, form decoding, whole-file reads and durable
 * writes. write_file_atomic and fsync_dir work as a pair: the bytes go to a hidden temporary,
 * which is fsynced and renamed over the target, and then the folder is fsynced so that the rename
 * itself persists. The hidden .tmp- name is what the store relies on to skip such files when
 * listing and to remove them on load.
 */
#include "util.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <memory>
#include <stdexcept>

namespace sim {

bool valid_device_path(const std::string& path) {
  if (path.size() < 2 || path.size() > 200 || path[0] != '/') return false;
  size_t segments = 0;
  size_t start = 1;
  // Splits on '/' after the leading slash: "/img/a.png" gives the segments img and a.png, two, and
  // is accepted; a trailing slash makes an empty last segment and "//" an empty middle one, both
  // refused.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string seg = path.substr(start, end - start);
    if (seg.empty() || seg[0] == '.') return false;  // also "." and ".."
    for (unsigned char c : seg) {
      if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-')) return false;
    }
    ++segments;
    start = end + 1;
  }
  // Example: /a/b/c/d/e has five segments and is refused.
  return segments >= 1 && segments <= 4;
}

std::string mime_for(const std::string& path) {
  std::string lower;
  // Lowercasing first makes the extension test case-insensitive: LOGO.PNG gives image/png.
  for (unsigned char c : path) lower += static_cast<char>(std::tolower(c));
  auto ends = [&](const char* e) {
    const std::string s(e);
    return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
  };
  if (ends(".png")) return "image/png";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  if (ends(".webp")) return "image/webp";
  if (ends(".gif")) return "image/gif";
  if (ends(".heic")) return "image/heic";
  if (ends(".heif")) return "image/heif";
  if (ends(".pdf")) return "application/pdf";
  if (ends(".txt")) return "text/plain";
  if (ends(".json")) return "application/json";
  if (ends(".html") || ends(".htm")) return "text/html";
  if (ends(".css")) return "text/css";
  if (ends(".js")) return "text/javascript";
  return "application/octet-stream";
}

std::string base64_encode(const std::string& bytes) {
  // Four characters per started three-byte group: 5 bytes reserve 8; the resize then trims to the
  // count EVP_EncodeBlock returns.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// White space and line breaks are skipped; padding is required.
std::optional<std::string> base64_decode(const std::string& text) {
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(),
                                                                      EVP_ENCODE_CTX_free);
  // EVP takes int lengths, so longer text is refused rather than narrowed in the cast.
  if (!ctx || text.size() > INT_MAX) return std::nullopt;
  EVP_DecodeInit(ctx.get());
  // Decoding works in groups of 64 characters: room for one group more than the text needs.
  std::string out(text.size() / 4 * 3 + 48, '\0');
  auto* data = reinterpret_cast<unsigned char*>(out.data());
  int n = 0, tail = 0;
  if (EVP_DecodeUpdate(ctx.get(), data, &n, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(ctx.get(), data + n, &tail) < 0) {
    return std::nullopt;
  }
  // n counts the bytes from the bulk update and tail those from the final flush; bad input makes
  // either call fail and gives nullopt.
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static std::optional<std::string> url_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // A '%' needs two more characters: a trailing "%4" fails, while "%20" gives a space.
      if (i + 2 >= s.size()) return std::nullopt;
      int h = hexval(s[i + 1]), l = hexval(s[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      out += static_cast<char>(h * 16 + l);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<std::multimap<std::string, std::string>> parse_form(const std::string& body) {
  std::multimap<std::string, std::string> out;
  size_t start = 0;
  // The <= gives a body ending in '&' one more, empty pass, which is skipped like the empty pair
  // in "&&"; an empty body gives an empty map.
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(start, end - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      auto k = url_decode(pair.substr(0, eq));
      // A key with no '=' gets an empty value, and the multimap keeps every duplicate key.
      auto v = url_decode(eq == std::string::npos ? "" : pair.substr(eq + 1));
      if (!k || !v) return std::nullopt;
      out.emplace(*k, *v);
    }
    start = end + 1;
  }
  return out;
}

std::optional<std::string> read_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  // Reads 64 KiB at a time until EOF; a read error discards everything read so far.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

void write_file_atomic(const fs::path& p, const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  // The pid and a process-wide counter keep temporary names apart across processes and concurrent
  // calls; the leading dot hides them from Store::list and lets Store::load remove leftovers.
  fs::path tmp =
      p.parent_path() / (".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + tmp.string());
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error("cannot write " + tmp.string());
    }
    off += static_cast<size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  // rename replaces p atomically, so readers see the old contents or the new ones, never a mix.
  if (::rename(tmp.c_str(), p.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot rename to " + p.string());
  }
  fsync_dir(p.parent_path());
}

void fsync_dir(const fs::path& dir) {
  // A folder that cannot be opened is skipped without an error.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

int64_t now_ms() {
  using namespace std::chrono;
  // Wall-clock milliseconds since the epoch, so values jump if the system clock is changed.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace sim
