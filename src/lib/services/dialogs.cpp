#include "services/dialogs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "url/ascii.hpp"

namespace corvane {
namespace {

// "cvn" -> "*.[cC][vV][nN]": GTK 3 filter patterns are case sensitive, file endings are not.
std::string any_case_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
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

struct Filter {
  std::string name;
  std::vector<std::string> patterns;
};

struct Filters {
  std::vector<Filter> filters;
  std::vector<std::string> extensions;  // of all filters, as given
};

// Read before any dialog exists, so that a malformed record leaves nothing behind.
Filters read_filters(const nlohmann::json& args) {
  Filters read;
  for (const auto& filter : args.value("filters", nlohmann::json::array())) {
    Filter one{filter.at("name").get<std::string>(), {}};
    for (const auto& value : filter.at("extensions")) {
      const auto extension = value.get<std::string>();
      one.patterns.push_back(any_case_pattern(extension));
      read.extensions.push_back(extension);
    }
    read.filters.push_back(std::move(one));
  }
  return read;
}

bool iends_with(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && iequals(text.substr(text.size() - ending.size()), ending);
}

void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& pattern : filter.patterns)
      gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

struct Pick {
  FileScope* scope;
  PickKind kind;
  std::vector<std::string> extensions;
  GtkWindow* parent;
  ReplyFn reply;
};

void answer_pick(GtkNativeDialog* dialog, Pick* pick, const char* path) {
  nlohmann::json answer = nullptr;
  if (path != nullptr) {
    pick->scope->admit(pick->kind, path);
    answer = path;
  }
  pick->reply(CommandReply::json(std::move(answer)));
  delete pick;
  g_object_unref(dialog);
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;  // a link counts, wherever it points
}

struct ReplaceQuestion {
  GtkNativeDialog* chooser;
  Pick* pick;
  std::string chosen;
};

void on_replace_response(GtkDialog* asked, int response, gpointer data) {
  auto* question = static_cast<ReplaceQuestion*>(data);
  gtk_widget_destroy(GTK_WIDGET(asked));
  if (response == GTK_RESPONSE_ACCEPT) {
    answer_pick(question->chooser, question->pick, question->chosen.c_str());
  } else {
    gtk_native_dialog_show(question->chooser);  // back to the chooser, as its own question does
  }
  delete question;
}

// Replace the file there, or go back to the chooser.
void ask_before_replacing(GtkNativeDialog* chooser, Pick* pick, std::string chosen,
                          const std::string& target) {
  const auto name = target.substr(target.find_last_of('/') + 1);
  GtkWidget* question = gtk_message_dialog_new(
      pick->parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
      "A file named \u201c%s\u201d already exists. Replace it?", name.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question),
                                           "Saving writes over what it holds now.");
  gtk_window_set_title(GTK_WINDOW(question), "Replace file?");
  gtk_dialog_add_buttons(GTK_DIALOG(question), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
  auto* asked = new ReplaceQuestion{chooser, pick, std::move(chosen)};
  g_signal_connect(question, "response", G_CALLBACK(on_replace_response), asked);
  gtk_widget_show(question);
}

void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* pick = static_cast<Pick*>(data);
  char* path = response == GTK_RESPONSE_ACCEPT
                   ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                   : nullptr;
  const auto target = path != nullptr && pick->kind == PickKind::Save
                          ? added_extension_target(path, pick->extensions)
                          : std::nullopt;
  if (target && exists(*target)) {
    ask_before_replacing(dialog, pick, path, *target);
  } else {
    answer_pick(dialog, pick, path);
  }
  g_free(path);
}

void on_message_response(GtkDialog* dialog, int /*response*/, gpointer data) {
  auto* reply = static_cast<ReplyFn*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*reply)(CommandReply::json(nullptr));
  delete reply;
}

}  // namespace

std::optional<std::string> added_extension_target(const std::string& chosen,
                                                  const std::vector<std::string>& extensions) {
  if (extensions.size() != 1 || iends_with(chosen, "." + extensions.front())) return std::nullopt;
  return chosen + "." + extensions.front();
}

DialogService::DialogService(FileScope& scope, ParentWindowFn parent)
    : scope_(scope), parent_(std::move(parent)) {}

bool DialogService::answers(std::string_view command) const {
  return command == "dialog_open" || command == "dialog_save" || command == "dialog_message";
}

void DialogService::handle(const CommandCall& call, const ReplyFn& reply) {
  if (call.command == "dialog_message") return show_message(call, reply);
  choose_file(call, reply);
}

void DialogService::choose_file(const CommandCall& call, const ReplyFn& reply) {
  const auto& args = call.args;
  const bool save = call.command == "dialog_save";
  if (args.value("multiple", false) || args.value("directory", false)) {
    throw std::invalid_argument("only a single file can be picked");
  }
  const auto title = args.value("title", std::string());
  auto filters = read_filters(args);
  const auto default_name = args.value("defaultPath", std::string());

  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent_(), save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(file_chooser, FALSE);
  add_filters(file_chooser, filters.filters);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    if (!default_name.empty())
      gtk_file_chooser_set_current_name(file_chooser, default_name.c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* pick = new Pick{&scope_, save ? PickKind::Save : PickKind::Open,
                        std::move(filters.extensions), parent_(), reply};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), pick);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void DialogService::show_message(const CommandCall& call, const ReplyFn& reply) {
  const auto message = call.args.at("message").get<std::string>();
  const auto title = call.args.value("title", std::string());
  GtkWidget* dialog = gtk_message_dialog_new(parent_(), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", message.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new ReplyFn(reply));
  gtk_widget_show(dialog);
}

}  // namespace corvane
