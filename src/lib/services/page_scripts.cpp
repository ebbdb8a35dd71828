#include "services/page_scripts.hpp"

namespace corvane {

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

std::string_view link_opener_page_script() {
  return R"js((() => {
  "use strict";
  const schemes = new Set(["http:", "https:", "mailto:", "tel:"]);
  // On the window, so that the page's own handlers on the link and its ancestors run first.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!link || !link.hasAttribute("href")) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    if (!schemes.has(link.protocol)) return;
    event.preventDefault();
    window.__CORVANE_BRIDGE__.invoke("link_open", { url: link.href }).catch(() => {});
  });
})();
)js";
}

}  // namespace corvane
