import { createServer, type Server } from "node:http";
import { expect, test } from "@playwright/test";
import { pageModuleScript } from "./page-module";
import { DesktopSession, freshHome } from "./webdriver.mjs";
import { scaled } from "../time-scale.mjs";

// The bridge's two paths in the real program: the IPC endpoint under the program's own origin,
// which both policies admit, and the message channel behind it, which speaks only for the
// origin of the frame that sent the call.

// A channel call as the bridge sends it: a window message to the page's window, answered with a
// message to the sender's window.
const CHANNEL_CALL = `
  const done = arguments[arguments.length - 1];
  const id = 1000 + Math.floor(Math.random() * 1000);
  window.addEventListener("message", ({ data }) => {
    if (data && data.__corvaneBridgeAnswer && data.__corvaneBridgeAnswer.id === id) done(data.__corvaneBridgeAnswer);
  });
  const call = { id, command: "http_cancel", json: "{\\"rid\\":0}", raw: null, values: "{}" };
  (arguments[0] === "parent" ? window.parent : window).postMessage({ __corvaneBridgeCall: call }, "*");
  setTimeout(() => done("no answer"), ${scaled(5000)});
`;

interface Received {
  contentType: string;
  body: Buffer;
}

let session: DesktopSession;
let sink: Server;
let sinkUrl = "";
const received: Received[] = [];

test.beforeAll(async () => {
  sink = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => {
      const body = Buffer.concat(chunks);
      received.push({ contentType: request.headers["content-type"] ?? "", body });
      // "?echo" answers with the body it got, so bytes can make the round trip.
      response.end(request.url?.endsWith("?echo") ? body : "stored");
    });
  });
  // A device address inside the namespace, so the host's allow-list admits it.
  await new Promise<void>((resolve) => sink.listen(0, "192.168.4.1", resolve));
  sinkUrl = `http://192.168.4.1:${(sink.address() as { port: number }).port}/api/v1/stage`;
  session = await DesktopSession.start(freshHome());
});

test.afterAll(async () => {
  await session.close();
  sink.close();
});

test("the first bridge calls raise no policy violation and go through the endpoint, bytes too", async () => {
  const outcome = await session.runAsync(`
    const done = arguments[arguments.length - 1];
    const bridge = window.__CORVANE_BRIDGE__;
    (async () => {
      const transports = [];
      await bridge.invoke("http_cancel", { rid: 0 });
      transports.push(bridge.transport);
      const bytes = Uint8Array.from([0, 1, 13, 10, 255, 34]);
      const record = { method: "POST", url: arguments[0], headers: [["content-type", "application/octet-stream"]] };
      const rid = await bridge.invoke("http_request", bytes, { request: JSON.stringify(record) });
      const head = await bridge.invoke("http_send", { rid });
      const piece = await bridge.invoke("http_read_body", { rid: head.rid });
      transports.push(bridge.transport);
      done({ transports, piece: piece instanceof Uint8Array ? Array.from(piece) : piece,
             violations: [...window.__CORVANE_POLICY_VIOLATIONS__] });
    })().catch((error) => done({ error: error.message }));
  `, sinkUrl);
  expect(outcome).toEqual({
    transports: ["endpoint", "endpoint"],
    piece: [...Buffer.from("stored"), 0],
    violations: [],
  });
  expect(received.at(-1)?.body).toEqual(Buffer.from([0, 1, 13, 10, 255, 34]));
});

test("the endpoint refuses what is not a bridge call: images, frames, forms, other types", async () => {
  const outcome = await session.runAsync(`
    const done = arguments[arguments.length - 1];
    const values = { "X-Corvane-Values": "%7B%7D" };
    const shapes = [
      ["GET", {}, undefined],
      ["POST", { "Content-Type": "application/x-www-form-urlencoded" }, "rid=0"],
      ["POST", { "Content-Type": "text/plain" }, "{}"],
      ["POST", { "Content-Type": "text/plain", ...values }, "{}"],
      ["POST", { "Content-Type": "application/json" }, "{}"],
    ];
    (async () => {
      const statuses = [];
      for (const [method, headers, body] of shapes) {
        const answer = await fetch("/.ipc/http_cancel", { method, headers, body });
        statuses.push(answer.status + " " + (await answer.text()));
      }
      const image = await new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve("loaded");
        img.onerror = () => resolve("refused");
        img.src = "/.ipc/dialog_open";
      });
      // A frame or a form never goes to the endpoint: the navigation is refused. The program
      // decides the page's navigations in the order they come, so once a frame sent on after
      // them has loaded one of the program's own files, both have been decided.
      const addFrame = (name) => {
        const frame = document.createElement("iframe");
        frame.name = name;
        document.body.append(frame);
        return frame;
      };
      const LATER = "/brand/connection-unicorn-static.png";
      const formFrame = addFrame("form-target");
      const srcFrame = addFrame("src-target");
      const later = addFrame("later");
      const form = document.createElement("form");
      Object.assign(form, { method: "post", action: "/.ipc/http_cancel", target: "form-target" });
      document.body.append(form);
      form.submit();
      srcFrame.src = "/.ipc/dialog_open";
      await new Promise((resolve) => {
        later.onload = () => later.contentWindow.location.pathname === LATER && resolve();
        later.src = LATER;
      });
      const frameAt = [formFrame, srcFrame].map((frame) => frame.contentWindow.location.href);
      for (const element of [formFrame, srcFrame, later, form]) element.remove();
      done({ statuses, image, frameAt });
    })().catch((error) => done({ error: error.message }));
  `);
  const refused = "403 not a call of the command bridge";
  expect(outcome).toEqual({ statuses: Array(5).fill(refused), image: "refused", frameAt: ["about:blank", "about:blank"] });
});

test("the message channel answers the page and refuses a sandboxed frame, whose origin it takes", async () => {
  expect(await session.runAsync(CHANNEL_CALL, "self")).toEqual({ id: expect.any(Number), ok: true, json: "null" });

  await session.run(`
    const frame = document.createElement("iframe");
    frame.id = "foreign-frame";
    frame.sandbox = "allow-scripts";
    frame.srcdoc = "<p>frame</p>";
    frame.onload = () => (frame.dataset.loaded = "yes");
    document.body.append(frame);
  `);
  await expect.poll(() => session.run(`return document.getElementById("foreign-frame").dataset.loaded`)).toBe("yes");
  const index = await session.run(`
    const frame = document.getElementById("foreign-frame").contentWindow;
    return Array.from({ length: window.frames.length }, (_, i) => window.frames[i]).indexOf(frame);
  `);
  await session.command("POST", "/frame", { id: index });
  try {
    expect(await session.run(`return typeof window.webkit?.messageHandlers?.corvaneIpc`)).toBe("undefined");
    expect(await session.runAsync(CHANNEL_CALL, "parent")).toEqual({
      id: expect.any(Number),
      ok: false,
      error: "Command http_cancel not allowed by ACL",
    });
    const endpoint = await session.runAsync(`
      const done = arguments[arguments.length - 1];
      fetch("corvane://localhost/.ipc/http_cancel", {
        method: "POST",
        body: "{\\"rid\\":0}",
        headers: { "Content-Type": "application/json", "X-Corvane-Values": "%7B%7D" },
      }).then(async (answer) => done(answer.status + " " + (await answer.text())), (error) => done("failed: " + error.name));
    `);
    // A foreign origin's call never reaches a command through the endpoint either.
    expect(endpoint).toBe("failed: TypeError");
  } finally {
    await session.command("POST", "/frame", { id: null });
    await session.run(`document.getElementById("foreign-frame").remove()`);
  }
});

test("the message channel carries raw bytes both ways unchanged, every byte value", async () => {
  const outcome = await session.runAsync(`
    const [url, done] = [arguments[0], arguments[arguments.length - 1]];
    let id = 5000;
    const call = (command, json, raw, values) => new Promise((resolve, reject) => {
      const mine = ++id;
      const onAnswer = ({ data }) => {
        const answer = data && data.__corvaneBridgeAnswer;
        if (!answer || answer.id !== mine) return;
        window.removeEventListener("message", onAnswer);
        if (!answer.ok) reject(new Error(answer.error));
        else resolve(answer.bytes !== undefined ? answer.bytes : JSON.parse(answer.json));
      };
      window.addEventListener("message", onAnswer);
      window.postMessage({ __corvaneBridgeCall: { id: mine, command, json, raw, values: JSON.stringify(values || {}) } }, "*");
    });
    (async () => {
      const sent = Uint8Array.from({ length: 3 * 256 + 1 }, (_, i) => (i * 7) & 0xff);
      const record = { method: "POST", url, headers: [["content-type", "application/octet-stream"]] };
      const rid = await call("http_request", null, sent, { request: JSON.stringify(record) });
      const head = await call("http_send", JSON.stringify({ rid }), null);
      const piece = await call("http_read_body", JSON.stringify({ rid: head.rid }), null);
      done({ isBytes: piece instanceof Uint8Array, same: Array.from(piece).join() === [...sent, 0].join() });
    })().catch((error) => done({ error: error.message }));
  `, `${sinkUrl}?echo`);
  expect(outcome).toEqual({ isBytes: true, same: true });
  expect(received.at(-1)?.body).toEqual(Buffer.from(Uint8Array.from({ length: 3 * 256 + 1 }, (_, i) => (i * 7) & 0xff)));
});

test("hostFetch sends a multipart form byte for byte as a browser does", async () => {
  const script = await pageModuleScript("host/host-bridge.ts", "__hostBridgeUnderTest");
  await session.run(script);
  const image = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff, 0x22, 0x2d, 0x2d];
  const outcome = await session.runAsync(`
    const [url, image, done] = arguments;
    const form = new FormData();
    form.append("file", new Blob([Uint8Array.from(image)], { type: "image/png" }), "/logo0-0123456789abcdef.png");
    form.append("path", "/logo0-0123456789abcdef.png");
    window.__hostBridgeUnderTest.hostFetch(url, { method: "POST", body: form })
      .then(async (response) => done({ status: response.status, text: await response.text(), transport: window.__CORVANE_BRIDGE__.transport }),
            (error) => done({ error: error.message }));
  `, sinkUrl, image);
  expect(outcome).toEqual({ status: 200, text: "stored", transport: "endpoint" });

  const { contentType, body } = received.at(-1)!;
  const boundary = /^multipart\/form-data; boundary=(----WebKitFormBoundary[A-Za-z0-9]{16})$/.exec(contentType)?.[1];
  expect(boundary).toBeDefined();
  const expected = Buffer.concat([
    Buffer.from(
      `--${boundary}\r\n` +
        'Content-Disposition: form-data; name="file"; filename="/logo0-0123456789abcdef.png"\r\n' +
        "Content-Type: image/png\r\n\r\n",
    ),
    Buffer.from(image),
    Buffer.from(
      "\r\n" +
        `--${boundary}\r\n` +
        'Content-Disposition: form-data; name="path"\r\n\r\n' +
        "/logo0-0123456789abcdef.png\r\n" +
        `--${boundary}--\r\n`,
    ),
  ]);
  expect(body.toString("latin1")).toBe(expected.toString("latin1"));
});
