#include "shell/gtk/engine_workarounds.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "shell/shell.hpp"

namespace corvane::shell {
namespace gtk {
namespace {

bool non_empty(const std::optional<std::string_view>& value) { return value && !value->empty(); }

// True when GDK_BACKEND, a comma-separated list in order of preference, names x11 before wayland.
bool x11_ahead_of_wayland(std::string_view backends) {
  while (!backends.empty()) {
    const auto comma = backends.find(',');
    const auto entry = backends.substr(0, comma);
    if (entry == "x11") return true;
    if (entry == "wayland" || entry == "*") return false;
    backends = comma == std::string_view::npos ? std::string_view{} : backends.substr(comma + 1);
  }
  return false;
}

std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string_view>(value) : std::nullopt;
}

}  // namespace

bool dmabuf_renderer_breaks_here(const DmabufFacts& facts) {
  if (facts.disable_dmabuf_renderer || !facts.nvidia_module_loaded) return false;
  if (!non_empty(facts.display)) return false;
  const bool wayland_session = non_empty(facts.wayland_display) || facts.session_type == "wayland";
  return !wayland_session || x11_ahead_of_wayland(facts.gdk_backend.value_or(""));
}

DmabufFacts current_dmabuf_facts() {
  return {variable("WEBKIT_DISABLE_DMABUF_RENDERER"),
          variable("DISPLAY"),
          variable("WAYLAND_DISPLAY"),
          variable("XDG_SESSION_TYPE"),
          variable("GDK_BACKEND"),
          ::access("/sys/module/nvidia", F_OK) == 0 || ::access("/proc/driver/nvidia", F_OK) == 0};
}

}  // namespace gtk

void apply_engine_workarounds() {
  if (gtk::dmabuf_renderer_breaks_here(gtk::current_dmabuf_facts())) {
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  }
}

}  // namespace corvane::shell
