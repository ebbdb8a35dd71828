#!/usr/bin/env node
// Bridge benchmark: the round trip of a small command through the real page's bridge, and
// the time to send a 2 MiB body through the bridge to a loopback server divided by the time curl
// takes for the same body, in the same run. Needs the test build and Xvfb; run it inside the
// namespace (the server listens on the device address there): tools/run-isolated node bench/bridge/run.mjs
import { execFile } from "node:child_process";
import { writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { startXServer } from "../../tests/desktop/x-server.mjs";
import { DesktopSession, freshHome } from "../../tests/desktop/webdriver.mjs";

const BODY_BYTES = 2 * 1024 * 1024;
const ROUNDS = Number(process.env.ROUNDS ?? 200);
const UPLOADS = Number(process.env.UPLOADS ?? 15);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function startSink() {
  const server = createServer((request, response) => {
    let size = 0;
    request.on("data", (chunk) => (size += chunk.length));
    request.on("end", () => response.end(String(size)));
  });
  return new Promise((resolve) => server.listen(0, "192.168.4.1", () => resolve(server)));
}

const SMALL_ROUND_TRIPS = `
  const [rounds, done] = [arguments[0], arguments[arguments.length - 1]];
  const bridge = window.__CORVANE_BRIDGE__;
  (async () => {
    // The page's clock is coarse (1 ms), so time the whole series.
    const start = performance.now();
    for (let i = 0; i < rounds; i += 1) {
      try { await bridge.invoke("http_cancel", { rid: 0 }); } catch {}
    }
    done((performance.now() - start) / rounds);
  })();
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
    done(times);
  })().catch((error) => done(String(error.message)));
`;

const { display, stop } = await startXServer();
process.env.DISPLAY = display;
const sink = await startSink();
const url = `http://192.168.4.1:${sink.address().port}/upload`;
const session = await DesktopSession.start(freshHome());
try {
  await session.command("POST", "/timeouts", { script: 600_000 });
  const small = await session.runAsync(SMALL_ROUND_TRIPS, ROUNDS);
  const bridged = await session.runAsync(UPLOAD_TIMES, url, BODY_BYTES, UPLOADS);
  if (!Array.isArray(bridged)) throw new Error(`upload failed: ${bridged}`);

  const file = join(tmpdir(), "corvane-bench-body.bin");
  writeFileSync(file, Buffer.alloc(BODY_BYTES, 7));
  const curled = [];
  for (let i = 0; i < UPLOADS; i += 1) {
    const start = process.hrtime.bigint();
    // Asynchronous: the sink answering curl runs in this process.
    await promisify(execFile)("curl", ["-s", "-o", "/dev/null", "--data-binary", `@${file}`, url]);
    curled.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  console.log(`small command round trip: mean ${small.toFixed(3)} ms over ${ROUNDS}`);
  console.log(`2 MiB upload through the bridge: median ${median(bridged).toFixed(1)} ms`);
  console.log(`2 MiB upload with curl: median ${median(curled).toFixed(1)} ms`);
  console.log(`ratio bridge / curl: ${(median(bridged) / median(curled)).toFixed(2)}`);
} finally {
  await session.close();
  sink.close();
  stop();
}
