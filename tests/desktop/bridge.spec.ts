import type { ChildProcess } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { startDeviceSim } from "./device-sim";
import { answerFileDialog } from "./file-dialog";
import { DesktopSession, freshHome } from "./webdriver.mjs";

// Every call goes through the real page's bridge object, as the interface's own calls do.
const INVOKE = `
  const done = arguments[arguments.length - 1];
  const [command, payload] = arguments;
  window.__CORVANE_BRIDGE__.invoke(command, payload)
    .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: error.message }));
`;

interface Outcome {
  ok: boolean;
  value?: unknown;
  error?: string;
}

let session: DesktopSession;
let sim: ChildProcess;
let loopback: Server;
let loopbackPort = 0;

async function invoke(command: string, payload: unknown = {}): Promise<Outcome> {
  return (await session.runAsync(INVOKE, command, payload)) as Outcome;
}

test.beforeAll(async () => {
  sim = await startDeviceSim();
  loopback = createServer((_, response) => response.end("loopback"));
  await new Promise<void>((resolve) => loopback.listen(0, "127.0.0.1", resolve));
  loopbackPort = (loopback.address() as { port: number }).port;
  session = await DesktopSession.start(freshHome());
});

test.afterAll(async () => {
  await session.close();
  loopback.close();
  sim.kill();
});

test("refuses commands that are not granted or do not exist", async () => {
  expect(await invoke("dialog_ask", { message: "Sure?" })).toEqual({
    ok: false,
    error: "Command dialog_ask not allowed by ACL",
  });
  expect(await invoke("no_such_command")).toEqual({ ok: false, error: "Command no_such_command not allowed by ACL" });
});

test("admits HTTP requests to the device and refuses others with the allow-list text", async () => {
  const request = await invoke("http_request", { method: "GET", url: "http://192.168.4.1/api/v1/device", headers: [] });
  expect(request.ok).toBe(true);
  const head = await invoke("http_send", { rid: request.value });
  expect(head.ok).toBe(true);
  expect((head.value as { status: number }).status).toBe(200);

  const refused = await invoke("http_request", { method: "GET", url: `http://127.0.0.1:${loopbackPort}/`, headers: [] });
  expect(refused).toEqual({
    ok: false,
    error: `url not allowed on the configured scope: http://127.0.0.1:${loopbackPort}/`,
  });
});

test("a cancelled open dialog gives nothing", async () => {
  const pick = session.runAsync(INVOKE, "dialog_open", { title: "Open card", filters: [{ name: "CVN", extensions: ["cvn"] }] });
  await answerFileDialog("Open card", null);
  expect(await pick).toEqual({ ok: true, value: null });
});

test("a picked file is readable; any other path is forbidden", async () => {
  const folder = mkdtempSync(join(tmpdir(), "corvane-pick-"));
  const picked = join(folder, "picked card.cvn");
  writeFileSync(picked, "{\"type\":\"Corvane-T Clone\"}");
  const pick = session.runAsync(INVOKE, "dialog_open", { title: "Open card", filters: [{ name: "CVN", extensions: ["cvn"] }] });
  await answerFileDialog("Open card", picked);
  expect(await pick).toEqual({ ok: true, value: picked });

  const size = await invoke("file_size", { path: picked });
  expect((size.value as { size: number }).size).toBe(26);
  const read = (await session.runAsync(`
    const done = arguments[arguments.length - 1];
    window.__CORVANE_BRIDGE__.invoke("file_read", { path: arguments[0] })
      .then((bytes) => done(new TextDecoder().decode(bytes)), (error) => done(error.message));
  `, picked)) as string;
  expect(read).toBe("{\"type\":\"Corvane-T Clone\"}");

  const other = join(folder, "other.cvn");
  writeFileSync(other, "secret");
  expect(await invoke("file_read", { path: other })).toEqual({ ok: false, error: `forbidden path: ${other}` });
});

// The host answers in pieces of under 4 KiB that the bridge joins: a file of many pieces with a
// short last one, and an empty file, must arrive byte for byte through the endpoint.
test("picked files arrive whole through the endpoint, however many pieces they take", async () => {
  const folder = mkdtempSync(join(tmpdir(), "corvane-pieces-"));
  const cases = [
    { name: "large.bin", bytes: randomBytes(3 * 1024 * 1024 + 5) },
    { name: "empty.bin", bytes: Buffer.alloc(0) },
  ];
  for (const { name, bytes } of cases) {
    const file = join(folder, name);
    writeFileSync(file, bytes);
    const pick = session.runAsync(INVOKE, "dialog_open", { title: "Open data", filters: [{ name: "Data", extensions: ["bin"] }] });
    await answerFileDialog("Open data", file);
    expect(await pick).toEqual({ ok: true, value: file });
    const read = (await session.runAsync(`
      const done = arguments[arguments.length - 1];
      const bridge = window.__CORVANE_BRIDGE__;
      bridge.invoke("file_read", { path: arguments[0] })
        .then(async (bytes) => {
          const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
          done({ size: bytes.length, digest: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join(""), transport: bridge.transport });
        }, (error) => done({ error: error.message }));
    `, file)) as { size: number; digest: string; transport: string };
    expect(read, name).toEqual({ size: bytes.length, digest: createHash("sha256").update(bytes).digest("hex"), transport: "endpoint" });
  }
});

test("link_open refuses schemes outside its scope", async () => {
  expect(await invoke("link_open", { url: "ftp://192.168.4.1/card.cvn" })).toEqual({
    ok: false,
    error: "Not allowed to open url ftp://192.168.4.1/card.cvn",
  });
});
