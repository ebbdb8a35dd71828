/*
 * Provides the GTK back-end's file choosers, message boxes and URI launcher. choose_file builds a
 * GtkFileChooserNative with case-insensitive filters, hangs a heap Pick with the request, parent
 * and callback on its "response" signal, and shows it. on_chooser_response turns the response into
 * an optional path. When the choice's also_replaces names another file, it first asks a modal
 * replace question, which either answers or shows the chooser again. Every finished pick goes
 * through answer_pick, which calls done, frees the Pick and drops the chooser. show_message keeps
 * its closed callback on the heap until the box is answered.
 */
#include "shell/gtk/gtk_desktop.hpp"

#include <gio/gio.h>

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/gtk/prompt_accept.hpp"
#include "shell/shell.hpp"

namespace corvane::shell {
namespace gtk {
namespace {

// "cvn" -> "*.[cC][vV][nN]": GTK 3 filter patterns are case sensitive, file endings are not.
std::string any_case_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    // isalpha and the case functions take unsigned char values, so a byte above 127 is cast first;
    // other characters are copied as they are, so "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
    const auto letter = static_cast<unsigned char>(c);
    if (std::isalpha(letter)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(letter));
      pattern += static_cast<char>(std::toupper(letter));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    // One GTK filter is made per FileFilter, in the vector's order, and each of its extensions
    // adds one pattern.
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

// Heap state for one open chooser. The response handler owns it, and it is freed only in
// answer_pick. parent is taken when the chooser is shown.
struct Pick {
  FileChoice choice;
  GtkWindow* parent;
  FileChosenFn done;
};

// done runs before the Pick that holds it is deleted. The unref drops the reference from
// gtk_file_chooser_native_new, which ends the chooser.
void answer_pick(GtkNativeDialog* dialog, Pick* pick, std::optional<std::string> path) {
  pick->done(std::move(path));
  delete pick;
  g_object_unref(dialog);
}

// Ties the replace question to the still-open chooser and its Pick; chosen is the path the chooser
// returned, not the file that would be replaced.
struct ReplaceQuestion {
  GtkNativeDialog* chooser;
  Pick* pick;
  std::string chosen;
};

// The question is destroyed first. Replace answers with the chosen path. Any other response,
// including Escape or closing the window, shows the chooser again, and its next response reaches
// on_chooser_response with the same Pick. Only the ReplaceQuestion is freed here.
void on_replace_response(GtkDialog* asked, int response, gpointer data) {
  auto* question = static_cast<ReplaceQuestion*>(data);
  gtk_widget_destroy(GTK_WIDGET(asked));
  if (response == GTK_RESPONSE_ACCEPT) {
    answer_pick(question->chooser, question->pick, std::move(question->chosen));
  } else {
    gtk_native_dialog_show(question->chooser);  // back to the chooser, as its own question does
  }
  delete question;
}

// Replace the file there, or go back to the chooser.
void ask_before_replacing(GtkNativeDialog* chooser, Pick* pick, std::string chosen,
                          const std::string& target) {
  // With no slash, find_last_of gives npos, npos + 1 wraps to 0, and the whole target is used as
  // the name.
  const auto name = target.substr(target.find_last_of('/') + 1);
  GtkWidget* question = gtk_message_dialog_new(
      pick->parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
      "A file named \u201c%s\u201d already exists. Replace it?", name.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question),
                                           "Saving writes over what it holds now.");
  gtk_window_set_title(GTK_WINDOW(question), "Replace file?");
  gtk_dialog_add_buttons(GTK_DIALOG(question), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace",
                         GTK_RESPONSE_ACCEPT, nullptr);
  // Cancel is the default, so Enter alone does not write over the other file.
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
  auto* asked = new ReplaceQuestion{chooser, pick, std::move(chosen)};
  g_signal_connect(question, "response", G_CALLBACK(on_replace_response), asked);
  gtk_widget_show(question);
}

// Any response but accept gives no path and is answered at once as a nullopt. also_replaces is
// consulted only for a chosen path and only if it is set. A nullopt from it also answers directly.
void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* pick = static_cast<Pick*>(data);
  char* path = response == GTK_RESPONSE_ACCEPT
                   ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                   : nullptr;
  std::optional<std::string> chosen;
  if (path != nullptr) chosen = path;
  g_free(path);
  const auto target =
      chosen && pick->choice.also_replaces ? pick->choice.also_replaces(*chosen) : std::nullopt;
  if (target) {
    ask_before_replacing(dialog, pick, std::move(*chosen), *target);
  } else {
    answer_pick(dialog, pick, std::move(chosen));
  }
}

// The response value is ignored: the box is destroyed, then closed runs, then the heap copy of it
// is freed.
void on_message_response(GtkDialog* dialog, int /*response*/, gpointer data) {
  auto* closed = static_cast<std::function<void()>*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*closed)();
  delete closed;
}

class GioUriLauncher final : public UriLauncher {
 public:
  // A nullopt means the default handler was started. Otherwise it returns GIO's error message, or
  // fixed text if no GError was set.
  std::optional<std::string> launch(const std::string& uri) const override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
    const std::string text = error != nullptr ? error->message : "the link could not be opened";
    g_clear_error(&error);
    return text;
  }
};

}  // namespace

// parent_ is called on each use, so a window created after construction is still found.
GtkFileDialogs::GtkFileDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

void GtkFileDialogs::choose_file(FileChoice choice, FileChosenFn done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      choice.title.c_str(), parent_(),
      choice.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(file_chooser, FALSE);
  add_filters(file_chooser, choice.filters);
  if (choice.save) {
    // GTK's own confirmation covers the chosen name itself; also_replaces is for other files that
    // saving would write over.
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    if (!choice.default_name.empty())
      gtk_file_chooser_set_current_name(file_chooser, choice.default_name.c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // parent_ is called again here; the Pick moves the choice and callback in and is freed by
  // answer_pick.
  auto* pick = new Pick{std::move(choice), parent_(), std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), pick);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  // make_accept_prompt searches the shown toplevels for the chooser, so it must follow
  // gtk_native_dialog_show.
  make_accept_prompt(pick->parent);
}

void GtkFileDialogs::show_message(const std::string& message, const std::string& title,
                                  std::function<void()> closed) {
  GtkWidget* dialog = gtk_message_dialog_new(parent_(), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", message.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                   new std::function<void()>(std::move(closed)));
  gtk_widget_show(dialog);
}

}  // namespace gtk

// A function-local static, built on the first call and shared by every caller.
const UriLauncher& uri_launcher() {
  static const gtk::GioUriLauncher launcher;
  return launcher;
}

}  // namespace corvane::shell
