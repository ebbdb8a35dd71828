/*
 * Answers dialog_open, dialog_save and dialog_message. It reads the arguments, hands a FileChoice
 * or message to the desktop's FileDialogs, and replies from their callback. A chosen path is
 * admitted to the file scope under its pick kind before the reply. For saves whose filters name
 * exactly one extension, also_replaces reports an existing file at the name with that extension
 * added.
 */
#include "services/dialogs.hpp"

#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "url/ascii.hpp"

namespace corvane {
namespace {

// The grouped filters go to the chooser. The flat list decides whether exactly one extension is
// named.
struct Filters {
  std::vector<FileFilter> filters;
  std::vector<std::string> extensions;  // of all filters, as given
};

// Read before any dialog exists, so that a malformed record leaves nothing behind.
Filters read_filters(const nlohmann::json& args) {
  Filters read;
  // Missing filters give an empty list. at() and get() throw on a missing or non-string name or
  // extension, before any dialog opens.
  for (const auto& filter : args.value("filters", nlohmann::json::array())) {
    FileFilter one{filter.at("name").get<std::string>(), {}};
    for (const auto& value : filter.at("extensions")) {
      const auto extension = value.get<std::string>();
      one.extensions.push_back(extension);
      // Repeats are kept: two filters that each name "cvn" give two entries, so no extension
      // target is made.
      read.extensions.push_back(extension);
    }
    read.filters.push_back(std::move(one));
  }
  return read;
}

bool iends_with(std::string_view text, std::string_view ending) {
  // For example, "plan.CVN" ends with ".cvn".
  return text.size() >= ending.size() && iequals(text.substr(text.size() - ending.size()), ending);
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;  // a link counts, wherever it points
}

}  // namespace

std::optional<std::string> added_extension_target(const std::string& chosen,
                                                  const std::vector<std::string>& extensions) {
  // With {"cvn"}, "/tmp/plan" gives "/tmp/plan.cvn", while "/tmp/plan.Cvn" gives nothing. Zero or
  // several extensions also give nothing.
  if (extensions.size() != 1 || iends_with(chosen, "." + extensions.front())) return std::nullopt;
  return chosen + "." + extensions.front();
}

DialogService::DialogService(FileScope& scope, FileDialogs& dialogs)
    : scope_(scope), dialogs_(dialogs) {}

bool DialogService::answers(std::string_view command) const {
  return command == "dialog_open" || command == "dialog_save" || command == "dialog_message";
}

void DialogService::handle(const CommandCall& call, const ReplyFn& reply) {
  // Any other command reaching here is open or save, since answers() admits only these three.
  if (call.command == "dialog_message") return show_message(call, reply);
  choose_file(call, reply);
}

void DialogService::choose_file(const CommandCall& call, const ReplyFn& reply) {
  const auto& args = call.args;
  const bool save = call.command == "dialog_save";
  // Throwing here happens before any reply, as Service::handle requires.
  if (args.value("multiple", false) || args.value("directory", false)) {
    throw std::invalid_argument("only a single file can be picked");
  }
  FileChoice choice{save, args.value("title", std::string()), {}, {}, {}};
  auto filters = read_filters(args);
  choice.filters = std::move(filters.filters);
  if (save) {
    choice.default_name = args.value("defaultPath", std::string());
    choice.also_replaces = [extensions = std::move(filters.extensions)](const std::string& chosen) {
      auto target = added_extension_target(chosen, extensions);
      // The chooser asks only when the added name already exists.
      return target && exists(*target) ? target : std::nullopt;
    };
  }
  const PickKind kind = save ? PickKind::Save : PickKind::Open;
  dialogs_.choose_file(std::move(choice),
                       [scope = &scope_, kind, reply](std::optional<std::string> path) {
                         nlohmann::json answer = nullptr;
                         if (path) {
                           scope->admit(kind, *path);
                           answer = *path;
                         }
                         reply(CommandReply::json(std::move(answer)));
                       });
}

void DialogService::show_message(const CommandCall& call, const ReplyFn& reply) {
  // A missing message throws before any box is shown. The title defaults to empty.
  const auto message = call.args.at("message").get<std::string>();
  const auto title = call.args.value("title", std::string());
  dialogs_.show_message(message, title, [reply] { reply(CommandReply::json(nullptr)); });
}

}  // namespace corvane
