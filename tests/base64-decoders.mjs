// Records, in the page, which decoder each decode of the watched base64 texts goes through:
// "fromBase64" where the engine has Uint8Array.fromBase64, else "atob". Other decodes (the local
// store passes its snapshot through atob, whenever its save comes) are left out. Runs as a script
// of its own.
export function watchBase64Decoders(texts) {
  return `(() => {
    const watched = new Set(${JSON.stringify(texts)});
    const used = (window.__base64Decoders = []);
    const note = (name, text) => {
      if (watched.has(String(text))) used.push(name);
    };
    const fromBase64 = Uint8Array.fromBase64;
    if (typeof fromBase64 === "function") {
      Uint8Array.fromBase64 = (...args) => (note("fromBase64", args[0]), fromBase64.apply(Uint8Array, args));
    }
    const atob = window.atob;
    window.atob = (text) => (note("atob", text), atob.call(window, text));
  })();`;
}

export const ENGINE_DECODER = `typeof Uint8Array.fromBase64 === "function" ? "fromBase64" : "atob"`;
