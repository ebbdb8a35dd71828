// The page's side of the command bridge against a scripted bridge that answers like the host.
// Node's own Request and Response build the bodies, as the web view's do.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  fileRead,
  fileWriteText,
  hostFetch,
  invokeHost,
  isHostMode,
  linkOpen,
} from "../src/host/host-bridge";

type Answer = (payload: unknown, values?: Record<string, string>) => unknown;

interface Call {
  command: string;
  payload: unknown;
  values: Record<string, string> | undefined;
}

// Answers each command with the handler given for it; any other command is refused as the
// host refuses an ungranted one.
class ScriptedBridge {
  readonly calls: Call[] = [];
  constructor(private readonly answers: Record<string, Answer>) {}

  tell = (): void => undefined;

  invoke = async (command: string, payload: unknown, values?: Record<string, string>) => {
    this.calls.push({ command, payload, values });
    const answer = this.answers[command];
    if (answer === undefined) throw new Error(`Command ${command} not allowed by ACL`);
    return answer(payload, values);
  };

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }
  sent(command: string): Call | undefined {
    return this.calls.find((call) => call.command === command);
  }
}

function install(answers: Record<string, Answer>): ScriptedBridge {
  const bridge = new ScriptedBridge(answers);
  globalThis.__CORVANE_BRIDGE__ = bridge;
  return bridge;
}

const bytes = (text: string, marker: number): Uint8Array =>
  Uint8Array.from([...new TextEncoder().encode(text), marker]);
const END = Uint8Array.of(1);

function head(status: number, headers: [string, string][] = []) {
  const statusText = status === 200 ? "OK" : "";
  return { status, statusText, url: "http://192.168.4.1/api/v1/device", headers, rid: 8 };
}

// An answer the test gives later, or never.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A body delivered in the given pieces, then the end marker.
function pieces(...texts: string[]): Answer {
  const answers = [...texts.map((text) => bytes(text, 0)), END];
  return () => answers.shift();
}

afterEach(() => {
  globalThis.__CORVANE_BRIDGE__ = undefined;
});

describe("host mode", () => {
  it("is host mode exactly when the bridge is present", () => {
    expect(isHostMode()).toBe(false);
    install({});
    expect(isHostMode()).toBe(true);
  });

  it("passes the host's refusal text on as the message", async () => {
    install({});
    await expect(invokeHost("dialog_ask", { message: "Sure?" })).rejects.toThrow(
      new Error("Command dialog_ask not allowed by ACL"),
    );
  });
});

describe("hostFetch", () => {
  let bridge: ScriptedBridge;
  beforeEach(() => {
    bridge = install({
      http_request: () => 7,
      http_send: () => head(200, [["content-type", "text/plain"], ["x-device", "corvane"]]),
      http_read_body: pieces("alpha", "beta", "gamma"),
      http_cancel: () => null,
      http_cancel_body: () => null,
    });
  });

  it("reads a body of three pieces up to the end marker", async () => {
    const response = await hostFetch("http://192.168.4.1/api/v1/device");
    expect(await response.text()).toBe("alphabetagamma");
    expect(bridge.commands().filter((c) => c === "http_read_body")).toHaveLength(4);
    expect(bridge.sent("http_send")?.payload).toEqual({ rid: 7 });
    expect(bridge.sent("http_read_body")?.payload).toEqual({ rid: 8 });
  });

  it("gives the head's status, final URL and read-only headers, clones included", async () => {
    const response = await hostFetch("http://corvane.local/api/v1/device");
    for (const r of [response, response.clone()]) {
      expect(r.status).toBe(200);
      expect(r.statusText).toBe("OK");
      expect(r.ok).toBe(true);
      expect(r.url).toBe("http://192.168.4.1/api/v1/device");
      expect(r.headers.get("x-device")).toBe("corvane");
      expect(() => r.headers.set("x-device", "other")).toThrow(TypeError);
    }
    expect(await response.clone().text()).toBe("alphabetagamma");
  });

  it.each([101, 103, 204, 205, 304])("gives no body and reads none for %i", async (status) => {
    const bridge = install({ http_request: () => 7, http_send: () => head(status) });
    const response = await hostFetch("http://192.168.4.1/api/v1/stage", { method: "DELETE" });
    expect(response.status).toBe(status);
    expect(response.ok).toBe(status >= 200 && status < 300);
    expect(response.body).toBeNull();
    expect(bridge.commands()).toEqual(["http_request", "http_send"]);
  });

  it("sends a GET as a record without body", async () => {
    await hostFetch("http://192.168.4.1/api/v1/files", { headers: { Accept: "application/json" } });
    const sent = bridge.sent("http_request");
    expect(sent?.payload).toEqual({
      method: "GET",
      url: "http://192.168.4.1/api/v1/files",
      headers: [["accept", "application/json"]],
    });
    expect(sent?.values).toBeUndefined();
  });

  it("sends URL-encoded fields with their content type", async () => {
    await hostFetch("http://192.168.4.1/api/v1/node-mode", {
      method: "post",
      body: new URLSearchParams({ enabled: "false", name: "Grüße" }),
    });
    const sent = bridge.sent("http_request");
    expect(new TextDecoder().decode(sent?.payload as Uint8Array)).toBe(
      "enabled=false&name=Gr%C3%BC%C3%9Fe",
    );
    expect(JSON.parse(sent?.values?.request ?? "")).toEqual({
      method: "POST",
      url: "http://192.168.4.1/api/v1/node-mode",
      headers: [["content-type", "application/x-www-form-urlencoded;charset=UTF-8"]],
    });
  });

  it("sends a multipart form with the boundary its bytes use", async () => {
    const form = new FormData();
    const png = Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0, 255);
    form.append("file", new Blob([png], { type: "image/png" }), "/logo0-1.png");
    await hostFetch("http://192.168.4.1/api/v1/stage", { method: "POST", body: form });
    const sent = bridge.sent("http_request");
    const record = JSON.parse(sent?.values?.request ?? "");
    const [[name, contentType]] = record.headers;
    expect(name).toBe("content-type");
    const boundary = /^multipart\/form-data; boundary=(.+)$/.exec(contentType)?.[1];
    expect(boundary).toBeDefined();
    const body = sent?.payload as Uint8Array;
    const text = new TextDecoder("latin1").decode(body);
    expect(text.startsWith(`--${boundary}\r\n`)).toBe(true);
    expect(text.endsWith(`--${boundary}--\r\n`)).toBe(true);
    expect(text).toContain(
      'name="file"; filename="/logo0-1.png"\r\nContent-Type: image/png\r\n\r\n\x89PNG\x00\xff',
    );
  });

  it("keeps the caller's own content type", async () => {
    await hostFetch("http://192.168.4.1/api/v1/hardware", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ pinBtnMain: 0 }),
    });
    const record = JSON.parse(bridge.sent("http_request")?.values?.request ?? "");
    expect(record.headers).toEqual([["content-type", "application/json"]]);
  });

  it("passes the host's refusal on", async () => {
    install({
      http_request: () => {
        throw new Error("url not allowed on the configured scope: http://203.0.113.5/");
      },
    });
    await expect(hostFetch("http://203.0.113.5/")).rejects.toThrow(
      new Error("url not allowed on the configured scope: http://203.0.113.5/"),
    );
  });

  describe("cancellation", () => {
    it("sends nothing when the signal has already fired", async () => {
      const abort = new AbortController();
      abort.abort();
      await expect(hostFetch("http://192.168.4.1/", { signal: abort.signal })).rejects.toThrow(
        new Error("Request cancelled"),
      );
      expect(bridge.calls).toEqual([]);
    });

    it("cancels the created request when the signal fires before the send", async () => {
      const created = deferred<number>();
      bridge = install({ http_request: () => created.promise, http_cancel: () => null });
      const abort = new AbortController();
      const exchange = hostFetch("http://192.168.4.1/", { signal: abort.signal });
      await vi.waitFor(() => expect(bridge.sent("http_request")).toBeDefined());
      abort.abort();
      created.resolve(7);
      await expect(exchange).rejects.toThrow(new Error("Request cancelled"));
      expect(bridge.commands()).toEqual(["http_request", "http_cancel"]);
      expect(bridge.sent("http_cancel")?.payload).toEqual({ rid: 7 });
    });

    it("fails with the host's text when the host ends a waiting send", async () => {
      const waiting = deferred<unknown>();
      bridge = install({
        http_request: () => 7,
        http_send: () => waiting.promise,
        http_cancel: () => waiting.reject(new Error("Request canceled")),
      });
      const abort = new AbortController();
      const exchange = hostFetch("http://192.168.4.1/", { signal: abort.signal });
      await vi.waitFor(() => expect(bridge.sent("http_send")).toBeDefined());
      abort.abort();
      await expect(exchange).rejects.toThrow(new Error("Request canceled"));
      expect(bridge.sent("http_cancel")?.payload).toEqual({ rid: 7 });
    });

    it("fails the body and cancels it when the signal fires while reading", async () => {
      const second = deferred<Uint8Array>();
      const reads = [bytes("first", 0)];
      bridge = install({
        http_request: () => 7,
        http_send: () => head(200),
        http_read_body: () => reads.shift() ?? second.promise,
        http_cancel: () => null,
        http_cancel_body: () => null,
      });
      const abort = new AbortController();
      const response = await hostFetch("http://192.168.4.1/", { signal: abort.signal });
      const reader = response.body!.getReader();
      expect(new TextDecoder().decode((await reader.read()).value)).toBe("first");
      const next = reader.read();
      abort.abort();
      await expect(next).rejects.toThrow(new Error("Request cancelled"));
      expect(bridge.sent("http_cancel_body")?.payload).toEqual({ rid: 8 });
      expect(bridge.sent("http_cancel")?.payload).toEqual({ rid: 7 });
      second.resolve(bytes("late", 0));
    });

    it("cancels the body when the reader does", async () => {
      const response = await hostFetch("http://192.168.4.1/");
      await response.body!.cancel();
      expect(bridge.sent("http_cancel_body")?.payload).toEqual({ rid: 8 });
    });
  });

  it("fails the body with the host's text when a read fails, and cancels it", async () => {
    bridge = install({
      http_request: () => 7,
      http_send: () => head(200),
      http_read_body: () => {
        throw new Error("error reading response body for url (http://192.168.4.1/)");
      },
      http_cancel_body: () => null,
    });
    const response = await hostFetch("http://192.168.4.1/");
    await expect(response.text()).rejects.toThrow(
      new Error("error reading response body for url (http://192.168.4.1/)"),
    );
    expect(bridge.sent("http_cancel_body")?.payload).toEqual({ rid: 8 });
  });
});

describe("file wrappers", () => {
  it("writes the text as UTF-8 under a percent-encoded path", async () => {
    const bridge = install({ file_write_text: () => null });
    await fileWriteText("/home/u/Kärtchen für Café.cvn", "Grüße ✓");
    const sent = bridge.sent("file_write_text");
    expect(new TextDecoder().decode(sent?.payload as Uint8Array)).toBe("Grüße ✓");
    expect(sent?.values).toEqual({
      path: "%2Fhome%2Fu%2FK%C3%A4rtchen%20f%C3%BCr%20Caf%C3%A9.cvn",
      options: "{}",
    });
  });

  it("takes a file URL for a path and refuses any other URL before sending", async () => {
    const bridge = install({ file_read: () => [104, 105] });
    const read = await fileRead(new URL("file:///home/u/my%20card.cvn"));
    expect(read).toEqual(Uint8Array.of(104, 105));
    expect(bridge.sent("file_read")?.payload).toEqual({ path: "/home/u/my card.cvn" });
    await expect(fileRead(new URL("http://192.168.4.1/config.json"))).rejects.toThrow(
      new Error("Must be a file URL."),
    );
    await expect(fileWriteText(new URL("https://tandora.example/"), "x")).rejects.toThrow(
      new Error("Must be a file URL."),
    );
    expect(bridge.commands()).toEqual(["file_read"]);
  });

  it("opens a link through the host", async () => {
    const bridge = install({ link_open: () => null });
    await linkOpen("https://tandora.example/");
    expect(bridge.sent("link_open")?.payload).toEqual({ url: "https://tandora.example/" });
  });
});
