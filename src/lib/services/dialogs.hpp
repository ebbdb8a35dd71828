#pragma once
// The dialogs: open and save file choosers and the message box of the page's alert.
//
//   dialog_open     {title, filters: [{name, extensions: ["cvn", ...]}], multiple?, directory?}
//                                                        -> the picked path, or null on cancel
//   dialog_save     {title, defaultPath, filters}       -> the chosen path, or null on cancel
//   dialog_message  {message, title?}                   -> null once the box is closed
//
// A picked path enters the file scope before the answer goes back, so the page's next file
// command already finds it.
//
// A save dialog whose filters name one extension is answered with the name as the user typed
// it; the page then writes that name with the extension added when it lacks it. The chooser's
// own overwrite question covers only the typed name, so the dialog asks before the added name
// replaces a file there.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/authority.hpp"
#include "desktop.hpp"
#include "service.hpp"

namespace corvane {

// The file that a save will write when the chosen name lacks the one extension the filters
// name (in any letter case): the name with "." and that extension added; otherwise nothing.
std::optional<std::string> added_extension_target(const std::string& chosen,
                                                  const std::vector<std::string>& extensions);

class DialogService final : public Service {
 public:
  DialogService(FileScope& scope, FileDialogs& dialogs);

  bool answers(std::string_view command) const override;
  void handle(const CommandCall& call, const ReplyFn& reply) override;

 private:
  void choose_file(const CommandCall& call, const ReplyFn& reply);
  void show_message(const CommandCall& call, const ReplyFn& reply);

  FileScope& scope_;
  FileDialogs& dialogs_;
};

}  // namespace corvane
