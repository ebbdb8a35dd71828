/*
 * Holds the two page scripts as raw string literals, each an immediately invoked function that
 * reaches the host through window.__CORVANE_BRIDGE__.invoke.
 */
#include "services/page_scripts.hpp"

namespace corvane {

// An undefined message becomes empty text and anything else passes through String. alert drops the
// rejection of dialog_message so it never surfaces as unhandled, while confirm hands back the
// invoke promise itself.
std::string_view dialogs_page_script() {
  return R"js((() => {
  "use strict";
  const invoke = (command, args) => window.__CORVANE_BRIDGE__.invoke(command, args);
  const text = (message) => (message === undefined ? "" : String(message));
  window.alert = (message) => {
    invoke("dialog_message", { message: text(message), title: document.title }).catch(() => {});
  };
  window.confirm = (message) => invoke("dialog_ask", { message: text(message), title: document.title });
})();
)js";
}

// Clicks that are already prevented, not the primary button, or made with Meta or Alt are left
// alone. composedPath also finds links inside shadow roots. A missing or unparsable address yields
// null, and preventDefault runs only after every check passes, so other clicks keep their usual
// behaviour.
std::string_view link_opener_page_script() {
  return R"js((() => {
  "use strict";
  const schemes = new Set(["http:", "https:", "mailto:", "tel:"]);
  const xlink = "http://www.w3.org/1999/xlink";
  const isLink = (node) => node instanceof HTMLAnchorElement || node instanceof SVGAElement;
  // An SVG link gives its address, as written, and its target as animated strings.
  const address = (link) => {
    const svg = link instanceof SVGAElement;
    if (!link.hasAttribute("href") && !(svg && link.hasAttributeNS(xlink, "href"))) return null;
    try {
      return new URL(svg ? link.href.baseVal : link.href, link.baseURI);
    } catch {
      return null;
    }
  };
  const target = (link) => (link instanceof SVGAElement ? link.target.baseVal : link.target);
  // On the window, so that the page's own handlers on the link and its ancestors run first.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find(isLink);
    const url = link ? address(link) : null;
    if (!url) return;
    // Target keywords are ASCII case-insensitive.
    if (!/^_blank$/i.test(target(link)) && !event.ctrlKey && !event.shiftKey) return;
    if (!schemes.has(url.protocol)) return;
    event.preventDefault();
    window.__CORVANE_BRIDGE__.invoke("link_open", { url: url.href }).catch(() => {});
  });
})();
)js";
}

}  // namespace corvane
