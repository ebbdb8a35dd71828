/*
 * Reads the environment and a few device paths, and from them may set WebKit's DMA-BUF and CPU
 * painting variables in this process. Each decision is a predicate over a facts struct that can be
 * built by hand. setenv runs with overwrite off, so a value already set stays.
 */
#include "shell/gtk/engine_workarounds.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "shell/shell.hpp"

namespace corvane::shell {
namespace gtk {
namespace {

// An unset variable and one set to "" both count as absent.
bool non_empty(const std::optional<std::string_view>& value) { return value && !value->empty(); }

// True when GDK_BACKEND, a comma-separated list in order of preference, names x11 before wayland.
bool x11_ahead_of_wayland(std::string_view backends) {
  while (!backends.empty()) {
    const auto comma = backends.find(',');
    const auto entry = backends.substr(0, comma);
    if (entry == "x11") return true;
    // Wayland or the "*" wildcard before any x11 entry means x11 is not preferred. For example,
    // "wayland,x11" gives false and "x11,wayland" gives true.
    if (entry == "wayland" || entry == "*") return false;
    // Without a comma this is the last entry, and the list ends. Taking substr(npos + 1) would
    // restart at 0 and loop forever.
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
  // WEBKIT_DISABLE_DMABUF_RENDERER counts as set even when empty, unlike the display variables.
  if (facts.disable_dmabuf_renderer || !facts.nvidia_module_loaded) return false;
  if (!non_empty(facts.display)) return false;
  const bool wayland_session = non_empty(facts.wayland_display) || facts.session_type == "wayland";
  // An unset GDK_BACKEND reads as "", which names neither backend, so a Wayland session then keeps
  // the renderer.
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

bool gpu_painting_wasted_here(const PaintingFacts& facts) {
  return !facts.cpu_rendering && !facts.gpu_render_node;
}

PaintingFacts current_painting_facts() {
  bool render_node = false;
  std::error_code error;
  // An error opening or advancing the directory ends the scan with render_node false, so a missing
  // /dev/dri means no node.
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end;
       it.increment(error)) {
    const auto& path = it->path();
    if (path.filename().string().starts_with("renderD") &&
        ::access(path.c_str(), R_OK | W_OK) == 0) {
      render_node = true;
      break;
    }
  }
  return {variable("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), render_node};
}

}  // namespace gtk

void apply_engine_workarounds() {
  if (gtk::dmabuf_renderer_breaks_here(gtk::current_dmabuf_facts())) {
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  }
  if (gtk::gpu_painting_wasted_here(gtk::current_painting_facts())) {
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  }
}

}  // namespace corvane::shell
