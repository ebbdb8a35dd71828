#pragma once
// What the host services ask of the desktop they run on: file choosers and message boxes that
// belong to the main window, and the system's handler for links. The shell's back-end gives
// them; nothing here names a platform.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // "cvn", matched in any letter case
};

struct FileChoice {
  bool save = false;
  std::string title;
  std::vector<FileFilter> filters;
  std::string default_name;  // save only: the name the chooser starts with
  // Save only: the existing file that a chosen name replaces besides itself, if any. The
  // chooser asks before replacing it and goes back to choosing when the user declines.
  std::function<std::optional<std::string>(const std::string& chosen)> also_replaces;
};

// The chosen path, or nothing when the user cancelled.
using FileChosenFn = std::function<void(std::optional<std::string>)>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Shows a modal chooser and answers once, on the main thread.
  virtual void choose_file(FileChoice choice, FileChosenFn done) = 0;
  // Shows a modal message box; `closed` runs once it is closed, on the main thread.
  virtual void show_message(const std::string& message, const std::string& title,
                            std::function<void()> closed) = 0;
};

class UriLauncher {
 public:
  virtual ~UriLauncher() = default;
  // Starts the system's handler for the URI; answers the failure's text, or nothing.
  virtual std::optional<std::string> launch(const std::string& uri) const = 0;
};

}  // namespace corvane
