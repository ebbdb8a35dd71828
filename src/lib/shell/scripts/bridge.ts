// The command bridge as the page sees it: window.__CORVANE_BRIDGE__. bridge_script() fills in
// the names in @ marks. `transport` names the path that carried the last answer.
(() => {
  type Payload = ArrayBuffer | ArrayBufferView<ArrayBuffer>;
  type Values = Record<string, string> | undefined;
  const ipcBase = "@IPC_BASE@";
  let useIpc = true;
  let transport: CorvaneBridge["transport"] = null;
  const isBytes = (value: unknown): value is Payload => value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  const toBytes = (value: Payload) =>
    value instanceof ArrayBuffer
      ? new Uint8Array(value)
      : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  const failure = (reason: FailureReason) =>
    new Error(typeof reason === "string" ? reason : (reason && reason.message) || String(reason));

  function viaEndpoint(command: string, payload: unknown, values: Values) {
    const raw = isBytes(payload);
    return fetch(ipcBase + encodeURIComponent(command), {
      method: "POST",
      body: raw ? toBytes(payload) : JSON.stringify(payload === undefined ? {} : payload),
      headers: {
        "Content-Type": raw ? "application/octet-stream" : "application/json",
        "@VALUES_HEADER@": encodeURIComponent(JSON.stringify(values || {})),
      },
    });
  }

  // The engine gathers a body for arrayBuffer() in time that grows with the square of its
  // pieces (a 32 MiB file took 0.7 s); taking the pieces as they come and joining them once
  // keeps it in step with the size.
  async function bytesOf(response: Response): Promise<Uint8Array> {
    const pieces: Uint8Array[] = [];
    let size = 0;
    const reader = response.body?.getReader();
    for (let piece = await reader?.read(); piece && !piece.done; piece = await reader?.read()) {
      pieces.push(piece.value);
      size += piece.value.length;
    }
    const bytes = new Uint8Array(size);
    let at = 0;
    for (const piece of pieces) {
      bytes.set(piece, at);
      at += piece.length;
    }
    return bytes;
  }

  async function readAnswer(response: Response): Promise<unknown> {
    if (!response.ok) throw failure(await response.text());
    if ((response.headers.get("Content-Type") || "").startsWith("application/octet-stream")) {
      return bytesOf(response);
    }
    const text = await response.text();
    return text === "" ? null : JSON.parse(text);
  }

  // The relay in the bridge's own script world takes the call, with the origin that the engine
  // gives this window's messages, and answers with a message to this window. Window messages stay
  // in the web process; a message port's go through the host and are slow.
  interface Pending {
    resolve(value: unknown): void;
    reject(error: Error): void;
  }
  let lastCall = 0;
  const waiting = new Map<number, Pending>();
  window.addEventListener("message", (event) => {
    if (event.source !== window || event.data === null || typeof event.data !== "object") return;
    const answer = event.data["@ANSWER_MARK@"];
    const pending = answer && waiting.get(answer.id);
    if (!pending) return;
    waiting.delete(answer.id);
    if (!answer.ok) pending.reject(failure(answer.error));
    else pending.resolve(answer.bytes !== undefined ? answer.bytes : JSON.parse(answer.json));
  });

  function viaChannel(command: string, payload: unknown, values: Values) {
    const raw = isBytes(payload);
    const id = ++lastCall;
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      const call = {
        id,
        command,
        json: raw ? null : JSON.stringify(payload === undefined ? {} : payload),
        raw: raw ? toBytes(payload).slice() : null,
        values: JSON.stringify(values || {}),
      };
      window.postMessage({ "@RELAY_MARK@": call }, "*");
    });
  }

  async function invoke(command: string, payload?: unknown, values?: Values) {
    if (useIpc) {
      let response;
      try {
        response = await viaEndpoint(command, payload, values);
      } catch {
        useIpc = false; // refused by a policy or unreachable: keep to the message channel
      }
      if (response !== undefined) {
        transport = "endpoint";
        return readAnswer(response);
      }
    }
    const answer = await viaChannel(command, payload, values);
    transport = "channel";
    return answer;
  }

  const windowChannel = window.webkit.messageHandlers["@WINDOW_CHANNEL@"];
  const tell = (note: unknown) => windowChannel.postMessage(String(note));

  Object.defineProperty(window, "__CORVANE_BRIDGE__", {
    value: Object.freeze({
      invoke,
      tell,
      get transport() {
        return transport;
      },
    }),
    configurable: false,
    enumerable: false,
    writable: false,
  });
})();
