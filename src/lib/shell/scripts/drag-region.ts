// Starts a window move when the primary button goes down on an empty part of the title bar.
// drag_region_script() fills in the names in @ marks.
(() => {
  const interactive = "a, button, input, select, textarea, label, summary, [role='button']";
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.closest(".titlebar") || event.target.closest(interactive)) return;
    window.webkit.messageHandlers["@WINDOW_CHANNEL@"].postMessage("@START_DRAG@");
  });
})();
