#pragma once
// The two scripts that host services add to every page, to run before the page's own scripts.
// Both reach the host through the command bridge (window.__CORVANE_BRIDGE__). The build compiles
// them from scripts/ and embeds them.

#include <string_view>

namespace corvane {

// Routes the page's alert to a host message box (alert returns at once) and its confirm to the
// host's confirmation command (confirm returns a promise of the answer).
std::string_view dialogs_page_script();

// Hands a click on an outward HTML or SVG link (target "_blank" in any letter case, or Ctrl or
// Shift held) with an http, https, mailto or tel address to the system's handler instead of the
// web view.
std::string_view link_opener_page_script();

}  // namespace corvane
