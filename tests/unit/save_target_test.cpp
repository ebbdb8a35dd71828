// Where a saved card goes: the name the dialog returned, or that name with ".cvn" added, and
// never through a symbolic link that the user did not pick.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "reply_wait.hpp"
#include "services/dialogs.hpp"
#include "services/file_system.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Each row pairs a chosen path and the filter's extensions with the expected target, where nullopt
// means the chosen name is used as it is. The rows show that ".cvn" is added only when exactly one
// extension is offered, that another extension such as ".json" still gets ".cvn" appended, and
// that "card.CVN" already counts as having it, so the match ignores case.
TEST(AddedExtensionTarget, IsTheNameWithTheFiltersOneExtensionWhenItLacksIt) {
  struct Case {
    const char* chosen;
    std::vector<std::string> extensions;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"/home/a/card", {"cvn"}, "/home/a/card.cvn"},
      {"/home/a/card.json", {"cvn"}, "/home/a/card.json.cvn"},
      {"/home/a/card.cvn", {"cvn"}, std::nullopt},
      {"/home/a/card.CVN", {"cvn"}, std::nullopt},
      {"/home/a/card", {}, std::nullopt},
      {"/home/a/card", {"cvn", "json"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Streaming the chosen path names the failing row in the test output.
    EXPECT_EQ(added_extension_target(c.chosen, c.extensions), c.target) << c.chosen;
  }
}

// Opening the path follows a symbolic link, so the tests read the text of the link's target.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SaveThroughLinkTest : public ::testing::Test {
 protected:
  // The process id in the directory name keeps concurrent test processes apart. "elsewhere.txt"
  // holding "keep" is what the links point at, and it is read afterwards to see whether a write
  // went through a link.
  SaveThroughLinkTest()
      : dir_(fs::temp_directory_path() / ("corvane-save-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "elsewhere.txt") << "keep";
  }
  ~SaveThroughLinkTest() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Sends a file_write_text command straight to the service and waits up to kAnswerTimeout for its
  // single reply.
  CommandReply write(const std::string& file, const std::string& text) {
    CommandCall call;
    call.command = "file_write_text";
    call.raw = Bytes(text.begin(), text.end());
    call.values = {{"path", file}, {"options", "{}"}};  // no character here needs escaping
    testing::Awaited<CommandReply> answer;
    service_.handle(call, answer.callback());
    return answer.get();
  }

  fs::path dir_;
  FileScope scope_;
  FileSystemService service_{scope_};
};

// The user picked "card", not "card.cvn", so the link found at "card.cvn" must be refused. The
// write fails with the too-many-links error text, and both the target's "keep" and the link itself
// stay in place.
TEST_F(SaveThroughLinkTest, ALinkAtTheNameWithCvnAddedIsNotWrittenThrough) {
  fs::create_symlink(dir_ / "elsewhere.txt", dir_ / "card.cvn");
  scope_.admit(PickKind::Save, path("card"));
  const auto reply = write(path("card.cvn"), "{}");
  ASSERT_EQ(reply.kind, CommandReply::Kind::Failure);
  EXPECT_EQ(reply.error, "failed to open file at path: " + path("card.cvn") +
                             " with error: Too many levels of symbolic links");
  EXPECT_EQ(read_all(dir_ / "elsewhere.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(dir_ / "card.cvn"));
}

TEST_F(SaveThroughLinkTest, ALinkThatTheUserPickedIsWrittenThrough) {
  fs::create_symlink(dir_ / "elsewhere.txt", dir_ / "picked.cvn");
  scope_.admit(PickKind::Save, path("picked.cvn"));
  ASSERT_EQ(write(path("picked.cvn"), "{}").kind, CommandReply::Kind::Json);
  EXPECT_EQ(read_all(dir_ / "elsewhere.txt"), "{}");
}

TEST_F(SaveThroughLinkTest, AnExistingFileAtTheNameWithCvnAddedIsReplaced) {
  // The old text is longer than "{}", so reading back exactly "{}" shows the file was truncated
  // rather than overwritten in place.
  std::ofstream(dir_ / "card.cvn") << "an older card, longer than the new one";
  scope_.admit(PickKind::Save, path("card"));
  ASSERT_EQ(write(path("card.cvn"), "{}").kind, CommandReply::Kind::Json);
  EXPECT_EQ(read_all(dir_ / "card.cvn"), "{}");
}

}  // namespace
}  // namespace corvane
