// Records, in the page, which decoder each base64 decode goes through: "fromBase64" where the
// engine has Uint8Array.fromBase64, else "atob". Runs as a script of its own.
export const WATCH_BASE64_DECODERS = `(() => {
  const used = (window.__base64Decoders = []);
  const fromBase64 = Uint8Array.fromBase64;
  if (typeof fromBase64 === "function") {
    Uint8Array.fromBase64 = (...args) => (used.push("fromBase64"), fromBase64.apply(Uint8Array, args));
  }
  const atob = window.atob;
  window.atob = (text) => (used.push("atob"), atob.call(window, text));
})();`;

export const ENGINE_DECODER = `typeof Uint8Array.fromBase64 === "function" ? "fromBase64" : "atob"`;
