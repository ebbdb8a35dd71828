/*
 * Guards closing the main window. The delete-event handler always stops GTK's own close and calls
 * on_close_requested. If the page's latest note said the local save failed, a modal question is
 * asked; otherwise the page is let go. question_ is non-null only while that question is open, so
 * another close request only raises it. Close Anyway leads to let_page_go, and Stay and Export
 * fires kExportRequestEvent in the page.
 */
#include "shell/gtk/window_close.hpp"

#include <string>
#include <utility>

#include "shell/bridge_script.hpp"

namespace corvane::shell::gtk {
namespace {

// Positive values, so they cannot clash with GTK's predefined responses, which are negative.
enum Answer : int { kCloseAnyway = 1, kStayAndExport = 2 };

constexpr const char* kTitle = "Unsaved changes";
constexpr const char* kQuestion = "The project could not be saved locally";
constexpr const char* kDetail =
    "Changes since the last local save are lost when Corvane Studio closes. Export a CVN file "
    "to keep them.";

}  // namespace

WindowClose::WindowClose(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<WindowClose*>(self)->on_close_requested();
                     // Returning TRUE keeps GTK from destroying the window, so it closes only
                     // through let_page_go.
                     return TRUE;
                   }),
                   this);
}

void WindowClose::on_page_note(std::string_view note) {
  // Only these two notes move the flag, and the latest one wins; before any note, a close request
  // closes directly.
  if (note == kNoteLocalSaveFailed) save_failed_ = true;
  if (note == kNoteLocalSaveOk) save_failed_ = false;
}

void WindowClose::on_close_requested() {
  if (question_ != nullptr) {
    gtk_window_present(GTK_WINDOW(question_));
    return;
  }
  if (!save_failed_) return let_page_go();
  question_ = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                     GTK_BUTTONS_NONE, "%s", kQuestion);
  GtkDialog* dialog = GTK_DIALOG(question_);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question_), "%s", kDetail);
  gtk_window_set_title(GTK_WINDOW(question_), kTitle);
  gtk_dialog_add_button(dialog, "_Close Anyway", kCloseAnyway);
  gtk_dialog_add_button(dialog, "_Stay and Export CVN", kStayAndExport);
  // Export is the default, so Enter keeps the changes rather than losing them.
  gtk_dialog_set_default_response(dialog, kStayAndExport);
  g_signal_connect(question_, "response", G_CALLBACK(+[](GtkDialog*, int response, gpointer self) {
                     static_cast<WindowClose*>(self)->on_answer(response);
                   }),
                   this);
  gtk_widget_show(question_);
}

// Any other answer (Escape, the dialog's own close button) stays without exporting.
void WindowClose::on_answer(int response) {
  // question_ is cleared as the dialog is destroyed, so the next close request builds a fresh
  // question.
  gtk_widget_destroy(std::exchange(question_, nullptr));
  if (response == kCloseAnyway) return let_page_go();
  if (response == kStayAndExport) {
    const std::string script =
        std::string("window.dispatchEvent(new Event(\"") + kExportRequestEvent + "\"));";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

// The page's unload handlers run first and the view's "close" follows; a page whose process no
// longer answers would never let go, so its window closes at once.
void WindowClose::let_page_go() {
  // try_close lets the page's unload handlers run before the view closes; an unresponsive process
  // gets its window destroyed instead.
  if (webkit_web_view_get_is_web_process_responsive(view_)) {
    webkit_web_view_try_close(view_);
  } else {
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

}  // namespace corvane::shell::gtk
