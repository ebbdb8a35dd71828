#pragma once
// The authority checks every call from the page against the permission set: the command grant,
// the HTTP allow-list, the link opener's scope and the files the user has picked in a dialog.
// Every check answers nullopt (admitted) or the refusal text the page gets.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.hpp"
#include "url/url.hpp"

namespace corvane {

// The outcome of the URL test of an HTTP request.
struct HttpUrlCheck {
  enum class Kind { Network, Data, Refused };
  Kind kind = Kind::Refused;
  // Network: the URL as parsed and normalised; Data: the URL as given; Refused: the failure text.
  std::string text;
};

enum class PickKind { Open, Save };
enum class FileCommand { Read, Size, WriteText };

// The paths picked in this run's dialogs. Written by the dialogs on the main thread, read by the
// file commands on a worker thread.
class FileScope {
 public:
  void admit(PickKind kind, const std::string& path);
  std::optional<std::string> check(FileCommand command, const std::string& path) const;
  // Whether a dialog of that kind returned exactly this path (not the path with ".cvn" added).
  bool picked_as_is(PickKind kind, const std::string& path) const;

 private:
  bool picked(PickKind kind, const std::string& path) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::set<PickKind>, std::less<>> picked_;
};

class Authority {
 public:
  explicit Authority(config::PermissionSet permissions);

  // The grant check: the command must be granted to the calling window and the program's origin.
  std::optional<std::string> check_command(std::string_view command, std::string_view window_label,
                                           std::string_view origin) const;

  // Made by http_request before anything is prepared.
  HttpUrlCheck check_http_url(std::string_view url) const;

  // Made by link_open; `program` is the program the page named to open the link with.
  std::optional<std::string> check_link(std::string_view url,
                                        const std::optional<std::string>& program) const;

  FileScope& files() { return files_; }
  const FileScope& files() const { return files_; }

 private:
  config::PermissionSet permissions_;
  std::vector<UrlPattern> http_allow_;
  std::vector<UrlPattern> http_deny_;
  FileScope files_;
};

}  // namespace corvane
