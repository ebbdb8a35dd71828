// Hands a click on an outward HTML or SVG link (target "_blank" in any letter case, or Ctrl or
// Shift held) with an http, https, mailto or tel address to the system's handler instead of the
// web view.
(() => {
  type Link = HTMLAnchorElement | SVGAElement;
  const schemes = new Set(["http:", "https:", "mailto:", "tel:"]);
  const xlink = "http://www.w3.org/1999/xlink";
  const isLink = (node: EventTarget): node is Link =>
    node instanceof HTMLAnchorElement || node instanceof SVGAElement;
  // An SVG link gives its address, as written, and its target as animated strings.
  const address = (link: Link) => {
    const svg = link instanceof SVGAElement;
    if (!link.hasAttribute("href") && !(svg && link.hasAttributeNS(xlink, "href"))) return null;
    try {
      return new URL(svg ? link.href.baseVal : link.href, link.baseURI);
    } catch {
      return null;
    }
  };
  const target = (link: Link) => (link instanceof SVGAElement ? link.target.baseVal : link.target);
  // On the window, so that the page's own handlers on the link and its ancestors run first.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find(isLink);
    const url = link ? address(link) : null;
    if (!link || !url) return;
    // Target keywords are ASCII case-insensitive.
    if (!/^_blank$/i.test(target(link)) && !event.ctrlKey && !event.shiftKey) return;
    if (!schemes.has(url.protocol)) return;
    event.preventDefault();
    window.__CORVANE_BRIDGE__.invoke("link_open", { url: url.href }).catch(() => {});
  });
})();
