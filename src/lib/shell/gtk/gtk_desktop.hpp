#pragma once
// The desktop facilities of the GTK back-end: its file choosers and message boxes, modal to the
// main window.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "desktop.hpp"

namespace corvane::shell::gtk {

class GtkFileDialogs final : public FileDialogs {
 public:
  // `parent` may answer nullptr before the window exists.
  explicit GtkFileDialogs(std::function<GtkWindow*()> parent);

  void choose_file(FileChoice choice, FileChosenFn done) override;
  void show_message(const std::string& message, const std::string& title,
                    std::function<void()> closed) override;

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace corvane::shell::gtk
