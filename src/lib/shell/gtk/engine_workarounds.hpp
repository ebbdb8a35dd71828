#pragma once
// Workarounds for known faults of WebKitGTK, each built from a small named predicate over what
// the program finds at start, so the decision can be tested apart from the process it runs in.

#include <optional>
#include <string_view>

namespace corvane::shell::gtk {

// What the DMA-BUF decision reads: the environment variables as set (nullopt when unset) and
// whether the NVIDIA kernel module is loaded.
struct DmabufFacts {
  std::optional<std::string_view> disable_dmabuf_renderer;  // WEBKIT_DISABLE_DMABUF_RENDERER
  std::optional<std::string_view> display;                  // DISPLAY
  std::optional<std::string_view> wayland_display;          // WAYLAND_DISPLAY
  std::optional<std::string_view> session_type;             // XDG_SESSION_TYPE
  std::optional<std::string_view> gdk_backend;              // GDK_BACKEND
  bool nvidia_module_loaded = false;  // /sys/module/nvidia or /proc/driver/nvidia
};

// WebKitGTK 2.42 and later show a blank window with the DMA-BUF renderer on X11 with the NVIDIA
// driver (WebKit bug 261874). True when the renderer must be switched off: the toolkit will run
// on X11, the NVIDIA module is loaded, and the user has not set WEBKIT_DISABLE_DMABUF_RENDERER
// (to any value) already. The toolkit runs on X11 when DISPLAY is set and either there is no
// Wayland session (neither WAYLAND_DISPLAY nor XDG_SESSION_TYPE=wayland) or GDK_BACKEND names
// x11 ahead of wayland. Drop this once the WebKitGTK we build against has that bug fixed.
bool dmabuf_renderer_breaks_here(const DmabufFacts& facts);

// Reads the facts of this process and machine.
DmabufFacts current_dmabuf_facts();

// What the painting decision reads.
struct PaintingFacts {
  std::optional<std::string_view> cpu_rendering;  // WEBKIT_SKIA_ENABLE_CPU_RENDERING
  bool gpu_render_node = false;                   // a /dev/dri/renderD* node this process may open
};

// Without a GPU render node the engine's GL is a software rasterizer, and painting the page
// through Skia's GPU path on it costs the web process tens of MiB of rasterizer memory and is
// slower than Skia's own CPU painting. True when WebKit should paint on the CPU: no render node
// and the user has not set WEBKIT_SKIA_ENABLE_CPU_RENDERING (to any value) already. Layers are
// still composited with GL either way.
bool gpu_painting_wasted_here(const PaintingFacts& facts);

PaintingFacts current_painting_facts();

}  // namespace corvane::shell::gtk
