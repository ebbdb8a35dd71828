// The file commands on real files in a temporary folder.

#include "services/file_system.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "reply_wait.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// As the page's encodeURIComponent writes it.
std::string uri_component(std::string_view text) {
  // Keeps letters, digits and -_.!~*'() and writes every other byte as %XX in upper-case hex, byte
  // by byte: a space becomes %20, and each byte of a multi-byte UTF-8 letter gets its own escape.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || std::string_view("-_.!~*'()").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

class FileSystemTest : public ::testing::Test {
 protected:
  // Each process gets its own folder under the temporary directory, named by its pid; it is
  // created for each test and removed with its contents afterwards.
  FileSystemTest()
      : dir_(fs::temp_directory_path() / ("corvane-fs-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~FileSystemTest() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Calls the service directly, without the router and its grant check, and waits for the reply
  // given to the callback.
  CommandReply run(CommandCall call) {
    testing::Awaited<CommandReply> answer;
    service_.handle(call, answer.callback());
    return answer.get();
  }
  CommandReply by_path(const std::string& command, const std::string& file) {
    CommandCall call;
    call.command = command;
    call.args = {{"path", file}};
    return run(std::move(call));
  }
  // Sends the text as the page does: the content as raw bytes, the path percent-encoded in values,
  // and an options value.
  CommandReply write(const std::string& file, const std::string& text) {
    CommandCall call;
    call.command = "file_write_text";
    call.raw = Bytes(text.begin(), text.end());
    call.values = {{"path", uri_component(file)}, {"options", "{}"}};
    return run(std::move(call));
  }

  // scope_ is declared before service_, so it exists when the service is built on it; paths
  // admitted into scope_ later in a test are seen by the service.
  fs::path dir_;
  FileScope scope_;
  FileSystemService service_{scope_};
};

TEST_F(FileSystemTest, ReadsAPickedFileAsBytesAndGivesItsSize) {
  const auto file = path("card.cvn");
  // The length is given as 28, so the embedded NUL and the 0xff byte stay in the string instead of
  // ending it at the NUL.
  const std::string content("{\"type\":\"Corvane-T Clone\"}\0\xff", 28);
  std::ofstream(file, std::ios::binary) << content;
  scope_.admit(PickKind::Open, file);

  const auto bytes = by_path("file_read", file);
  ASSERT_EQ(bytes.kind, CommandReply::Kind::Bytes) << bytes.error;
  EXPECT_EQ(std::string(bytes.bytes.begin(), bytes.bytes.end()), content);

  const auto status = by_path("file_size", file);
  ASSERT_EQ(status.kind, CommandReply::Kind::Json) << status.error;
  // The size reply also reports the kind of file; birthtime is accepted as either null or a
  // number.
  EXPECT_EQ(status.value["size"], content.size());
  EXPECT_EQ(status.value["isFile"], true);
  EXPECT_EQ(status.value["isDirectory"], false);
  EXPECT_EQ(status.value["isSymlink"], false);
  EXPECT_TRUE(status.value["birthtime"].is_null() || status.value["birthtime"].is_number());

  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Each stat field must come back as the same number; mtime is in milliseconds, seconds * 1000
  // plus nanoseconds / 1,000,000, so 5 s and 250,000,000 ns give 5250.
  const std::vector<std::pair<const char*, std::uint64_t>> details = {
      {"dev", info.st_dev},
      {"ino", info.st_ino},
      {"mode", info.st_mode},
      {"nlink", info.st_nlink},
      {"uid", info.st_uid},
      {"gid", info.st_gid},
      {"rdev", info.st_rdev},
      {"blksize", static_cast<std::uint64_t>(info.st_blksize)},
      {"blocks", static_cast<std::uint64_t>(info.st_blocks)},
      {"mtime",
       static_cast<std::uint64_t>(info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1'000'000)},
  };
  for (const auto& [name, value] : details) {
    EXPECT_EQ(status.value[name], value) << name;
  }
}

// The read sizes its buffer from the file's status; every byte must come whatever that says:
// empty, one byte, a file over the size that takes the large buffers, and a file of the kernel
// that states a size of 0 and still holds text.
TEST_F(FileSystemTest, ReadsEveryByteWhateverSizeTheFileStates) {
  // Just over 3 MiB, filled with a varying pattern so a misplaced chunk would not compare equal.
  std::string large(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131) >> 3);
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"empty.bin", ""}, {"one.bin", "x"}, {"large.bin", large}}) {
    const auto file = path(name);
    std::ofstream(file, std::ios::binary) << content;
    scope_.admit(PickKind::Open, file);
    const auto bytes = by_path("file_read", file);
    ASSERT_EQ(bytes.kind, CommandReply::Kind::Bytes) << name << ": " << bytes.error;
    EXPECT_TRUE(std::string(bytes.bytes.begin(), bytes.bytes.end()) == content) << name;
  }

  // Admitted by its exact path like any picked file; its text must contain the "Pid:" line.
  const std::string status = "/proc/self/status";
  scope_.admit(PickKind::Open, status);
  const auto bytes = by_path("file_read", status);
  ASSERT_EQ(bytes.kind, CommandReply::Kind::Bytes) << bytes.error;
  EXPECT_NE(std::string(bytes.bytes.begin(), bytes.bytes.end()).find("Pid:"), std::string::npos);
}

// Errors carry the path and the system's error text, with different lead-ins for reading and for
// the size query.
TEST_F(FileSystemTest, ReportsAMissingFileWithTheSystemsText) {
  const auto file = path("gone.cvn");
  scope_.admit(PickKind::Open, file);
  EXPECT_EQ(by_path("file_read", file).error,
            "failed to open file at path: " + file + " with error: No such file or directory");
  EXPECT_EQ(by_path("file_size", file).error,
            "failed to get metadata of path: " + file + " with error: No such file or directory");
}

TEST_F(FileSystemTest, WritesUtf8TextUnderAPathWithSpacesAndNonAsciiLetters) {
  // The save pick has no extension; the writes go to that path with .cvn added, which the scope
  // admits.
  const auto picked = path("Kärtchen für Café");
  scope_.admit(PickKind::Save, picked);
  const std::string text = "{\n  \"title\": \"Grüße – ✓\"\n}";

  // A longer text goes first, so a write that kept the old length would leave its tail after the
  // shorter text.
  ASSERT_EQ(write(picked + ".cvn", "a longer text that the next write replaces").kind,
            CommandReply::Kind::Json);
  const auto reply = write(picked + ".cvn", text);
  ASSERT_EQ(reply.kind, CommandReply::Kind::Json) << reply.error;
  EXPECT_EQ(read_all(picked + ".cvn"), text);
}

TEST_F(FileSystemTest, RefusesWritesOutsideTheSavedPath) {
  const auto opened = path("opened.cvn");
  std::ofstream(opened) << "keep";
  scope_.admit(PickKind::Open, opened);
  // A path picked for opening is refused for writing, and the file keeps its content.
  EXPECT_EQ(write(opened, "overwritten").error, "forbidden path: " + opened);
  EXPECT_EQ(read_all(opened), "keep");
}

TEST_F(FileSystemTest, RefusesATextSentAsAJsonRecordAndKeepsTheFile) {
  const auto saved = path("card.cvn");
  std::ofstream(saved) << "keep";
  scope_.admit(PickKind::Save, saved);
  CommandCall call;
  call.command = "file_write_text";
  call.args = {{"text", "{}"}};
  call.values = {{"path", uri_component(saved)}, {"options", "{}"}};
  // handle throws invalid_argument for a text in the JSON args instead of answering, and the file
  // keeps its content.
  testing::Awaited<CommandReply> never;
  EXPECT_THROW(service_.handle(call, never.callback()), std::invalid_argument);
  EXPECT_EQ(read_all(saved), "keep");
}

TEST_F(FileSystemTest, ReportsAFileThatCannotBeCreated) {
  // The folder does not exist, so opening for writing fails with the system's text although the
  // path is admitted.
  const auto file = path("no-such-folder/card.cvn");
  scope_.admit(PickKind::Save, file);
  EXPECT_EQ(write(file, "x").error,
            "failed to open file at path: " + file + " with error: No such file or directory");
}

}  // namespace
}  // namespace corvane
