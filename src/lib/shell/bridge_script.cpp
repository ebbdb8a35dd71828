#include "shell/bridge_script.hpp"

namespace corvane::shell {
namespace {

// @IPC_BASE@, @CHANNEL@ and @VALUES_HEADER@ are filled in by bridge_script().
constexpr const char* kBridgeTemplate = R"JS((() => {
  const ipcBase = "@IPC_BASE@";
  let useIpc = true;
  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  const toBytes = (value) =>
    value instanceof ArrayBuffer
      ? new Uint8Array(value)
      : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  const toBase64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  };
  const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  const failure = (reason) =>
    new Error(typeof reason === "string" ? reason : (reason && reason.message) || String(reason));

  async function viaEndpoint(command, payload, values) {
    const raw = isBytes(payload);
    const response = await fetch(ipcBase + encodeURIComponent(command), {
      method: "POST",
      body: raw ? toBytes(payload) : JSON.stringify(payload === undefined ? {} : payload),
      headers: {
        "Content-Type": raw ? "application/octet-stream" : "application/json",
        "@VALUES_HEADER@": encodeURIComponent(JSON.stringify(values || {})),
      },
    });
    return response;
  }

  async function readAnswer(response) {
    if (!response.ok) throw failure(await response.text());
    if ((response.headers.get("Content-Type") || "").startsWith("application/octet-stream")) {
      return new Uint8Array(await response.arrayBuffer());
    }
    const text = await response.text();
    return text === "" ? null : JSON.parse(text);
  }

  async function viaChannel(command, payload, values) {
    const raw = isBytes(payload);
    let answer;
    try {
      answer = await window.webkit.messageHandlers["@CHANNEL@"].postMessage({
        command,
        json: raw ? null : JSON.stringify(payload === undefined ? {} : payload),
        raw: raw ? toBase64(toBytes(payload)) : null,
        values: JSON.stringify(values || {}),
      });
    } catch (reason) {
      throw failure(reason);
    }
    return answer.kind === "bytes" ? fromBase64(answer.data) : JSON.parse(answer.data);
  }

  async function invoke(command, payload, values) {
    if (useIpc) {
      let response;
      try {
        response = await viaEndpoint(command, payload, values);
      } catch {
        useIpc = false;  // refused by a policy or unreachable: keep to the message channel
        return viaChannel(command, payload, values);
      }
      return readAnswer(response);
    }
    return viaChannel(command, payload, values);
  }

  Object.defineProperty(window, "__CORVANE_BRIDGE__", {
    value: Object.freeze({ invoke }),
    configurable: false,
    enumerable: false,
    writable: false,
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
  replace_all(script, "@CHANNEL@", kMessageChannel);
  replace_all(script, "@VALUES_HEADER@", kValuesHeader);
  return script;
}

std::string drag_region_script() {
  std::string script = kDragRegionScript;
  replace_all(script, "@WINDOW_CHANNEL@", kWindowChannel);
  return script;
}

}  // namespace corvane::shell
