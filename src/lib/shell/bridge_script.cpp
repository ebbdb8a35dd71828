#include "shell/bridge_script.hpp"

namespace corvane::shell {
namespace {

// Marks a window message as a channel call for the relay.
constexpr const char* kRelayMark = "__corvaneBridgeCall";

// @IPC_BASE@, @VALUES_HEADER@ and @RELAY_MARK@ are filled in by bridge_script(). `transport`
// names the path that carried the last answer.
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
  // gives this window's messages, and answers on the port.
  function viaChannel(command, payload, values) {
    const raw = isBytes(payload);
    const { port1, port2 } = new MessageChannel();
    return new Promise((resolve, reject) => {
      port1.onmessage = ({ data }) => {
        port1.close();
        if (!data.ok) reject(failure(data.error));
        else resolve(data.bytes !== undefined ? data.bytes : JSON.parse(data.json));
      };
      const call = {
        command,
        json: raw ? null : JSON.stringify(payload === undefined ? {} : payload),
        raw: raw ? toBytes(payload).slice() : null,
        values: JSON.stringify(values || {}),
      };
      window.postMessage({ "@RELAY_MARK@": call }, "*", [port2]);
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

  Object.defineProperty(window, "__CORVANE_BRIDGE__", {
    value: Object.freeze({
      invoke,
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
  const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  const reasonText = (reason) =>
    typeof reason === "string" ? reason : (reason && reason.message) || String(reason);

  window.addEventListener("message", (event) => {
    const call = event.data !== null && typeof event.data === "object" ? event.data["@RELAY_MARK@"] : undefined;
    const port = event.ports[0];
    if (call === null || typeof call !== "object" || port === undefined) return;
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
        (answer) => {
          if (answer.kind !== "bytes") return port.postMessage({ ok: true, json: answer.data });
          const bytes = fromBase64(answer.data);
          port.postMessage({ ok: true, bytes }, [bytes.buffer]);
        },
        (reason) => port.postMessage({ ok: false, error: reasonText(reason) }),
      )
      .finally(() => port.close());
  });
})();
)JS";

constexpr const char* kDragRegionScript = R"JS((() => {
  const interactive = "a, button, input, select, textarea, label, summary, [role='button']";
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.closest(".titlebar") || event.target.closest(interactive)) return;
    window.webkit.messageHandlers["@WINDOW_CHANNEL@"].postMessage("start-drag");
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
  return script;
}

std::string channel_relay_script() {
  std::string script = kRelayTemplate;
  replace_all(script, "@CHANNEL@", kMessageChannel);
  replace_all(script, "@RELAY_MARK@", kRelayMark);
  return script;
}

std::string drag_region_script() {
  std::string script = kDragRegionScript;
  replace_all(script, "@WINDOW_CHANNEL@", kWindowChannel);
  return script;
}

}  // namespace corvane::shell
