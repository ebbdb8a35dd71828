#pragma once
// Closing the main window. The page unloads first, so that a save it still holds back runs
// before the view goes; while the page's last local save has failed, the user is asked first and
// may stay and export the project instead.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace corvane::shell::gtk {

class WindowClose {
 public:
  // Watches the window's close requests; the view's own "close" then ends the window.
  WindowClose(GtkWindow* window, WebKitWebView* view);
  WindowClose(const WindowClose&) = delete;
  WindowClose& operator=(const WindowClose&) = delete;

  // A note from the page (the bridge's tell); notes about other things are left alone.
  void on_page_note(std::string_view note);

 private:
  void on_close_requested();
  void on_answer(int response);
  void let_page_go();

  GtkWindow* window_;
  WebKitWebView* view_;
  bool save_failed_ = false;
  GtkWidget* question_ = nullptr;  // the open confirmation, if any
};

}  // namespace corvane::shell::gtk
