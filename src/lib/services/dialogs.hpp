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

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "bridge/authority.hpp"
#include "service.hpp"

namespace corvane {

// The window that the dialogs belong to; may answer nullptr before the window exists.
using ParentWindowFn = std::function<GtkWindow*()>;

class DialogService final : public Service {
 public:
  DialogService(FileScope& scope, ParentWindowFn parent);

  bool answers(std::string_view command) const override;
  void handle(const CommandCall& call, const ReplyFn& reply) override;

 private:
  void choose_file(const CommandCall& call, const ReplyFn& reply);
  void show_message(const CommandCall& call, const ReplyFn& reply);

  FileScope& scope_;
  ParentWindowFn parent_;
};

}  // namespace corvane
