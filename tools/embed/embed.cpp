// Build-time embedder: turns the interface build (and other assets) into C++ data, so the
// program reads nothing from disk at run time.
//
//   corvane-embed index <dist-dir> <out.cpp>   the embedded file index (Brotli, script hashes)
//   corvane-embed bytes <namespace> <function> <file> <out.cpp>   one file as raw bytes
//   corvane-embed text <namespace> <function> <file> <out.cpp>    one file as text

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes brotli(const Bytes& data, BrotliEncoderMode mode) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  Bytes out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, data.size(),
                             data.data(), &size, out.data())) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// A content-security-policy hash source: 'sha256-' + base64 of the digest + '.
std::string hash_source(const std::string& text) {
  std::uint8_t digest[32];
  gsize length = sizeof digest;
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), text.size());
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string source = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return source;
}

// A generated file that is missing or cut short must fail the build, not compile later.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string mime_for(const fs::path& path) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
      {".gif", "image/gif"},         {".png", "image/png"},      {".svg", "image/svg+xml"},
      {".json", "application/json"}, {".ico", "image/x-icon"}};
  auto found = types.find(path.extension().string());
  if (found == types.end()) throw std::runtime_error("no type for " + path.string());
  return found->second;
}

// Contents of every <script> element without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  std::size_t at = 0;
  while ((at = html.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = html.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string tag = html.substr(at, tag_end - at);
    const std::size_t close = html.find("</script>", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string::npos) {
      scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
    at = close;
  }
  return scripts;
}

std::string quoted(const std::string& text) {
  std::ostringstream out;
  out << '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out << '\\';
    out << c;
  }
  out << '"';
  return out.str();
}

void write_array(std::ostream& out, const std::string& name, const Bytes& bytes) {
  out << "alignas(16) constexpr std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n";
    out << static_cast<unsigned>(bytes[i]) << ',';
  }
  out << "\n};\n";
}

struct Entry {
  std::string path;
  std::string mime;
  Bytes packed;
};

int write_index(const fs::path& dist, const fs::path& out_path) {
  std::vector<Entry> entries;
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> inline_hashes;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    const std::string path = "/" + fs::relative(item.path(), dist).generic_string();
    const Bytes bytes = read_file(item.path());
    const std::string mime = mime_for(item.path());
    const bool text = mime.starts_with("text/") || mime == "image/svg+xml";
    if (mime == "text/javascript")
      script_hashes.push_back(hash_source({bytes.begin(), bytes.end()}));
    if (mime == "text/html") {
      auto& hashes = inline_hashes[path];
      for (const auto& script : inline_scripts({bytes.begin(), bytes.end()})) {
        hashes.push_back(hash_source(script));
      }
    }
    entries.push_back({path, mime, brotli(bytes, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC)});
  }
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.path < b.path; });
  std::sort(script_hashes.begin(), script_hashes.end());

  std::ostringstream out;
  out << "// Generated by corvane-embed from the interface build. Do not edit.\n"
         "#include \"embedded/embedded_index.hpp\"\n\nnamespace corvane {\nnamespace {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    write_array(out, "file_" + std::to_string(i), entries[i].packed);
  }
  out << "}  // namespace\n\nEmbeddedIndex make_embedded_index() {\n  EmbeddedIndex index;\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "  index.files.emplace(" << quoted(entries[i].path) << ", EmbeddedFile{{file_" << i
        << ", sizeof file_" << i << "}, " << quoted(entries[i].mime) << "});\n";
  }
  for (const auto& hash : script_hashes) {
    out << "  index.script_hashes.emplace_back(" << quoted(hash) << ");\n";
  }
  for (const auto& [page, hashes] : inline_hashes) {
    out << "  index.inline_script_hashes[" << quoted(page) << "] = {";
    for (const auto& hash : hashes) out << quoted(hash) << ", ";
    out << "};\n";
  }
  out << "  return index;\n}\n\n}  // namespace corvane\n";
  write_file(out_path, out.str());
  return 0;
}

// One file as a function of `space` that gives its bytes, or its text.
int write_file_function(bool text, const std::string& space, const std::string& function,
                        const fs::path& file, const fs::path& out_path) {
  const char* type = text ? "std::string_view" : "std::span<const std::uint8_t>";
  const char* value = text ? "{reinterpret_cast<const char*>(data), sizeof data}" : "data";
  std::ostringstream out;
  out << "// Generated by corvane-embed. Do not edit.\n#include <cstdint>\n#include <span>\n"
         "#include <string_view>\n\nnamespace "
      << space << " {\nnamespace {\n";
  write_array(out, "data", read_file(file));
  out << "}  // namespace\n\n"
      << type << " " << function << "();\n"
      << type << " " << function << "() { return " << value << "; }\n\n}  // namespace " << space
      << "\n";
  write_file(out_path, out.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "index") return write_index(args[1], args[2]);
    if (args.size() == 5 && (args[0] == "bytes" || args[0] == "text")) {
      return write_file_function(args[0] == "text", args[1], args[2], args[3], args[4]);
    }
    std::cerr << "usage: corvane-embed index <dist> <out.cpp>\n"
                 "       corvane-embed bytes|text <namespace> <function> <file> <out.cpp>\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "corvane-embed: " << error.what() << "\n";
    return 1;
  }
}
