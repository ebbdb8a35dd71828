// The decisions whether to switch WebKitGTK's DMA-BUF renderer off and whether to paint on the
// CPU, as tables over what the program finds at start.

#include "shell/gtk/engine_workarounds.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::shell::gtk {
namespace {

// One row: a label, the facts found at start, and whether the DMA-BUF renderer should be switched
// off.
struct Case {
  std::string what;
  DmabufFacts facts;
  bool switch_off;
};

// The base of every row: a DISPLAY, session type x11 and the NVIDIA module loaded, which alone
// switch the renderer off.
DmabufFacts x11_with_nvidia() {
  DmabufFacts facts;
  facts.display = ":0";
  facts.session_type = "x11";
  facts.nvidia_module_loaded = true;
  return facts;
}

// Copies the base and applies one change, so each row differs from it only in the fields its
// lambda sets.
template <typename Change>
DmabufFacts x11_with_nvidia(Change change) {
  DmabufFacts facts = x11_with_nvidia();
  change(facts);
  return facts;
}

TEST(DmabufGuard, SwitchesTheRendererOffOnlyOnX11WithNvidiaAndNoSettingOfTheUser) {
  // Off only with a non-empty DISPLAY, the NVIDIA module loaded, the variable unset (an empty
  // value counts as set) and an X11 session. A non-empty WAYLAND_DISPLAY or session type wayland
  // marks Wayland, which GDK_BACKEND overrides only when x11 is its first entry; with "*" first,
  // Wayland stays.
  const std::vector<Case> cases = {
      {"X11 session, NVIDIA module loaded", x11_with_nvidia(), true},
      {"X11 without a session type (plain X server)",
       x11_with_nvidia([](auto& f) { f.session_type.reset(); }), true},
      {"no NVIDIA module", x11_with_nvidia([](auto& f) { f.nvidia_module_loaded = false; }), false},
      {"the user set the variable to 0",
       x11_with_nvidia([](auto& f) { f.disable_dmabuf_renderer = "0"; }), false},
      {"the user set the variable empty",
       x11_with_nvidia([](auto& f) { f.disable_dmabuf_renderer = ""; }), false},
      {"no display at all", x11_with_nvidia([](auto& f) { f.display.reset(); }), false},
      {"an empty DISPLAY", x11_with_nvidia([](auto& f) { f.display = ""; }), false},
      {"Wayland session with XWayland", x11_with_nvidia([](auto& f) {
         f.session_type = "wayland";
         f.wayland_display = "wayland-0";
       }),
       false},
      {"WAYLAND_DISPLAY alone marks a Wayland session",
       x11_with_nvidia([](auto& f) { f.wayland_display = "wayland-0"; }), false},
      {"XDG_SESSION_TYPE=wayland alone marks a Wayland session",
       x11_with_nvidia([](auto& f) { f.session_type = "wayland"; }), false},
      {"an empty WAYLAND_DISPLAY is no Wayland session",
       x11_with_nvidia([](auto& f) { f.wayland_display = ""; }), true},
      {"Wayland session, GDK_BACKEND=x11 forces X11", x11_with_nvidia([](auto& f) {
         f.wayland_display = "wayland-0";
         f.gdk_backend = "x11";
       }),
       true},
      {"Wayland session, GDK_BACKEND=x11,wayland", x11_with_nvidia([](auto& f) {
         f.wayland_display = "wayland-0";
         f.gdk_backend = "x11,wayland";
       }),
       true},
      {"Wayland session, GDK_BACKEND=wayland,x11", x11_with_nvidia([](auto& f) {
         f.wayland_display = "wayland-0";
         f.gdk_backend = "wayland,x11";
       }),
       false},
      {"Wayland session, GDK_BACKEND=* keeps the default (Wayland first)",
       x11_with_nvidia([](auto& f) {
         f.wayland_display = "wayland-0";
         f.gdk_backend = "*,x11";
       }),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dmabuf_renderer_breaks_here(c.facts), c.switch_off);
  }
}

TEST(PaintingGuard, PaintsOnTheCpuOnlyWithoutARenderNodeAndNoSettingOfTheUser) {
  struct PaintingCase {
    std::string what;
    PaintingFacts facts;
    bool cpu;
  };
  // Each row gives the user's variable and whether a render node can be opened: the CPU is chosen
  // only when the variable is unset and no render node opens; any value, even empty or "1", leaves
  // the choice to the user and yields false.
  const std::vector<PaintingCase> cases = {
      {"no render node (software GL)", {std::nullopt, false}, true},
      {"a render node the program may open", {std::nullopt, true}, false},
      {"the user asked for GPU painting", {"0", false}, false},
      {"the user set the variable empty", {"", false}, false},
      {"the user asked for CPU painting with a GPU", {"1", true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(gpu_painting_wasted_here(c.facts), c.cpu);
  }
}

}  // namespace
}  // namespace corvane::shell::gtk
