// Runs in the relay's script world: carries the page's channel calls to the host with their
// sender's origin. Only this world's scripts reach the channel. A window message's origin is the
// sender's, set by the engine; the host grants nothing to any other origin.
// channel_relay_script() fills in the names in @ marks.
(() => {
  const channel = window.webkit.messageHandlers["@CHANNEL@"];
  const toBase64 = (bytes: Uint8Array) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += Reflect.apply(String.fromCharCode, null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  };
  // Uint8Array.fromBase64 where the engine has it; a large answer decodes many times faster.
  const native = Uint8Array.fromBase64;
  const fromBase64 = native
    ? (text: string) => native.call(Uint8Array, text)
    : (text: string) => {
        const binary = atob(text);
        const bytes = new Uint8Array(binary.length);
        for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
        return bytes;
      };
  const reasonText = (reason: FailureReason) =>
    typeof reason === "string" ? reason : (reason && reason.message) || String(reason);

  window.addEventListener("message", (event) => {
    const call = event.data !== null && typeof event.data === "object" ? event.data["@RELAY_MARK@"] : undefined;
    const sender = event.source;
    if (call === null || typeof call !== "object" || sender === null) return;
    // The answer goes back to the window that sent the call, and only there.
    const answer = (fields: object, transfer?: Transferable[]) =>
      sender.postMessage({ "@ANSWER_MARK@": { id: call.id, ...fields } }, { targetOrigin: "*", transfer: transfer || [] });
    const raw = call.raw instanceof Uint8Array;
    channel
      .postMessage({
        command: String(call.command),
        json: raw ? null : String(call.json),
        raw: raw ? toBase64(call.raw) : null,
        values: String(call.values),
        origin: event.origin,
      })
      .then(
        (reply) => {
          if (reply.kind !== "bytes") return answer({ ok: true, json: reply.data });
          const bytes = fromBase64(reply.data);
          answer({ ok: true, bytes }, [bytes.buffer]);
        },
        (reason) => answer({ ok: false, error: reasonText(reason) }),
      );
  });
})();
