// The authority: command grants, the HTTP allow-list, the link scope and picked files.

#include "bridge/authority.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/permissions.hpp"
#include "config/settings.hpp"

namespace corvane {
namespace {

using Kind = HttpUrlCheck::Kind;

const std::string kDevice(config::kDeviceHost);

Authority make_authority() { return Authority(config::build_permission_set()); }

TEST(PermissionSet, GrantsTheDefaultSetsAndTwoMoreCommands) {
  const auto set = config::build_permission_set();
  EXPECT_TRUE(set.denied.empty());
  // What the program does with the set: each grant admits its command for the main window of
  // the own origin, and for no other window.
  const auto authority = make_authority();
  for (const auto& [command, scopes] : set.grants) {
    EXPECT_EQ(authority.check_command(command, "main", std::string(config::kOwnOrigin)),
              std::nullopt)
        << command;
    EXPECT_NE(authority.check_command(command, "other", std::string(config::kOwnOrigin)),
              std::nullopt)
        << command;
  }
  for (const auto* command :
       {"dialog_open", "dialog_save", "file_read", "file_size", "file_write_text", "http_request",
        "http_send", "http_read_body", "http_cancel", "http_cancel_body", "link_open"}) {
    EXPECT_TRUE(set.grants.contains(command)) << command;
  }
}

struct CommandCase {
  std::string command, window, origin;
  bool admitted;
};

TEST(CommandCheck, AdmitsGrantedCommandsOnlyForTheMainWindowOfTheOwnOrigin) {
  const auto authority = make_authority();
  const std::string own(config::kOwnOrigin);
  const std::vector<CommandCase> cases = {
      {"http_request", "main", own, true},
      {"file_write_text", "main", own, true},
      {"link_open", "main", own, true},
      {"http_request", "other", own, false},
      {"http_request", "main", "http://192.168.4.1", false},
      {"http_request", "main", "corvane://localhost.example", false},
      {"dialog_ask", "main", own, false},  // the page's confirm box: not granted
      {"no_such_command", "main", own, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.window + " at " + c.origin);
    const auto refusal = authority.check_command(c.command, c.window, c.origin);
    if (c.admitted) {
      EXPECT_EQ(refusal, std::nullopt);
    } else {
      EXPECT_EQ(refusal, "Command " + c.command + " not allowed by ACL");
    }
  }
}

struct UrlCase {
  std::string url;
  Kind kind;
  std::string text;  // the normalised URL, or the refusal text
};

TEST(HttpUrlTest, AdmitsExactlyTheAllowList) {
  const auto authority = make_authority();
  const std::string refused = "url not allowed on the configured scope: ";
  const std::vector<UrlCase> cases = {
      // The device's host name on the default port only.
      {"http://" + kDevice + "/api/v1/device", Kind::Network,
       "http://" + kDevice + "/api/v1/device"},
      {"http://" + kDevice + ":8080/api/v1/device", Kind::Refused,
       refused + "http://" + kDevice + ":8080/api/v1/device"},
      // The default port is dropped when parsing, so it is the default port.
      {"http://192.168.4.1:80/api/v1/device", Kind::Network, "http://192.168.4.1/api/v1/device"},
      // Any port of 192.168, and the query and fragment do not matter.
      {"http://192.168.7.20:8080/api/v1/files?x=1#top", Kind::Network,
       "http://192.168.7.20:8080/api/v1/files?x=1#top"},
      // The whole of 172.0.0.0/8, wider than the device guard's 172.16.0.0/12.
      {"http://172.40.1.2/api/v1/device", Kind::Network, "http://172.40.1.2/api/v1/device"},
      {"http://172.20.1.2/api/v1/device", Kind::Network, "http://172.20.1.2/api/v1/device"},
      {"http://10.1.2.3:81/", Kind::Network, "http://10.1.2.3:81/"},
      // No https entry, and nothing outside the private ranges.
      {"https://192.168.4.1/api/v1/device", Kind::Refused,
       refused + "https://192.168.4.1/api/v1/device"},
      {"http://203.0.113.5/", Kind::Refused, refused + "http://203.0.113.5/"},
      {"http://11.0.0.1/", Kind::Refused, refused + "http://11.0.0.1/"},
      // The address entries admit addresses only, never names that merely start like one.
      {"http://192.168.1.evil.example/", Kind::Refused, refused + "http://192.168.1.evil.example/"},
      {"http://10.0.0.1.nip.example:8080/", Kind::Refused,
       refused + "http://10.0.0.1.nip.example:8080/"},
      {"http://172.16.0.example/", Kind::Refused, refused + "http://172.16.0.example/"},
      // Normalised before matching: host letter case, IPv4 forms, the empty path.
      {"http://CORVANE.Local", Kind::Network, "http://corvane.local/"},
      {"http://0xC0.168.4.1/x", Kind::Network, "http://192.168.4.1/x"},
      {"http://3232236545/x", Kind::Network, "http://192.168.4.1/x"},
      // Other schemes.
      {"data:text/plain,hello", Kind::Data, "data:text/plain,hello"},
      {"ftp://192.168.4.1/", Kind::Refused, "scheme ftp not supported"},
      {"FILE:///etc/passwd", Kind::Refused, "scheme file not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto check = authority.check_http_url(c.url);
    EXPECT_EQ(check.kind, c.kind);
    EXPECT_EQ(check.text, c.text);
  }
}

TEST(HttpUrlTest, RefusesTextThatIsNoUrl) {
  const auto authority = make_authority();
  for (const auto* url : {"", "192.168.4.1/api", "http://bad host/"}) {
    SCOPED_TRACE(url);
    const auto check = authority.check_http_url(url);
    EXPECT_EQ(check.kind, Kind::Refused);
    EXPECT_FALSE(check.text.empty());
  }
}

TEST(LinkTest, AdmitsTheFourSchemesOnly) {
  const auto authority = make_authority();
  for (const auto* url : {"mailto:hello@tandora.example", "tel:+4912345", "http://192.168.4.1/",
                          "https://tandora.example/support"}) {
    EXPECT_EQ(authority.check_link(url, std::nullopt), std::nullopt) << url;
  }
  // Letter case counts, and the patterns cover the whole text.
  for (const auto* url : {"ftp://tandora.example/", "javascript:alert(1)", "file:///etc/passwd",
                          "HTTPS://tandora.example/", " https://tandora.example/"}) {
    EXPECT_EQ(authority.check_link(url, std::nullopt),
              "Not allowed to open url " + std::string(url))
        << url;
  }
}

TEST(LinkTest, RefusesACallThatNamesAProgram) {
  const auto authority = make_authority();
  EXPECT_EQ(authority.check_link("https://tandora.example/", "firefox"),
            "Not allowed to open url https://tandora.example/");
}

struct FileCase {
  FileCommand command;
  std::string path;
  bool admitted;
};

TEST(FileScope, AdmitsPickedPathsPerCommand) {
  FileScope scope;
  scope.admit(PickKind::Open, "/home/u/card.cvn");
  scope.admit(PickKind::Save, "/home/u/export");
  scope.admit(PickKind::Save, "/home/u/BACKUP.CVN");
  const std::vector<FileCase> cases = {
      // The open dialog's file: read and status, no write.
      {FileCommand::Read, "/home/u/card.cvn", true},
      {FileCommand::Size, "/home/u/card.cvn", true},
      {FileCommand::WriteText, "/home/u/card.cvn", false},
      // The save dialog's path, and that path with ".cvn" added.
      {FileCommand::WriteText, "/home/u/export", true},
      {FileCommand::WriteText, "/home/u/export.cvn", true},
      {FileCommand::Read, "/home/u/export", true},
      {FileCommand::Size, "/home/u/export", false},
      // A path that already ends in ".CVN" is written as it is, with nothing added.
      {FileCommand::WriteText, "/home/u/BACKUP.CVN", true},
      {FileCommand::WriteText, "/home/u/BACKUP.CVN.cvn", false},
      // Only the very path picked, compared as text.
      {FileCommand::Read, "/home/u/other.cvn", false},
      {FileCommand::Read, "/home/u/../u/card.cvn", false},
      {FileCommand::WriteText, "/home/u/export.CVN", false},
      {FileCommand::Read, "/etc/passwd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto refusal = scope.check(c.command, c.path);
    if (c.admitted) {
      EXPECT_EQ(refusal, std::nullopt);
    } else {
      EXPECT_EQ(refusal, "forbidden path: " + c.path);
    }
  }
}

TEST(FileScope, StartsEmpty) {
  const FileScope scope;
  EXPECT_EQ(scope.check(FileCommand::Read, "/home/u/card.cvn"), "forbidden path: /home/u/card.cvn");
}

}  // namespace
}  // namespace corvane
