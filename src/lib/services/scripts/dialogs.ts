// Routes the page's alert to a host message box (alert returns at once) and its confirm to the
// host's confirmation command (confirm returns a promise of the answer).
(() => {
  const invoke = (command: string, args: unknown) => window.__CORVANE_BRIDGE__.invoke(command, args);
  const text = (message: unknown) => (message === undefined ? "" : String(message));
  window.alert = (message) => {
    invoke("dialog_message", { message: text(message), title: document.title }).catch(() => {});
  };
  // Through Object.assign: the DOM's types give confirm a boolean answer, not a promise.
  Object.assign(window, {
    confirm: (message: unknown) => invoke("dialog_ask", { message: text(message), title: document.title }),
  });
})();
