#!/usr/bin/env node
// Bridge benchmark, through the real page's bridge in the test build, each figure against its
// reference in the same run:
//   - a 32 MiB picked-file read against cat of the same file (goal: at most 300 ms);
//   - a 2 MiB upload through the host's HTTP exchange against curl sending the same body to the
//     same server on the device address (goal: <= 1.3 x curl);
//   - the small command round trip (goal: median <= 0.5 ms).
// Needs the test build and Xvfb; run it inside the namespace:
//   CORVANE_AUTOMATION_BUILD=... tools/run-isolated node bench/bridge/run.mjs
import { execFile } from "node:child_process";
import { randomFillSync } from "node:crypto";
import { mkdtempSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { startXServer } from "../../tests/desktop/x-server.mjs";
import { DesktopSession, freshHome } from "../../tests/desktop/webdriver.mjs";
import { answerOpenDialog } from "../desktop-dialog.mjs";
import { printFigure } from "../figure.mjs";

const READ_BYTES = 32 * 1024 * 1024;
const UPLOAD_BYTES = 2 * 1024 * 1024;
const READS = Number(process.env.READS ?? 9);
const UPLOADS = Number(process.env.UPLOADS ?? 15);
const BATCHES = Number(process.env.BATCHES ?? 41);
const BATCH_CALLS = 50;
const PIECE_BYTES = 3968; // the host's answer pieces (src/lib/shell/gtk/answer_stream.hpp)
const run = promisify(execFile);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(value < 10 ? 3 : 1)} ms`;

function startSink() {
  const server = createServer((request, response) => {
    let size = 0;
    request.on("data", (chunk) => (size += chunk.length));
    request.on("end", () => response.end(String(size)));
  });
  return new Promise((resolve) => server.listen(0, "192.168.4.1", () => resolve(server)));
}

async function timed(action) {
  const start = process.hrtime.bigint();
  await action();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// Picks the file in the program's open dialog the way a user does, so file_read admits it.
async function pickFile(session, path) {
  const pick = session.runAsync(
    `const done = arguments[arguments.length - 1];
     window.__CORVANE_BRIDGE__.invoke("dialog_open", { title: "Open file", multiple: false, directory: false,
       filters: [{ name: "Data", extensions: ["bin"] }] }).then(done, (error) => done(error.message));`,
  );
  await answerOpenDialog("Open file", path);
  const picked = await pick;
  if (picked !== path) throw new Error(`file pick failed: ${picked}`);
}

// The page's clock is coarse, so each sample is the mean of one batch of calls.
const SMALL_ROUND_TRIPS = `
  const [batches, calls, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  const bridge = window.__CORVANE_BRIDGE__;
  (async () => {
    const samples = [];
    for (let b = 0; b < batches; b += 1) {
      const start = performance.now();
      for (let i = 0; i < calls; i += 1) await bridge.invoke("http_cancel", { rid: 0 });
      samples.push((performance.now() - start) / calls);
    }
    done({ samples, transport: bridge.transport });
  })().catch((error) => done(String(error.message)));
`;

// The same calls over the fall-back channel, spoken to as the bridge speaks to its relay.
const CHANNEL_ROUND_TRIPS = `
  const [batches, calls, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  let id = 1e6;
  const call = () => new Promise((resolve) => {
    const mine = ++id;
    const onAnswer = ({ data }) => {
      if (!data || !data.__corvaneBridgeAnswer || data.__corvaneBridgeAnswer.id !== mine) return;
      window.removeEventListener("message", onAnswer);
      resolve();
    };
    window.addEventListener("message", onAnswer);
    window.postMessage({ __corvaneBridgeCall: { id: mine, command: "http_cancel", json: '{"rid":0}', raw: null, values: "{}" } }, "*");
  });
  (async () => {
    const samples = [];
    for (let b = 0; b < batches; b += 1) {
      const start = performance.now();
      for (let i = 0; i < calls; i += 1) await call();
      samples.push((performance.now() - start) / calls);
    }
    done({ samples, transport: "endpoint" });
  })().catch((error) => done(String(error.message)));
`;

const READ_TIMES = `
  const [path, reads, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  const bridge = window.__CORVANE_BRIDGE__;
  (async () => {
    const times = [];
    let size = 0;
    for (let i = 0; i < reads; i += 1) {
      const start = performance.now();
      const bytes = await bridge.invoke("file_read", { path });
      times.push(performance.now() - start);
      size = bytes.length;
    }
    done({ times, size, transport: bridge.transport });
  })().catch((error) => done(String(error.message)));
`;

// Where a read's time goes: the host's answer (reading the file, the command's way through the
// bridge) until the answer's head arrives, then the engine handing the body to the page in the
// host's pieces of 3,968 bytes, read as the bridge reads them.
const READ_SPLIT = `
  const [path, ipcBase, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  (async () => {
    const start = performance.now();
    const response = await fetch(ipcBase + "file_read", {
      method: "POST",
      body: JSON.stringify({ path }),
      headers: { "Content-Type": "application/json", "X-Corvane-Values": "%7B%7D" },
    });
    const head = performance.now();
    const reader = response.body.getReader();
    let size = 0;
    for (let piece = await reader.read(); !piece.done; piece = await reader.read()) size += piece.value.length;
    done({ head: head - start, body: performance.now() - head, size, transport: "endpoint" });
  })().catch((error) => done(String(error.message)));
`;

const UPLOAD_TIMES = `
  const [url, bytes, uploads, done] = [arguments[0], arguments[1], arguments[2], arguments[arguments.length - 1]];
  const bridge = window.__CORVANE_BRIDGE__;
  const body = new Uint8Array(bytes).map((_, i) => i & 0xff);
  (async () => {
    const times = [];
    for (let i = 0; i < uploads; i += 1) {
      const start = performance.now();
      const record = { method: "POST", url, headers: [["content-type", "application/octet-stream"]] };
      const rid = await bridge.invoke("http_request", body, { request: JSON.stringify(record) });
      const head = await bridge.invoke("http_send", { rid });
      for (;;) {
        const piece = await bridge.invoke("http_read_body", { rid: head.rid });
        if (piece[piece.length - 1] === 1) break;
      }
      times.push(performance.now() - start);
    }
    done({ times, transport: bridge.transport });
  })().catch((error) => done(String(error.message)));
`;

function check(answer, what) {
  if (typeof answer === "string") throw new Error(`${what} failed: ${answer}`);
  if (answer.transport !== "endpoint") throw new Error(`${what} went through the ${answer.transport}`);
  return answer;
}

const folder = mkdtempSync(join(tmpdir(), "corvane-bench-bridge-"));
const readFile = join(folder, "read.bin");
writeFileSync(readFile, randomFillSync(Buffer.alloc(READ_BYTES)));
const uploadFile = join(folder, "upload.bin");
writeFileSync(uploadFile, Buffer.from(Uint8Array.from({ length: UPLOAD_BYTES }, (_, i) => i & 0xff)));

const { display, stop } = await startXServer();
process.env.DISPLAY = display;
const sink = await startSink();
const url = `http://192.168.4.1:${sink.address().port}/upload`;
let session;
try {
  session = await DesktopSession.start(freshHome());
  await session.command("POST", "/timeouts", { script: 600_000 });
  const small = check(await session.runAsync(SMALL_ROUND_TRIPS, BATCHES, BATCH_CALLS), "small round trip");
  const channel = check(await session.runAsync(CHANNEL_ROUND_TRIPS, 11, BATCH_CALLS), "channel round trip");

  await pickFile(session, readFile);
  const read = check(await session.runAsync(READ_TIMES, readFile, READS), "file_read");
  if (read.size !== READ_BYTES) throw new Error(`file_read gave ${read.size} bytes`);
  const split = check(await session.runAsync(READ_SPLIT, readFile, "/.ipc/"), "file_read split");
  const cat = [];
  for (let i = 0; i < READS; i += 1) cat.push(await timed(() => run("sh", ["-c", `cat "${readFile}" > /dev/null`])));

  const upload = check(await session.runAsync(UPLOAD_TIMES, url, UPLOAD_BYTES, UPLOADS), "upload");
  const curl = [];
  for (let i = 0; i < UPLOADS; i += 1) {
    // Asynchronous: the server answering curl runs in this process.
    curl.push(await timed(() => run("curl", ["-s", "-o", "/dev/null", "--data-binary", `@${uploadFile}`, url])));
  }

  const [smallMedian, readMedian, catMedian] = [median(small.samples), median(read.times), median(cat)];
  const [uploadMedian, curlMedian] = [median(upload.times), median(curl)];
  const figure = (fields) => printFigure({ bench: "bridge", engine: "desktop", unit: "ms", ...fields });
  console.log(`all calls through the IPC endpoint; the fall-back message channel's small round trip: ` +
    `median ${ms(median(channel.samples))}`);
  figure({ figure: "small command round trip", value: smallMedian, reference: "goal", referenceValue: 0.5, goal: "<= 0.5 ms" });
  figure({ figure: "32 MiB picked-file read", value: readMedian, reference: "cat", referenceValue: catMedian, goal: "<= 300 ms" });
  const pieces = Math.ceil(split.size / PIECE_BYTES);
  console.log(`  (one read apart: ${ms(split.head)} until the answer's head, ${ms(split.body)} for the body ` +
    `in ${pieces} pieces, ${((split.body / pieces) * 1000).toFixed(0)} us a piece)`);
  figure({ figure: "2 MiB upload", value: uploadMedian, reference: "curl", referenceValue: curlMedian, goal: "<= 1.3" });
} finally {
  await session?.close();
  sink.close();
  stop();
}
