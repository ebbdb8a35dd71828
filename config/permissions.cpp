#include "config/permissions.hpp"

#include <array>
#include <span>
#include <string>
#include <utility>

#include "config/settings.hpp"

namespace corvane::config {
namespace {

// The default sets of the shell's core services and of the four host services. The program
// itself relies only on the dialogs, file, HTTP and link commands; the core ones are granted
// because their services' default sets grant them, whether or not this shell answers them.
constexpr std::array kDefaultCommands = std::to_array<std::string_view>({
    // application information
    "app_name",
    "app_identifier",
    "app_version",
    "app_shell_version",
    "app_bundle_type",
    "app_supports_multiple_windows",
    "app_register_listener",
    "app_remove_listener",
    // events
    "event_emit",
    "event_emit_to",
    "event_listen",
    "event_unlisten",
    // images
    "image_new",
    "image_from_bytes",
    "image_from_path",
    "image_rgba",
    "image_size",
    // menus
    "menu_new",
    "menu_item_new",
    "menu_append",
    "menu_prepend",
    "menu_insert",
    "menu_remove",
    "menu_remove_at",
    "menu_items",
    "menu_get",
    "menu_text",
    "menu_set_text",
    "menu_set_icon",
    "menu_set_accelerator",
    "menu_is_checked",
    "menu_set_checked",
    "menu_is_enabled",
    "menu_set_enabled",
    "menu_popup",
    "menu_set_as_app_menu",
    "menu_set_as_window_menu",
    "menu_set_as_help_menu",
    "menu_create_default",
    // paths
    "path_basename",
    "path_dirname",
    "path_extname",
    "path_is_absolute",
    "path_join",
    "path_normalize",
    "path_resolve",
    "path_resolve_directory",
    // resources
    "resources_close",
    // tray icons
    "tray_new",
    "tray_get_by_id",
    "tray_remove_by_id",
    "tray_set_icon",
    "tray_set_menu",
    "tray_set_tooltip",
    "tray_set_title",
    "tray_set_visible",
    "tray_set_temp_dir_path",
    "tray_set_icon_as_template",
    "tray_set_show_menu_on_left_click",
    "tray_rect",
    // web views
    "webview_get_all",
    "webview_position",
    "webview_size",
    "webview_toggle_devtools",
    // windows: 27 queries and toggling the maximised state
    "window_get_all",
    "window_title",
    "window_theme",
    "window_scale_factor",
    "window_inner_position",
    "window_outer_position",
    "window_inner_size",
    "window_outer_size",
    "window_current_monitor",
    "window_primary_monitor",
    "window_monitor_from_point",
    "window_available_monitors",
    "window_cursor_position",
    "window_is_fullscreen",
    "window_is_minimized",
    "window_is_maximized",
    "window_is_focused",
    "window_is_decorated",
    "window_is_resizable",
    "window_is_maximizable",
    "window_is_minimizable",
    "window_is_closable",
    "window_is_visible",
    "window_is_enabled",
    "window_is_always_on_top",
    "window_is_skip_taskbar",
    "window_is_shadowed",
    "window_toggle_maximize",
    // dialogs (the confirmation dialog is not among them)
    "dialog_message",
    "dialog_open",
    "dialog_save",
    // file system
    "file_exists",
    "dir_create",
    "dir_read",
    "file_read",
    "file_read_text",
    "file_read_text_lines",
    "file_read_text_lines_next",
    // HTTP client
    "http_request",
    "http_cancel",
    "http_send",
    "http_read_body",
    "http_cancel_body",
    // link opener
    "link_open",
    "link_reveal_item_in_dir",
});

// Beyond the default sets: the card file and the media choice need a file's status and a text
// write; both are confined to picked paths by the file-system scope.
constexpr std::array kExtraCommands =
    std::to_array<std::string_view>({"file_size", "file_write_text"});

constexpr std::array kHttpScopedCommands =
    std::to_array<std::pair<std::string_view, std::uint64_t>>({
        {"http_request", kHttpRequestScope},
        {"http_cancel", 2},
        {"http_send", 3},
        {"http_read_body", 4},
        {"http_cancel_body", 5},
    });

std::optional<std::uint64_t> command_scope_of(std::string_view command) {
  for (const auto& [name, scope] : kHttpScopedCommands) {
    if (name == command) return scope;
  }
  return std::nullopt;
}

GrantRecord own_window_grant(std::string_view command) {
  return {std::string(kOwnOrigin), {std::string(kMainWindow)}, {}, command_scope_of(command)};
}

Scope http_allow_list() {
  const std::string device_host(kDeviceHost);
  return {{
              {"http://" + device_host + "/**"},
              {"http://" + std::string(kAccessPointHost) + "/**"},
              {"http://192.168.*.*:*/**"},
              {"http://10.*.*.*:*/**"},
              {"http://172.*.*.*:*/**"},
          },
          {}};
}

Scope link_opener_scope() { return {{{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}}, {}}; }

}  // namespace

PermissionSet build_permission_set() {
  PermissionSet set;
  for (const auto commands : {std::span<const std::string_view>(kDefaultCommands),
                              std::span<const std::string_view>(kExtraCommands)}) {
    for (const auto command : commands) {
      set.grants[std::string(command)].push_back(own_window_grant(command));
    }
  }
  for (const auto& [name, scope] : kHttpScopedCommands)
    set.command_scopes[scope] = http_allow_list();
  set.global_scopes[ScopeOwner::FileSystem] = {};
  set.global_scopes[ScopeOwner::LinkOpener] = link_opener_scope();
  return set;
}

}  // namespace corvane::config
