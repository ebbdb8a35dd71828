#include "shell/bridge_script.hpp"

namespace corvane::shell {
namespace {

// Mark window messages as a channel call for the relay and as the relay's answer.
constexpr const char* kRelayMark = "__corvaneBridgeCall";
constexpr const char* kAnswerMark = "__corvaneBridgeAnswer";

// @IPC_BASE@, @VALUES_HEADER@, @RELAY_MARK@, @ANSWER_MARK@ and @WINDOW_CHANNEL@ are filled in by
// bridge_script().
// `transport` names the path that carried the last answer.
constexpr const char* kBridgeTemplate = R"JS((() => {
  const ipcBase = "@IPC_BASE@";
  let useIpc = true;
  let transport = null;
  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  const toBytes = (value) =>
    value instanceof ArrayBuffer
      ? new Uint8Array(value)
      : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  const failure = (reason) =>
    new Error(typeof reason === "string" ? reason : (reason && reason.message) || String(reason));

  function viaEndpoint(command, payload, values) {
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

  async function readAnswer(response) {
    if (!response.ok) throw failure(await response.text());
    if ((response.headers.get("Content-Type") || "").startsWith("application/octet-stream")) {
      return new Uint8Array(await response.arrayBuffer());
    }
    const text = await response.text();
    return text === "" ? null : JSON.parse(text);
  }

  // The relay in the bridge's own script world takes the call, with the origin that the engine
  // gives this window's messages, and answers with a message to this window. Window messages stay
  // in the web process; a message port's go through the host and are slow.
  let lastCall = 0;
  const waiting = new Map();
  window.addEventListener("message", (event) => {
    if (event.source !== window || event.data === null || typeof event.data !== "object") return;
    const answer = event.data["@ANSWER_MARK@"];
    const pending = answer && waiting.get(answer.id);
    if (!pending) return;
    waiting.delete(answer.id);
    if (!answer.ok) pending.reject(failure(answer.error));
    else pending.resolve(answer.bytes !== undefined ? answer.bytes : JSON.parse(answer.json));
  });

  function viaChannel(command, payload, values) {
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

  async function invoke(command, payload, values) {
    if (useIpc) {
      let response;
      try {
        response = await viaEndpoint(command, payload, values);
      } catch {
        useIpc = false;  // refused by a policy or unreachable: keep to the message channel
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
  const tell = (note) => windowChannel.postMessage(String(note));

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
)JS";

// Only this world's scripts reach the channel. A window message's origin is the sender's, set
// by the engine; the host grants nothing to any other origin.
constexpr const char* kRelayTemplate = R"JS((() => {
  const channel = window.webkit.messageHandlers["@CHANNEL@"];
  const toBase64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  };
  // Uint8Array.fromBase64 where the engine has it; a large answer decodes many times faster.
  const fromBase64 = Uint8Array.fromBase64
    ? (text) => Uint8Array.fromBase64(text)
    : (text) => {
        const binary = atob(text);
        const bytes = new Uint8Array(binary.length);
        for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
        return bytes;
      };
  const reasonText = (reason) =>
    typeof reason === "string" ? reason : (reason && reason.message) || String(reason);

  window.addEventListener("message", (event) => {
    const call = event.data !== null && typeof event.data === "object" ? event.data["@RELAY_MARK@"] : undefined;
    const sender = event.source;
    if (call === null || typeof call !== "object" || sender === null) return;
    // The answer goes back to the window that sent the call, and only there.
    const answer = (fields, transfer) =>
      sender.postMessage({ "@ANSWER_MARK@": { id: call.id, ...fields } }, "*", transfer || []);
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
)JS";

constexpr const char* kDragRegionScript = R"JS((() => {
  const interactive = "a, button, input, select, textarea, label, summary, [role='button']";
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.closest(".titlebar") || event.target.closest(interactive)) return;
    window.webkit.messageHandlers["@WINDOW_CHANNEL@"].postMessage("@START_DRAG@");
  });
})();
)JS";

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string bridge_script(const std::string& ipc_base) {
  std::string script = kBridgeTemplate;
  replace_all(script, "@IPC_BASE@", ipc_base);
  replace_all(script, "@VALUES_HEADER@", kValuesHeader);
  replace_all(script, "@RELAY_MARK@", kRelayMark);
  replace_all(script, "@ANSWER_MARK@", kAnswerMark);
  replace_all(script, "@WINDOW_CHANNEL@", kWindowChannel);
  return script;
}

std::string channel_relay_script() {
  std::string script = kRelayTemplate;
  replace_all(script, "@CHANNEL@", kMessageChannel);
  replace_all(script, "@RELAY_MARK@", kRelayMark);
  replace_all(script, "@ANSWER_MARK@", kAnswerMark);
  return script;
}

std::string drag_region_script() {
  std::string script = kDragRegionScript;
  replace_all(script, "@WINDOW_CHANNEL@", kWindowChannel);
  replace_all(script, "@START_DRAG@", std::string(kNoteStartDrag));
  return script;
}

}  // namespace corvane::shell
